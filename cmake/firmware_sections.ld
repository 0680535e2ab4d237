/* Section layout of every firmware image: code, read-only data, writable data,
   zeroed data and base relocations. Nothing else is kept: no import table, no
   constructor lists, no unwind tables, no debug sections. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
    *(.rodata)
    *(.rodata.*)
    __ctors_start__ = .;
    KEEP(*(.ctors)) KEEP(*(.ctors.*)) KEEP(*(.init_array*))
    KEEP(*(.dtors)) KEEP(*(.dtors.*)) KEEP(*(.fini_array*))
    __ctors_end__ = .;
  }
  .data BLOCK(__section_alignment__) :
  {
    __data_start__ = .;
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    *(.data.*)
    __data_end__ = .;
  }
  .bss BLOCK(__section_alignment__) :
  {
    __bss_start__ = .;
    *(.bss)
    *(.bss.*)
    *(COMMON)
    __bss_end__ = .;
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.idata*) *(.CRT*) *(.tls*) *(.eh_frame*) *(.pdata*) *(.xdata*)
    *(.debug*) *(.zdebug*) *(.drectve) *(.note*) *(.comment) *(.gnu_debuglink)
    *(.edata) *(.rsrc*)
  }
}

ASSERT(__ctors_end__ == __ctors_start__, "firmware images have no static constructors or destructors")
