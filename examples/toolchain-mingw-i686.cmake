# A toolchain file for an application of one's own that links an installed
# 32-bit Tolvane: Debian's MinGW-w64 compilers for 32-bit Windows, the
# Tolvane install among the places packages are searched, and Wine as the
# emulator that runs the application's tests. Copy it into your project and
# adjust it; nothing in it refers to the Tolvane source tree.
#
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
#       -DCMAKE_TOOLCHAIN_FILE=$PWD/toolchain-mingw-i686.cmake \
#       -DTOLVANE_ROOT=/opt/tolvane-win32
#   cmake --build build-win32
#   WINEPREFIX=$PWD/wineprefix ctest --test-dir build-win32
#
# Needs the Debian packages mingw-w64 and, for the tests, wine and
# wine32:i386.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_TRIPLET i686-w64-mingw32)
# The -posix variants: Tolvane's libraries are built with them, and the
# default (-win32) ones have no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Where Tolvane was installed (cmake --install ... --prefix DIR). CMake reads
# a toolchain file again for each check it compiles, which must see it too.
set(TOLVANE_ROOT /opt/tolvane-win32 CACHE PATH "Install prefix of the 32-bit Tolvane")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVANE_ROOT)

# Libraries, headers and packages only from the MinGW-w64 sysroot and the
# Tolvane install, never from the build machine's own /usr; programs (the
# build's tools) only from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${TOLVANE_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically, as Tolvane's own programs are: otherwise the programs
# need libgcc_s, libstdc++ and libwinpthread DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# ctest runs each test program with Wine's 32-bit loader, in the prefix that
# WINEPREFIX names (else ~/.wine). Every program of a Wine prefix runs in
# session 1.
if(EXISTS /usr/lib/wine/wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
