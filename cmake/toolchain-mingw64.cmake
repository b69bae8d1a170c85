# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model, whose libstdc++
# has std::mutex and std::thread) against the static Qt that scripts/windows/build-qt.sh builds.
# Pass -DVQN_QT_PREFIX=<the prefix that script prints>. Tests run through Wine.
# toolchain-mingw32.cmake includes this file for the 32-bit build, with its own triple.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT VQN_MINGW_TRIPLE)
    set(CMAKE_SYSTEM_PROCESSOR x86_64)
    set(VQN_MINGW_TRIPLE x86_64-w64-mingw32)
endif()

set(CMAKE_C_COMPILER ${VQN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VQN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VQN_MINGW_TRIPLE}-windres)

set(VQN_QT_PREFIX "" CACHE PATH "Install prefix of the static Qt built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${VQN_MINGW_TRIPLE} ${VQN_QT_PREFIX})
set(CMAKE_PREFIX_PATH ${VQN_QT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static zlib, not its import library: no zlib1.dll beside the programs.
set(ZLIB_LIBRARY /usr/${VQN_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "static zlib for Windows")
# Everything linked in: the programs need no runtime DLLs beside them. No link time in the PE
# header and no build folder in the objects: the same commit gives the same bytes anywhere.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_C_FLAGS_INIT "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

# ctest and the build's own steps run Windows programs through Wine (wine-run.sh), in the build
# folder's prefix. VQN_WINE names the Wine's loader (VQN_WINESERVER its server, else the one beside
# it); the 64-bit build takes Debian's wine64 without it. Our machines run no 32-bit code, so the
# 32-bit build's tests run in the emulated PC (VQN_GUEST), or through a Wine given as VQN_WINE that
# runs 32-bit code; the latter's windows may not paint (a WoW64 Wine 8.0's do not), so there the
# tests draw on Qt's offscreen platform.
set(VQN_WINE "" CACHE FILEPATH "Wine loader that runs this build's programs (32-bit: one that runs 32-bit code)")
set(VQN_WINESERVER "" CACHE FILEPATH "Its wineserver (empty: the one beside the loader)")
option(VQN_GUEST "32-bit: the tests run in the emulated PC (scripts/windows/guest-run.sh)" OFF)
set(wine_env VQN_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix)
if(VQN_WINE)
    list(APPEND wine_env VQN_WINE=${VQN_WINE})
endif()
if(VQN_WINESERVER)
    list(APPEND wine_env VQN_WINESERVER=${VQN_WINESERVER})
endif()
if(VQN_MINGW_TRIPLE STREQUAL "x86_64-w64-mingw32")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${wine_env}
        ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh)
elseif(VQN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${wine_env} WINEQT_QPA_PLATFORM=offscreen
        ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh)
elseif(VQN_GUEST)
    # Run in the emulated PC (scripts/windows/guest-run.sh), where Debian's wine64 starts 32-bit
    # programs with wine32 beside it and windows paint: the same Wine and platform as the 64-bit
    # build's. Nothing 32-bit runs on the build machine itself, so the build's one step that runs a
    # program of ours takes the 64-bit build's (VQN_DAMAGED_BUNDLES_WRITER).
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${wine_env}
        ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh)
endif()
