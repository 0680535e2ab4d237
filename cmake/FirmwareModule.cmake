# Builds the firmware images of one architecture. Included by the top-level
# list when it runs under one of the MinGW toolchain files.

set(FIRMWARE_CODE_OPTIONS
    -std=c++20 -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -mno-stack-arg-probe -fno-ident
    -fno-threadsafe-statics -fno-builtin -fno-tree-loop-distribute-patterns -fno-common
    -ffunction-sections -fdata-sections -mno-red-zone -mgeneral-regs-only
    -Os -Wall -Wextra -Werror)
# Line tables and the rest of DWARF for the unstripped twins (debuggers,
# coverage); the shipped link strips them, and every shipped image is compared
# with a link of objects built without them (below).
set(FIRMWARE_COMPILE_OPTIONS ${FIRMWARE_CODE_OPTIONS} -g)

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
# pieces it uses and so carries its own copy of them. The copy without DWARF
# only serves the check that DWARF leaves the shipped code alone.
set(COMMON_SOURCES
  firmware/common/block_memory.cpp
  firmware/common/compiler_support.cpp
  firmware/common/super_io.cpp
  $<$<STREQUAL:${FIRMWARE_ARCH},x64>:${CMAKE_SOURCE_DIR}/firmware/common/driver_runtime.cpp>)
foreach(variant IN ITEMS "" "_without_dwarf")
  add_library(common_${FIRMWARE_ARCH}${variant} STATIC ${COMMON_SOURCES})
  target_include_directories(common_${FIRMWARE_ARCH}${variant} PUBLIC ${CMAKE_SOURCE_DIR}/firmware)
endforeach()
target_compile_options(common_${FIRMWARE_ARCH} PRIVATE ${FIRMWARE_COMPILE_OPTIONS})
target_compile_options(common_${FIRMWARE_ARCH}_without_dwarf PRIVATE ${FIRMWARE_CODE_OPTIONS})

function(link_firmware_image target entry output_dir extra_link_option)
  set(early_link_options ${ARGN})
  add_executable(${target})
  set_target_properties(${target} PROPERTIES SUFFIX ".efi" LINKER_LANGUAGE CXX
                        RUNTIME_OUTPUT_DIRECTORY ${output_dir})
  target_link_options(${target} PRIVATE
    -nostdlib -Wl,--subsystem,11 -Wl,-e,${FIRMWARE_SYMBOL_PREFIX}${entry}
    -Wl,--no-insert-timestamp -Wl,--gc-sections -Wl,--dynamicbase -Wl,--enable-reloc-section
    ${FIRMWARE_ALIGNMENT} ${extra_link_option} ${early_link_options}
    -Wl,-L,${CMAKE_SOURCE_DIR}/cmake -Wl,-T,${FIRMWARE_LINKER_SCRIPT})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
               ${CMAKE_SOURCE_DIR}/cmake/firmware_sections.ld
               ${CMAKE_SOURCE_DIR}/cmake/${FIRMWARE_LINKER_SCRIPT})
endfunction()

# The twin keeps COFF symbols and DWARF. The DWARF section headers make its
# headers longer than the shipped image's, which for PEI modules (sections
# packed at 0x20) would push all code up: the shipped image's header size,
# read from it, keeps every section where it is in the shipped image.
function(link_twin_image name entry output_dir)
  set(layout ${CMAKE_CURRENT_BINARY_DIR}/${name}_twin_layout.rsp)
  add_custom_command(OUTPUT ${layout}
    COMMAND ${CMAKE_COMMAND} -DSHIPPED=$<TARGET_FILE:${name}> -DOUTPUT=${layout}
            -P ${CMAKE_SOURCE_DIR}/cmake/TwinHeaderSize.cmake
    DEPENDS ${name} ${CMAKE_SOURCE_DIR}/cmake/TwinHeaderSize.cmake
    VERBATIM)
  add_custom_target(${name}_twin_layout DEPENDS ${layout})
  # The option file goes before the linker script, which tests for the symbol.
  link_firmware_image(${name}_unstripped ${entry} ${output_dir} "" "-Wl,@${layout}")
  set_target_properties(${name}_unstripped PROPERTIES OUTPUT_NAME ${name})
  set_property(TARGET ${name}_unstripped APPEND PROPERTY LINK_DEPENDS ${layout})
  add_dependencies(${name}_unstripped ${name}_twin_layout)
endfunction()

# GCC promises that -g leaves code generation alone; the images in flash
# depend on it, so every build holds it to that: the shipped image must be
# byte for byte the link of the same sources compiled without DWARF.
function(check_same_code_without_dwarf name entry)
  set(reference ${name}_without_dwarf)
  link_firmware_image(${reference} ${entry} ${CMAKE_CURRENT_BINARY_DIR}/without-dwarf
                      "-Wl,--strip-all")
  set_target_properties(${reference} PROPERTIES OUTPUT_NAME ${name})
  target_link_libraries(${reference} PRIVATE ${name}_objects_without_dwarf
                                             common_${FIRMWARE_ARCH}_without_dwarf)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_same_code.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSHIPPED=$<TARGET_FILE:${name}>
            -DREFERENCE=$<TARGET_FILE:${reference}>
            -P ${CMAKE_SOURCE_DIR}/cmake/CompareShippedImage.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${name} ${reference} ${CMAKE_SOURCE_DIR}/cmake/CompareShippedImage.cmake
    COMMENT "Checking that DWARF leaves ${name}.efi unchanged"
    VERBATIM)
  add_custom_target(${name}_same_code ALL DEPENDS ${stamp})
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
  foreach(variant IN ITEMS "" "_without_dwarf")
    add_library(${MOD_NAME}_objects${variant} OBJECT ${MOD_SOURCES})
    target_include_directories(${MOD_NAME}_objects${variant} PRIVATE ${CMAKE_SOURCE_DIR}/firmware)
  endforeach()
  target_compile_options(${MOD_NAME}_objects PRIVATE ${FIRMWARE_COMPILE_OPTIONS})
  target_compile_options(${MOD_NAME}_objects_without_dwarf PRIVATE ${FIRMWARE_CODE_OPTIONS})
  # The shipped image and its twin with COFF symbols and DWARF come from two
  # links of the same objects: stripping afterwards would rewrite the file
  # layout.
  link_firmware_image(${MOD_NAME} ${MOD_ENTRY} ${output_dir} "-Wl,--strip-all")
  link_twin_image(${MOD_NAME} ${MOD_ENTRY} ${output_dir}/unstripped)
  foreach(target IN ITEMS ${MOD_NAME} ${MOD_NAME}_unstripped)
    target_link_libraries(${target} PRIVATE ${MOD_NAME}_objects common_${FIRMWARE_ARCH})
  endforeach()
  check_same_code_without_dwarf(${MOD_NAME} ${MOD_ENTRY})
endfunction()
