/* Section layout of every firmware image: code, read-only data, writable data,
   zeroed data and base relocations. Nothing else is kept: no import table, no
   constructor lists, no unwind tables. DWARF goes only into the unstripped
   twin, after everything that loads; the shipped link strips it. */
SECTIONS
{
  /* The twin's headers list its DWARF sections too; its code must still lie
     where the shipped image's does, over the end of its headers if need be. */
  . = DEFINED(__twin_headers__) ? __twin_headers__ : SIZEOF_HEADERS;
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
  .debug_aranges BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_aranges) }
  .debug_info BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_info) }
  .debug_abbrev BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_abbrev) }
  .debug_line BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_line) }
  .debug_line_str BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_line_str) }
  .debug_str BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_str) }
  .debug_frame BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_frame*) }
  .debug_loc BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_loc) }
  .debug_loclists BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_loclists) }
  .debug_ranges BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_ranges) }
  .debug_rnglists BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_rnglists) }
  /DISCARD/ :
  {
    *(.idata*) *(.CRT*) *(.tls*) *(.eh_frame*) *(.pdata*) *(.xdata*)
    *(.zdebug*) *(.debug_macro*) *(.debug_pubnames) *(.debug_pubtypes)
    *(.drectve) *(.note*) *(.comment) *(.gnu_debuglink) *(.edata) *(.rsrc*)
  }
}

ASSERT(__ctors_end__ == __ctors_start__, "firmware images have no static constructors or destructors")
