# Shared by the MinGW-w64 toolchain files, which set TOLVANE_MINGW_TRIPLET and
# TOLVANE_WINE_BITS before including it.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix variants: the unsuffixed (-win32) compilers have no std::mutex
# or std::thread, which GoogleTest needs.
set(CMAKE_C_COMPILER ${TOLVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVANE_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${TOLVANE_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${TOLVANE_MINGW_TRIPLET}-objdump)
set(CMAKE_OBJCOPY ${TOLVANE_MINGW_TRIPLET}-objcopy)
set(CMAKE_STRIP ${TOLVANE_MINGW_TRIPLET}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also from the host paths, so that a consumer finds an installed
# Tolvane through CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Fully static: without -static the winpthread and libgcc runtimes stay DLLs
# that would have to travel with every binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Tests and examples run under Wine, in a prefix of this build tree.
set(TOLVANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the programs of this build run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${TOLVANE_WINE_BITS};${TOLVANE_WINEPREFIX}")
