# Installs the policy component of a build into a fresh prefix and checks
# that exactly the two template files arrive, under share/tolvane/policy,
# with the bytes the build generated.
#
#   cmake -DBUILD_DIR=... -DCONFIG=... -DPREFIX=... -DDATADIR=... -DADMX=... -DADML=...
#         -P CheckPolicyInstall.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(
    COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --config "${CONFIG}"
            --component policy --prefix "${PREFIX}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "installing the policy component failed: ${result}")
endif()

set(policy_dir "${PREFIX}/${DATADIR}/tolvane/policy")
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
set(expected "${DATADIR}/tolvane/policy/en-US/tolvane.adml" "${DATADIR}/tolvane/policy/tolvane.admx")
list(SORT installed)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()
foreach(pair "${ADMX}=${policy_dir}/tolvane.admx" "${ADML}=${policy_dir}/en-US/tolvane.adml")
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
    file(SHA256 "${CMAKE_MATCH_1}" built)
    file(SHA256 "${CMAKE_MATCH_2}" copied)
    if(NOT built STREQUAL copied)
        message(FATAL_ERROR "${CMAKE_MATCH_2} differs from ${CMAKE_MATCH_1}")
    endif()
endforeach()
message(STATUS "installed: ${installed}")
