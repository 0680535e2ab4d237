/* PEI modules execute in place from flash: no writable data of any kind. */
INCLUDE firmware_sections.ld
ASSERT(__data_end__ == __data_start__, "a PEI module has no initialised writable data")
ASSERT(__bss_end__ == __bss_start__, "a PEI module has no zeroed writable data")
