# Cross build for 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686): the build we ship.
set(Z8055_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Doubles are computed with SSE2: the x87 unit's excess precision changes results (seen:
# (0.1 + 0.2) - 0.3 differs from Linux) and would round a quotient twice. The x87 control
# word keeps its default: round to nearest, every trap masked.
string(APPEND CMAKE_C_FLAGS_INIT " -msse2 -mfpmath=sse")
string(APPEND CMAKE_CXX_FLAGS_INIT " -msse2 -mfpmath=sse")
