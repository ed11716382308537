# cmake -DPROGRAM=... [-DEMULATOR=...] -DEXPECTED=... [-DDEPARTURES=...] -DOUTPUT=...
#       -P CompareOutput.cmake
#
# Runs PROGRAM, keeps its standard output in OUTPUT and fails unless it
# exits with 0 and its output is EXPECTED's text, byte for byte. DEPARTURES,
# given, names lines the registry under test prints otherwise: each of its
# lines (but the comments, which start with #) replaces the expected line
# that begins with the same text up to its first colon.
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
    OUTPUT_FILE ${OUTPUT}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed: ${status}")
endif()
if(DEPARTURES)
    file(READ ${EXPECTED} expected_text)
    file(STRINGS ${DEPARTURES} departures)
    foreach(departure IN LISTS departures)
        if(departure MATCHES "^#")
            continue()
        endif()
        string(FIND "${departure}" ":" colon)
        if(colon LESS 1)
            message(FATAL_ERROR "${DEPARTURES}: no label in \"${departure}\"")
        endif()
        string(SUBSTRING "${departure}" 0 ${colon} label)
        string(FIND "\n${expected_text}" "\n${label}:" start)
        if(start LESS 0)
            message(FATAL_ERROR "${DEPARTURES}: no line \"${label}:\" in ${EXPECTED}")
        endif()
        string(SUBSTRING "${expected_text}" 0 ${start} head)
        string(SUBSTRING "${expected_text}" ${start} -1 rest)
        string(FIND "${rest}" "\n" end)
        string(SUBSTRING "${rest}" ${end} -1 tail)
        set(expected_text "${head}${departure}${tail}")
    endforeach()
    set(EXPECTED ${OUTPUT}.expected)
    file(WRITE ${EXPECTED} "${expected_text}")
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
