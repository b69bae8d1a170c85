# Cross-compiling for 32-bit Windows (x86) with Debian's MinGW-w64, against the static Qt that
# `scripts/windows/build-qt.sh JOBS i686` builds: the programs the driver's 32-bit interface is
# made for. Pass -DVQN_QT_PREFIX=<the prefix that script prints>, and for the tests -DVQN_GUEST=ON
# (they run in the emulated PC: scripts/windows/run-tests.sh --arch i686) or -DVQN_WINE=<the loader
# of a Wine that runs 32-bit code>; without either, -DVQN_BUILD_TESTS=OFF.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VQN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw64.cmake)
# Our own code does its floating point in SSE2 registers, not on the x87 stack: every Windows
# since 8 needs SSE2 anyway, and x87 code runs about ten times slower in the emulated PC that
# runs the 32-bit tests. (The static Qt keeps its own flags.)
string(APPEND CMAKE_C_FLAGS_INIT " -msse2 -mfpmath=sse")
string(APPEND CMAKE_CXX_FLAGS_INIT " -msse2 -mfpmath=sse")
