# The native build: the virtual board, its tools and the tests, plus the two
# cross builds of the firmware images that they load.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
# Designated initialisers leave the other members at their defaults on purpose.
add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
# Each target compiles its sources in batches of eight, one translation unit
# a batch: the standard library, fmt, nlohmann json and gtest are parsed and
# their templates instantiated and compiled once a batch instead of once a
# file, which takes the build to about a third of its processor time. A
# source that shares a name in an anonymous namespace with another of its
# target's is marked SKIP_UNITY_BUILD_INCLUSION beside the target and
# compiles on its own. -DCMAKE_UNITY_BUILD=OFF compiles every file on its
# own, for many small edits in a row.
if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()

# A test program's own code is set-up and assertions, debugged rather than
# timed: it compiles at -Og, where GCC gets through gtest's and gmock's
# templates in three fifths of the time -O2 takes. The code under test, in
# the libraries, keeps the tree's optimisation.
function(compile_test_program target)
  target_compile_options(${target} PRIVATE -Og)
endfunction()

find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
pkg_check_modules(CAPSTONE REQUIRED IMPORTED_TARGET capstone)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
include(${CMAKE_SOURCE_DIR}/cmake/FastAllocator.cmake)

# A tree can load the images that another tree built instead of building
# its own: the sanitizer tree loads the default tree's, so that the firmware
# is cross-built once and both trees test the same images.
set(BOARDSIM_FIRMWARE_IMAGES "" CACHE PATH
    "The images folder of a tree that built the firmware, loaded instead of building it here")
if(BOARDSIM_FIRMWARE_IMAGES)
  set(IMAGE_OUTPUT_DIR ${BOARDSIM_FIRMWARE_IMAGES})
  set(FIRMWARE_BUILDS)
  set(REQUIRE_IMAGES ${CMAKE_COMMAND} -DIMAGES=${IMAGE_OUTPUT_DIR}
                     -P ${CMAKE_SOURCE_DIR}/cmake/RequireImages.cmake)
else()
  set(IMAGE_OUTPUT_DIR ${CMAKE_BINARY_DIR}/images)
  set(FIRMWARE_BUILDS firmware_x86_64 firmware_i686)
  set(REQUIRE_IMAGES)
  include(ExternalProject)
  foreach(toolchain IN ITEMS x86_64 i686)
    ExternalProject_Add(firmware_${toolchain}
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/firmware-${toolchain}
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-${toolchain}.cmake
                 -DIMAGE_OUTPUT_DIR=${IMAGE_OUTPUT_DIR}
                 -DCMAKE_BUILD_TYPE=Release
                 # For the static analysis of the firmware (scripts/analyze).
                 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
      BUILD_ALWAYS ON
      INSTALL_COMMAND ""
      USES_TERMINAL_BUILD ON)
  endforeach()
endif()

add_subdirectory(host)
add_subdirectory(tools)
add_subdirectory(bench)

# Every image is checked against the shipping rules; a violation fails the build.
add_custom_target(images ALL
  ${REQUIRE_IMAGES}
  COMMAND pecheck ${IMAGE_OUTPUT_DIR}
  DEPENDS ${FIRMWARE_BUILDS} pecheck
  COMMENT "Checking firmware images"
  VERBATIM)

# Every module also as a firmware file, the form a firmware volume takes;
# test-only modules that have one go to ffs/test.
set(FFS_OUTPUT_DIR ${CMAKE_BINARY_DIR}/ffs)
set(SHIPPED_FFS_FILES)
foreach(module IN ITEMS WatchdogPei BoardTablePei OemHookPei WatchdogDxe ThermalLimitDxe
                       DisplayDetectDxe SioPowerPolicyDxe SleepHandlerSmm)
  list(APPEND SHIPPED_FFS_FILES ${FFS_OUTPUT_DIR}/${module}.ffs)
endforeach()
set(TEST_FFS_FILES ${FFS_OUTPUT_DIR}/test/TableServicePei.ffs
                   ${FFS_OUTPUT_DIR}/test/OemHookCallerPei.ffs)
# The Framework SMM layer over OVMF's SMM, and the module's mutant for it.
set(FRAMEWORK_SMM_FFS_FILES ${FFS_OUTPUT_DIR}/test/FrameworkSmmCoreSmm.ffs
                            ${FFS_OUTPUT_DIR}/test/FrameworkSmmCoreWithoutRuntimeSmm.ffs
                            ${FFS_OUTPUT_DIR}/test/FrameworkSmmBaseDxe.ffs
                            ${FFS_OUTPUT_DIR}/test/SleepHandlerSmmBootPointer.ffs)
add_custom_target(ffs ALL
  COMMAND fwpack pack ${CMAKE_SOURCE_DIR}/firmware/firmware_files.json
          --images ${IMAGE_OUTPUT_DIR} --out ${FFS_OUTPUT_DIR}
  COMMAND fwpack pack ${CMAKE_SOURCE_DIR}/tests/images/firmware_files.json
          --images ${IMAGE_OUTPUT_DIR}/test --out ${FFS_OUTPUT_DIR}/test
  BYPRODUCTS ${SHIPPED_FFS_FILES} ${TEST_FFS_FILES} ${FRAMEWORK_SMM_FFS_FILES}
  DEPENDS images fwpack
  COMMENT "Packing firmware files"
  VERBATIM)

enable_testing()
add_subdirectory(tests)
add_subdirectory(fuzz)
