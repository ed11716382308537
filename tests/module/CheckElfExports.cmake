# Checks the dynamic symbol table of the Linux module:
#   cmake -DNM=nm -DMODULE=libtolvane.so -P CheckElfExports.cmake
# The module defines exactly Tolvane_GetSerialNumber and
# Tolvane_GetSerialNumber2 among its dynamic symbols.
foreach(variable NM MODULE)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} -D --defined-only ${MODULE} failed (${result}): ${errors}")
endif()

# Lines read "<address> <type> <name>", the name possibly with a version.
string(REGEX MATCHALL "[^\n]+" lines "${output}")
set(symbols "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
        message(FATAL_ERROR "${MODULE}: cannot read the nm line '${line}'")
    endif()
    list(APPEND symbols "${CMAKE_MATCH_2}")
    if(NOT CMAKE_MATCH_1 STREQUAL "T")
        message(FATAL_ERROR "${MODULE}: ${CMAKE_MATCH_2} is of type ${CMAKE_MATCH_1}, not a function (T)")
    endif()
endforeach()
list(SORT symbols)
message(STATUS "${MODULE} defines: ${symbols}")

set(expected Tolvane_GetSerialNumber Tolvane_GetSerialNumber2)
if(NOT symbols STREQUAL expected)
    message(FATAL_ERROR "${MODULE} defines '${symbols}', expected exactly '${expected}'")
endif()
