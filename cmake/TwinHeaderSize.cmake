# Writes the linker option that starts a twin's first section where the
# shipped image's starts, however many DWARF section headers the twin adds:
# cmake -DSHIPPED=<image> -DOUTPUT=<file> -P TwinHeaderSize.cmake
file(READ ${SHIPPED} header LIMIT 1024 HEX)

function(read_u32 offset result)
  set(value "")
  foreach(byte RANGE 3 0 -1)
    math(EXPR at "(${offset} + ${byte}) * 2")
    string(SUBSTRING "${header}" ${at} 2 digits)
    string(APPEND value ${digits})
  endforeach()
  math(EXPR value "0x${value}" OUTPUT_FORMAT HEXADECIMAL)
  set(${result} ${value} PARENT_SCOPE)
endfunction()

read_u32(0x3C pe_header)
math(EXPR size_of_headers_at "${pe_header} + 24 + 60")
read_u32(${size_of_headers_at} size_of_headers)
file(WRITE ${OUTPUT} "--defsym=__twin_headers__=${size_of_headers}\n")
