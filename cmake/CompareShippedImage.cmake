# Fails the build when a shipped image differs from its link without DWARF:
# cmake -DSHIPPED=<image> -DREFERENCE=<image> -P CompareShippedImage.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SHIPPED} ${REFERENCE}
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${SHIPPED} differs from ${REFERENCE}, the same sources built without -g: "
                      "debug information changed the code that ships")
endif()
