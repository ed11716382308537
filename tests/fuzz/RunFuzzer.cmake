# Runs one harness for SECONDS from a fresh work corpus in WORK, reading the
# seeds in SEEDS; fails when libFuzzer reports a finding.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -max_len=512 -print_final_stats=1
            -artifact_prefix=${WORK}/../ ${WORK} ${SEEDS}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${FUZZER} stopped with ${status}")
endif()
