/* DXE and SMM drivers: loaded into memory, so writable module state is fine. */
INCLUDE firmware_sections.ld
