# Builds the firmware images of one architecture. Included by the top-level
# list when it runs under one of the MinGW toolchain files.

set(FIRMWARE_COMPILE_OPTIONS
    -std=c++20 -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -mno-stack-arg-probe -fno-ident
    -fno-threadsafe-statics -fno-builtin -fno-tree-loop-distribute-patterns -fno-common
    -ffunction-sections -fdata-sections -mno-red-zone -mgeneral-regs-only
    -Os -Wall -Wextra -Werror)

if(FIRMWARE_ARCH STREQUAL "x64")
  set(FIRMWARE_PHASES dxe smm)
  set(FIRMWARE_SYMBOL_PREFIX "")
  set(FIRMWARE_LINKER_SCRIPT firmware_dxe.ld)
  # Loaded into pages of their own, but stored in flash: in the file each
  # section takes its size rounded up to 0x20, not to the usual 0x200.
  set(FIRMWARE_ALIGNMENT -Wl,--section-alignment,0x1000 -Wl,--file-alignment,0x20)
else()
  set(FIRMWARE_PHASES pei)
  set(FIRMWARE_SYMBOL_PREFIX "_")
  set(FIRMWARE_LINKER_SCRIPT firmware_pei.ld)
  # Executing in place needs every section at the same offset in the file as
  # in memory.
  set(FIRMWARE_ALIGNMENT -Wl,--section-alignment,0x20 -Wl,--file-alignment,0x20)
endif()

# The shared layer, compiled once per architecture; each image links the
# pieces it uses and so carries its own copy of them.
add_library(common_${FIRMWARE_ARCH} STATIC
  firmware/common/block_memory.cpp
  firmware/common/compiler_support.cpp
  firmware/common/super_io.cpp
  $<$<STREQUAL:${FIRMWARE_ARCH},x64>:${CMAKE_SOURCE_DIR}/firmware/common/driver_runtime.cpp>)
target_compile_options(common_${FIRMWARE_ARCH} PRIVATE ${FIRMWARE_COMPILE_OPTIONS})
target_include_directories(common_${FIRMWARE_ARCH} PUBLIC ${CMAKE_SOURCE_DIR}/firmware)

function(link_firmware_image target entry output_dir extra_link_option)
  add_executable(${target})
  set_target_properties(${target} PROPERTIES SUFFIX ".efi" LINKER_LANGUAGE CXX
                        RUNTIME_OUTPUT_DIRECTORY ${output_dir})
  target_link_libraries(${target} PRIVATE common_${FIRMWARE_ARCH})
  target_link_options(${target} PRIVATE
    -nostdlib -Wl,--subsystem,11 -Wl,-e,${FIRMWARE_SYMBOL_PREFIX}${entry}
    -Wl,--no-insert-timestamp -Wl,--gc-sections -Wl,--dynamicbase -Wl,--enable-reloc-section
    ${FIRMWARE_ALIGNMENT} ${extra_link_option}
    -Wl,-L,${CMAKE_SOURCE_DIR}/cmake -Wl,-T,${FIRMWARE_LINKER_SCRIPT})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
               ${CMAKE_SOURCE_DIR}/cmake/firmware_sections.ld
               ${CMAKE_SOURCE_DIR}/cmake/${FIRMWARE_LINKER_SCRIPT})
endfunction()

# add_firmware_module(NAME <Name> PHASE pei|dxe|smm ENTRY <function> SOURCES ...
#                     [TEST_ONLY])
# TEST_ONLY images serve the tests and go to images/test instead of shipping.
function(add_firmware_module)
  cmake_parse_arguments(MOD "TEST_ONLY" "NAME;PHASE;ENTRY" "SOURCES" ${ARGN})
  if(NOT MOD_PHASE IN_LIST FIRMWARE_PHASES)
    return()
  endif()
  set(output_dir ${IMAGE_OUTPUT_DIR})
  if(MOD_TEST_ONLY)
    set(output_dir ${IMAGE_OUTPUT_DIR}/test)
  endif()
  add_library(${MOD_NAME}_objects OBJECT ${MOD_SOURCES})
  target_compile_options(${MOD_NAME}_objects PRIVATE ${FIRMWARE_COMPILE_OPTIONS})
  target_include_directories(${MOD_NAME}_objects PRIVATE ${CMAKE_SOURCE_DIR}/firmware)
  # The shipped image and its twin with COFF symbols come from two links of
  # the same objects: stripping afterwards would rewrite the file layout.
  link_firmware_image(${MOD_NAME} ${MOD_ENTRY} ${output_dir} "-Wl,--strip-all")
  link_firmware_image(${MOD_NAME}_unstripped ${MOD_ENTRY} ${output_dir}/unstripped "")
  set_target_properties(${MOD_NAME}_unstripped PROPERTIES OUTPUT_NAME ${MOD_NAME})
  target_link_libraries(${MOD_NAME}_unstripped PRIVATE ${MOD_NAME}_objects)
  target_link_libraries(${MOD_NAME} PRIVATE ${MOD_NAME}_objects)
endfunction()
