# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64). The same
# sources as the 32-bit build; it runs the Windows test suite under a 64-bit Wine on machines
# whose kernel cannot run the 32-bit Wine loader.
set(Z8055_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Debian's wine command prefers the 32-bit loader; a 64-bit program needs the 64-bit one,
# which Debian keeps out of PATH.
find_program(Z8055_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(Z8055_WINE64 wine64)
if(Z8055_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${Z8055_WINE64})
endif()
