# Checks tolvane.lib, the import library for Microsoft's linker:
#   cmake -DLIBRARY=tolvane.lib -DBITS=32|64 -DREADOBJ=llvm-readobj
#         -DLINKER=lld-link -DCOMPILER=<triplet>-g++ -DSOURCE_DIR=<src>
#         -DOBJDUMP=<triplet>-objdump -DWORK_DIR=<dir> -P CheckImportLibrary.cmake
# - it holds an import of each export, under the symbols that callers of
#   tolvane.h refer to (decorated stdcall names on 32-bit Windows), each
#   importing the plain name;
# - a C caller of both (tests/module/msvc_caller.c) links against it with a
#   linker of Microsoft's command line and then imports exactly the two plain
#   names from tolvane.dll.
foreach(variable LIBRARY BITS READOBJ LINKER COMPILER SOURCE_DIR OBJDUMP WORK_DIR)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ScriptHelpers.cmake)

if(BITS EQUAL 32)
    set(expected_symbols
        __imp__Tolvane_GetSerialNumber2@4 _Tolvane_GetSerialNumber2@4
        __imp__Tolvane_GetSerialNumber@0 _Tolvane_GetSerialNumber@0)
    # The import name is the symbol without its underscore and @N.
    set(expected_name_type undecorate)
    set(machine x86)
    set(extra_link_flags /safeseh:no)
else()
    set(expected_symbols
        __imp_Tolvane_GetSerialNumber2 Tolvane_GetSerialNumber2
        __imp_Tolvane_GetSerialNumber Tolvane_GetSerialNumber)
    set(expected_name_type name)
    set(machine x64)
    set(extra_link_flags "")
endif()

set(failures "")
tolvane_run(members ${READOBJ} ${LIBRARY})
string(REGEX MATCHALL "Symbol: [^\n]+" symbol_lines "${members}")
string(REPLACE "Symbol: " "" symbols "${symbol_lines}")
string(REGEX MATCHALL "Name type: [a-z]+" name_types "${members}")
list(REMOVE_DUPLICATES name_types)
message(STATUS "${LIBRARY}: ${symbols}; ${name_types}")
list(SORT symbols)
list(SORT expected_symbols)
if(NOT symbols STREQUAL expected_symbols)
    string(APPEND failures "\n  the imports are '${symbols}', expected '${expected_symbols}'")
endif()
if(NOT name_types STREQUAL "Name type: ${expected_name_type}")
    string(APPEND failures "\n  the import name types are '${name_types}', expected '${expected_name_type}'")
endif()
if(NOT members MATCHES "File: tolvane\\.dll\n")
    string(APPEND failures "\n  the imports do not name tolvane.dll")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
tolvane_run(compiled ${COMPILER} -x c -std=c11 -Wall -Werror -c ${SOURCE_DIR}/tests/module/msvc_caller.c
    -I${SOURCE_DIR} -o ${WORK_DIR}/msvc_caller.obj)
tolvane_run(linked ${LINKER} /nologo /dll /noentry /nodefaultlib /machine:${machine} ${extra_link_flags}
    /out:${WORK_DIR}/msvc_caller.dll ${WORK_DIR}/msvc_caller.obj ${LIBRARY})
tolvane_run(headers ${OBJDUMP} -p ${WORK_DIR}/msvc_caller.dll)
string(REGEX MATCH "DLL Name: tolvane\\.dll\n[^\n]*\n(([ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z0-9_@]+\n)*)"
       import_block "${headers}")
string(REGEX MATCHALL "[A-Za-z0-9_@]+\n" imported "${CMAKE_MATCH_1}")
string(REPLACE "\n" "" imported "${imported}")
list(SORT imported)
message(STATUS "msvc_caller.dll imports from tolvane.dll: ${imported}")
if(NOT imported STREQUAL "Tolvane_GetSerialNumber;Tolvane_GetSerialNumber2")
    string(APPEND failures "\n  a caller linked against ${LIBRARY} imports '${imported}' from tolvane.dll")
endif()

if(failures)
    message(FATAL_ERROR "${LIBRARY} is not a usable import library:${failures}")
endif()
