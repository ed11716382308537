# Checks the export and import tables of the Windows module:
#   cmake -DOBJDUMP=<triplet>-objdump -DMODULE=tolvane.dll
#         [-DOTHER_BINARIES=a.exe;b.exe] -P CheckPeExports.cmake
# The module exports exactly Tolvane_GetSerialNumber2 at ordinal 1 and
# Tolvane_GetSerialNumber at ordinal 2, by their plain names; the module and
# every other binary given import only from system DLLs.
foreach(variable OBJDUMP MODULE)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

set(expected_exports "Tolvane_GetSerialNumber2=1;Tolvane_GetSerialNumber=2")
# Kernel, C runtime (old msvcrt or the universal CRT) and the registry.
set(system_dll_pattern "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|advapi32)\\.dll$")
# The test programs also read version resources.
set(program_dll_pattern "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|advapi32|version)\\.dll$")

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ScriptHelpers.cmake)

set(failures "")

function(check_imports binary pattern)
    tolvane_run(output ${OBJDUMP} -p ${binary})
    string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${output}")
    if(NOT lines)
        set(failures "${failures}\n  ${binary}: no import table found" PARENT_SCOPE)
        return()
    endif()
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
        string(STRIP "${name}" name)
        list(APPEND names ${name})
        string(TOLOWER "${name}" lower)
        if(NOT lower MATCHES "${pattern}")
            set(failures "${failures}\n  ${binary} imports ${name}, which is not a system DLL")
        endif()
    endforeach()
    message(STATUS "${binary} imports: ${names}")
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

tolvane_run(output ${OBJDUMP} -p ${MODULE})

# The export directory. objdump lists the export address table with each
# entry's index and ordinal ("[   0] +base[   1] 14ba Export RVA") and the
# name table with the index of each name's entry in that address table
# ("[   1] Tolvane_GetSerialNumber"), so a name's ordinal is its index plus
# the ordinal base. Newer objdumps print the ordinal after "+base" in the
# name table as well; both forms are read.
if(NOT output MATCHES "Ordinal Base[ \t]+([0-9]+)")
    message(FATAL_ERROR "${MODULE}: no export table in the output of ${OBJDUMP} -p:\n${output}")
endif()
set(base ${CMAKE_MATCH_1})

string(REGEX MATCHALL "\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] +[0-9a-fA-F]+ +[A-Za-z ]+RVA" address_entries "${output}")
list(LENGTH address_entries address_count)

string(FIND "${output}" "[Ordinal/Name Pointer] Table" name_table_start)
if(name_table_start EQUAL -1)
    message(FATAL_ERROR "${MODULE}: no name table in the output of ${OBJDUMP} -p:\n${output}")
endif()
string(SUBSTRING "${output}" ${name_table_start} -1 name_table)
# The table ends at the first empty line.
string(FIND "${name_table}" "\n\n" name_table_end)
if(NOT name_table_end EQUAL -1)
    string(SUBSTRING "${name_table}" 0 ${name_table_end} name_table)
endif()
string(REGEX MATCHALL "\n[ \t]*\\[ *[0-9]+\\][^\n]*" name_lines "${name_table}")

set(exports "")
foreach(line IN LISTS name_lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^\\[ *[0-9]+\\] \\+base\\[ *([0-9]+)\\] +([^ ]+)$")
        set(ordinal ${CMAKE_MATCH_1})
        set(name ${CMAKE_MATCH_2})
    elseif(line MATCHES "^\\[ *([0-9]+)\\] +([^ ]+)$")
        math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
        set(name ${CMAKE_MATCH_2})
    else()
        message(FATAL_ERROR "${MODULE}: cannot read the name table line '${line}'")
    endif()
    list(APPEND exports "${name}=${ordinal}")
endforeach()

message(STATUS "${MODULE}: ordinal base ${base}, ${address_count} address table entries, exports by name: ${exports}")

list(SORT exports)
set(sorted_expected ${expected_exports})
list(SORT sorted_expected)
if(NOT exports STREQUAL sorted_expected)
    set(failures "${failures}\n  exports by name are '${exports}', expected '${sorted_expected}'")
endif()
if(NOT address_count EQUAL 2)
    set(failures "${failures}\n  the export address table has ${address_count} entries, expected 2")
endif()
if(output MATCHES "Forwarder RVA")
    set(failures "${failures}\n  the export table holds a forwarder")
endif()

check_imports(${MODULE} "${system_dll_pattern}")
foreach(binary IN LISTS OTHER_BINARIES)
    check_imports(${binary} "${program_dll_pattern}")
endforeach()

if(failures)
    message(FATAL_ERROR "Export or import table check failed:${failures}")
endif()
