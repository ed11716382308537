# Helpers shared by the project's CMake scripts (run with cmake -P: the checks
# that ctest runs and the generators of the packages and templates).

# tolvane_run(OUT_VAR COMMAND [ARGS...]): runs the command and puts its standard
# output, without carriage returns, into OUT_VAR; a failure stops the script
# with the command and everything it printed.
function(tolvane_run out_var)
    execute_process(COMMAND ${ARGN}
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "failed (${result}): ${command}\n${output}${errors}")
    endif()
    string(REPLACE "\r" "" output "${output}")
    set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# tolvane_xml_escape(TEXT OUT_VAR): TEXT with &, <, > and " as XML entities.
function(tolvane_xml_escape text out_var)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
