# What both MinGW-w64 cross builds share; Z8055_MINGW_TARGET names the compiler prefix.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: the C++ library then has std::mutex and std::thread (GoogleTest
# needs them); its threads library is linked in like the rest.
set(CMAKE_C_COMPILER ${Z8055_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${Z8055_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${Z8055_MINGW_TARGET}-windres)
set(Z8055_DLLTOOL ${Z8055_MINGW_TARGET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${Z8055_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ run-times and the threads library are linked in: a program needs only system
# DLLs and the device library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Header-only libraries are the same for every target: the cross builds take the machine's.
set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json CACHE PATH
    "Folder of nlohmann_jsonConfig.cmake (header-only JSON library)")
set(CLI11_DIR /usr/share/cmake/CLI11 CACHE PATH
    "Folder of CLI11Config.cmake (header-only option parsing library)")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
