# Cross-compiling for 32-bit Windows (x86) with Debian's MinGW-w64, against the static Qt that
# `scripts/windows/build-qt.sh JOBS i686` builds: the programs the driver's 32-bit interface is
# made for. Pass -DVQN_QT_PREFIX=<the prefix that script prints> and -DVQN_BUILD_TESTS=OFF: the
# tests run on the 64-bit build, since this machine cannot run 32-bit code.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VQN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw64.cmake)
