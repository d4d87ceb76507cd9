# Build helpers shared by every folder.

# Warnings on every target of the project, and treated as errors in CI builds.
function(z8055_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wconversion -Wshadow>)
  if(DEFINED ENV{CI})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>)
  endif()
endfunction()

# libstdc++ and libgcc are linked into the program itself: a run then loads one shared
# library of its own (the device library) and starts as fast as a plain C program.
function(z8055_static_runtime target)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()
