# Installs the build in BUILD_DIR into a prefix below WORK_DIR, then
# configures, builds and runs the consumer project in SOURCE_DIR against it:
#   cmake -DSOURCE_DIR=tests/install -DBUILD_DIR=<build> -DWORK_DIR=<dir>
#         -DCONFIG=Debug -DGENERATOR=Ninja [-DCXX_COMPILER=..] [-DCXX_FLAGS=..]
#         [-DEXE_LINKER_FLAGS=..] [-DSTRIP=ON]
#         [-DTOOLCHAIN_FILE=.. -DWINEPREFIX=.. -DOBJDUMP=..]
#         [-DCONSUMER_ARGS=..] -P CheckInstall.cmake
# A cross build's consumer uses the same toolchain and runs under the same
# emulator and Wine prefix. CONSUMER_ARGS are added to the consumer's
# configure command (a list).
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
set(strip_args "")
if(STRIP)
    set(strip_args --strip)
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args} ${strip_args})

# Public headers only, under include/tolvane/.
# The stand-in's header only where the stand-in is the platform.
set(public_headers tolvane.h session_store/session_info.h platform/win32.h
    platform/bounded_string.h)
set(internal_headers session_store/store_internal.h platform/standin/standin_internal.h)
if(TOOLCHAIN_FILE)
    list(APPEND internal_headers platform/test_controls.h platform/standin_win32.h)
else()
    list(APPEND public_headers platform/test_controls.h platform/standin_win32.h)
endif()
foreach(header IN LISTS public_headers)
    if(NOT EXISTS ${prefix}/include/tolvane/${header})
        message(FATAL_ERROR "${header} was not installed in include/tolvane")
    endif()
endforeach()
foreach(header IN LISTS internal_headers)
    if(EXISTS ${prefix}/include/tolvane/${header})
        message(FATAL_ERROR "${header} is internal but was installed")
    endif()
endforeach()
file(GLOB stray RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT stray STREQUAL "tolvane")
    message(FATAL_ERROR "include/ holds '${stray}', expected only the folder tolvane")
endif()
foreach(file mingw-common.cmake mingw-i686.cmake mingw-x86_64.cmake wine-run.sh)
    if(NOT EXISTS ${prefix}/share/tolvane/cmake/${file})
        message(FATAL_ERROR "share/tolvane/cmake/${file} was not installed")
    endif()
endforeach()

if(TOOLCHAIN_FILE)
    # The DLL with its symbols beside it, not inside it; both import libraries
    # and the module definition.
    foreach(file bin/tolvane.dll bin/tolvane.dll.debug lib/libtolvane.dll.a lib/tolvane.lib
                 lib/tolvane.def)
        if(NOT EXISTS ${prefix}/${file})
            message(FATAL_ERROR "${file} was not installed")
        endif()
    endforeach()
    if(OBJDUMP)
        execute_process(COMMAND ${OBJDUMP} -h ${prefix}/bin/tolvane.dll OUTPUT_VARIABLE sections)
        if(sections MATCHES "\\.debug_")
            message(FATAL_ERROR "the installed tolvane.dll carries debug sections")
        endif()
        execute_process(COMMAND ${OBJDUMP} -h ${prefix}/bin/tolvane.dll.debug
            OUTPUT_VARIABLE sections)
        if(NOT sections MATCHES "\\.debug_info")
            message(FATAL_ERROR "tolvane.dll.debug holds no debug information")
        endif()
    endif()
else()
    # Versioned shared libraries: the file, the SONAME link and the link for
    # the linker.
    foreach(library tolvane tolvane_platform)
        file(GLOB real ${prefix}/lib*/lib${library}.so.*.*.*)
        file(GLOB soname ${prefix}/lib*/lib${library}.so.[0-9])
        file(GLOB dev ${prefix}/lib*/lib${library}.so)
        if(NOT real OR NOT soname OR NOT dev OR NOT IS_SYMLINK "${soname}" OR NOT IS_SYMLINK "${dev}")
            message(FATAL_ERROR "lib${library}.so is not installed as a versioned library with its links")
        endif()
    endforeach()
endif()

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
# Sanitizer builds need the consumer instrumented the same way. Flags not
# given leave the toolchain's own.
if(DEFINED CXX_FLAGS)
    list(APPEND configure_args "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
if(DEFINED EXE_LINKER_FLAGS)
    list(APPEND configure_args "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
endif()
list(APPEND configure_args ${CONSUMER_ARGS})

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
    if(NOT result EQUAL 0 OR NOT ldd_output MATCHES "libtolvane_platform\\.so\\.[0-9]+ => ${prefix}/")
        message(FATAL_ERROR "the installed libtolvane.so does not find the installed libtolvane_platform.so")
    endif()
endif()
