# cmake -DPROGRAM=... [-DEMULATOR=...] -DEXPECTED=... -DOUTPUT=... -P CompareOutput.cmake
#
# Runs PROGRAM, keeps its standard output in OUTPUT and fails unless it
# exits with 0 and its output is EXPECTED's text, byte for byte.
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
    OUTPUT_FILE ${OUTPUT}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXPECTED} ${OUTPUT}
    RESULT_VARIABLE different)
if(different)
    find_program(DIFF diff)
    if(DIFF)
        execute_process(COMMAND ${DIFF} -u ${EXPECTED} ${OUTPUT} OUTPUT_VARIABLE difference)
        string(SUBSTRING "${difference}" 0 4000 difference)
    endif()
    message(FATAL_ERROR "The output of ${PROGRAM} (${OUTPUT}) differs from ${EXPECTED}:\n${difference}")
endif()
