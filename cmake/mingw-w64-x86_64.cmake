# Cross build of the Windows x86-64 executable with Debian's mingw-w64 (posix thread model, which
# is the one whose libstdc++ has std::thread). Used as
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZIRTAVO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZIRTAVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZIRTAVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZIRTAVO_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw-w64 sysroot only; programs (the shader compiler)
# are the build machine's. The header-only libraries of the build machine are reached through
# a directory that holds only them (see CMakeLists.txt), never through /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${ZIRTAVO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests of the cross-built programs run them through Wine.
find_program(ZIRTAVO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZIRTAVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZIRTAVO_WINE})
endif()
