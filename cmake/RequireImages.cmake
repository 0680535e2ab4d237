# Fails the build of a tree that loads another tree's images while that tree
# has not built them: cmake -DIMAGES=<folder> -P RequireImages.cmake
if(NOT IS_DIRECTORY "${IMAGES}")
  message(FATAL_ERROR "no firmware images in ${IMAGES}: build the tree that makes them first "
                      "(for build/images, scripts/setup)")
endif()
