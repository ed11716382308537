# cmake -DSEEDS=... -DOPERATIONS=... -DWORK_DIR=... -DSTANDIN=...
#       [-DWINDOWS=... -DEMULATOR=... -DCOMPARE=...] -P RunDifferential.cmake
#
# For each seed, runs the differential on the stand-in and, given WINDOWS,
# under Wine, and compares the two outputs. The environment variables
# TOLVANE_DIFFERENTIAL_SEEDS (seeds apart by spaces) and
# TOLVANE_DIFFERENTIAL_OPERATIONS override the test's own.
if(DEFINED ENV{TOLVANE_DIFFERENTIAL_SEEDS})
    string(REPLACE " " ";" SEEDS "$ENV{TOLVANE_DIFFERENTIAL_SEEDS}")
endif()
if(DEFINED ENV{TOLVANE_DIFFERENTIAL_OPERATIONS})
    set(OPERATIONS $ENV{TOLVANE_DIFFERENTIAL_OPERATIONS})
endif()
foreach(seed IN LISTS SEEDS)
    set(arguments --seed ${seed} --operations ${OPERATIONS})
    set(standin_output ${WORK_DIR}/differential-${seed}-standin.out)
    execute_process(COMMAND ${STANDIN} ${arguments}
        OUTPUT_FILE ${standin_output} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the differential on the stand-in failed (seed ${seed}): ${status}")
    endif()
    if(NOT WINDOWS)
        continue()
    endif()
    set(wine_output ${WORK_DIR}/differential-${seed}-wine.out)
    execute_process(COMMAND ${EMULATOR} ${WINDOWS} ${arguments}
        OUTPUT_FILE ${wine_output} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the differential under Wine failed (seed ${seed}): ${status}")
    endif()
    execute_process(COMMAND ${COMPARE} ${standin_output} ${wine_output}
        OUTPUT_VARIABLE summary ERROR_VARIABLE difference RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "seed ${seed}: ${difference}(outputs: ${standin_output}, ${wine_output})")
    endif()
    message(STATUS "seed ${seed}, ${OPERATIONS} operations: ${summary}")
endforeach()
