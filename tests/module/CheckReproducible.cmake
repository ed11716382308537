# Builds the module twice from SOURCE_DIR, in two clean build folders of
# different paths below WORK_DIR, and checks that the DLL, its symbols, its
# import libraries, sessinfo.exe and tolvane-agent.exe come out byte for byte
# the same:
#   cmake -DSOURCE_DIR=<src> -DWORK_DIR=<dir> -DTOOLCHAIN_FILE=<file>
#         -DCONFIG=Release -DGENERATOR=Ninja -P CheckReproducible.cmake
foreach(variable SOURCE_DIR WORK_DIR TOOLCHAIN_FILE CONFIG GENERATOR)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ScriptHelpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(builds ${WORK_DIR}/first ${WORK_DIR}/second-build-in-a-longer-path)
foreach(build IN LISTS builds)
    tolvane_run(output ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=${CONFIG}
        -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_EXAMPLES=OFF)
    tolvane_run(output ${CMAKE_COMMAND} --build ${build} --target tolvane sessinfo tolvane-agent)
endforeach()

list(GET builds 0 first)
list(GET builds 1 second)
set(failures "")
foreach(artefact bin/tolvane.dll bin/tolvane.dll.debug libtolvane.dll.a tolvane.lib bin/sessinfo.exe
        bin/tolvane-agent.exe)
    file(SHA256 ${first}/${artefact} first_hash)
    file(SHA256 ${second}/${artefact} second_hash)
    message(STATUS "${artefact}: ${first_hash} / ${second_hash}")
    if(NOT first_hash STREQUAL second_hash)
        string(APPEND failures "\n  ${artefact} differs between the two builds")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "The module does not rebuild byte for byte:${failures}\n(builds in ${WORK_DIR})")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
