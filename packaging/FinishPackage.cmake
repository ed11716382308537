# Runs on wixl's package the statements GenerateWxs.cmake wrote, one a line,
# with msitools' msibuild:
#   cmake -DMSIBUILD=<msibuild> -DPACKAGE=<file.msi> -DSQL=<finish.sql>
#         -P FinishPackage.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable MSIBUILD PACKAGE SQL)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

# Line by line rather than as a CMake list: a statement may hold a semicolon.
file(READ "${SQL}" text)
while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
        string(LENGTH "${text}" end)
    endif()
    string(SUBSTRING "${text}" 0 ${end} statement)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${text}" ${next} -1 text)
    if(statement STREQUAL "")
        continue()
    endif()
    execute_process(COMMAND "${MSIBUILD}" "${PACKAGE}" -q "${statement}"
        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "msibuild failed (${result}) on: ${statement}\n${output}")
    endif()
endwhile()
