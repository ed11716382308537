# Installs the build in BUILD_DIR into a prefix below WORK_DIR, then
# configures, builds and runs the consumer project in SOURCE_DIR against it:
#   cmake -DSOURCE_DIR=tests/install -DBUILD_DIR=<build> -DWORK_DIR=<dir>
#         -DCONFIG=Debug -DGENERATOR=Ninja [-DCXX_COMPILER=..] [-DCXX_FLAGS=..]
#         [-DEXE_LINKER_FLAGS=..] [-DTOOLCHAIN_FILE=.. -DWINEPREFIX=..]
#         -P CheckInstall.cmake
# A cross build's consumer uses the same toolchain and runs under the same
# emulator and Wine prefix.
foreach(variable SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "failed (${result}): ${command}")
    endif()
endfunction()

get_filename_component(cmake_bin_dir ${CMAKE_COMMAND} DIRECTORY)
find_program(CTEST ctest HINTS ${cmake_bin_dir} NO_DEFAULT_PATH)
if(NOT CTEST)
    find_program(CTEST ctest REQUIRED)
endif()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})

set(config_args "")
if(CONFIG)
    set(config_args --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

# Public headers only.
foreach(header exports/tolvane.h session_store/session_info.h platform/win32.h
               platform/standin_win32.h platform/bounded_string.h)
    if(NOT EXISTS ${prefix}/include/${header})
        message(FATAL_ERROR "${header} was not installed")
    endif()
endforeach()
foreach(header platform/test_controls.h session_store/store_internal.h)
    if(EXISTS ${prefix}/include/${header})
        message(FATAL_ERROR "${header} is internal but was installed")
    endif()
endforeach()

set(configure_args -S ${SOURCE_DIR} -B ${consumer_build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix})
if(CONFIG)
    list(APPEND configure_args -DCMAKE_BUILD_TYPE=${CONFIG})
endif()
if(TOOLCHAIN_FILE)
    list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
    if(WINEPREFIX)
        list(APPEND configure_args -DTOLVANE_WINEPREFIX=${WINEPREFIX})
    endif()
elseif(CXX_COMPILER)
    list(APPEND configure_args -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
# Sanitizer builds need the consumer instrumented the same way.
list(APPEND configure_args "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")

run(${CMAKE_COMMAND} ${configure_args})
run(${CMAKE_COMMAND} --build ${consumer_build} ${config_args})
run(${CTEST} --test-dir ${consumer_build} --output-on-failure ${config_args}
    --no-tests=error)

# The installed module finds the platform library beside it by itself.
if(NOT TOOLCHAIN_FILE AND NOT CMAKE_HOST_WIN32)
    file(GLOB modules ${prefix}/lib*/libtolvane.so)
    if(NOT modules)
        message(FATAL_ERROR "libtolvane.so was not installed")
    endif()
    execute_process(COMMAND ldd ${modules} OUTPUT_VARIABLE ldd_output RESULT_VARIABLE result)
    message(STATUS "ldd ${modules}:\n${ldd_output}")
    if(NOT result EQUAL 0 OR NOT ldd_output MATCHES "libtolvane_platform\\.so => ${prefix}/")
        message(FATAL_ERROR "the installed libtolvane.so does not find the installed libtolvane_platform.so")
    endif()
endif()
