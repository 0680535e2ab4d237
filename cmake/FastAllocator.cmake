# The guest fuzz targets, boardsim and the benchmarks of boots take their
# heap from mimalloc: the emulator allocates and frees twice for every guest
# store, a boot makes and drops a board's worth of small objects, and glibc's
# allocator is about a tenth of such a run (its large requests also merge
# every freed small block first). Linked in, mimalloc stands in for malloc
# and free process-wide, the emulator's calls included. A build under a
# sanitizer keeps the sanitizer's allocator, and a machine without mimalloc
# keeps glibc's.
find_package(mimalloc CONFIG QUIET)

function(link_fast_allocator target)
  if(NOT mimalloc_FOUND OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
  endif()
  # Nothing calls mimalloc by name, so the linker must not drop it as unused.
  target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed mimalloc
                        -Wl,--pop-state)
endfunction()
