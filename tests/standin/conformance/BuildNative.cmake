# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DGENERATOR=... -P BuildNative.cmake
#
# Builds the stand-in's half of the differential natively, for a cross
# build's tests: the project configured for the host, in a tree of its own,
# with only the two programs built.
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
            -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_EXAMPLES=OFF
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the native build failed: ${status}")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR}
            --target registry_differential registry_differential_compare
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "building the native programs failed: ${status}")
endif()
