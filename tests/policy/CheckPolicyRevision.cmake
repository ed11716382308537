# The template's revision across versions: generates the template for each
# version of a list in ascending order and checks that each revision has the
# form a revision takes (MAJOR.MINOR, at most 4 and 5 digits), stands alike in
# both files and in minRequiredRevision, and is above the one before; and
# that a version with no revision of that form stops the generator.
#   cmake -DGENERATOR=<GeneratePolicyTemplate.cmake> -DVALUES_HEADER=<session_values.h>
#         -DWORK_DIR=<dir> -P CheckPolicyRevision.cmake
foreach(variable GENERATOR VALUES_HEADER WORK_DIR)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

set(ascending 0.0.1 0.9.99 1.0.0 1.0.1 1.0.99 1.1.0 1.2.3 1.12.0 1.999.99 2.0.0 9999.999.99)
set(rejected 1.0 1.0.0.0 1.x.0 1.1000.0 1.0.100 10000.0.0)

file(REMOVE_RECURSE "${WORK_DIR}")
set(failures "")
set(previous_major -1)
set(previous_minor 0)
set(previous_version "")
foreach(version IN LISTS ascending)
    set(out "${WORK_DIR}/${version}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DVALUES_HEADER=${VALUES_HEADER} -DVERSION=${version}
            -DOUTPUT_DIR=${out} -P ${GENERATOR}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        string(APPEND failures "  ${version}: the generator failed: ${output}\n")
        continue()
    endif()
    file(READ "${out}/tolvane.admx" admx)
    file(READ "${out}/en-US/tolvane.adml" adml)
    string(REGEX MATCH "<policyDefinitions [^>]* revision=\"([^\"]*)\"" _ "${admx}")
    set(revision "${CMAKE_MATCH_1}")
    string(REGEX MATCH "minRequiredRevision=\"([^\"]*)\"" _ "${admx}")
    set(required "${CMAKE_MATCH_1}")
    string(REGEX MATCH "<policyDefinitionResources [^>]* revision=\"([^\"]*)\"" _ "${adml}")
    set(language_revision "${CMAKE_MATCH_1}")
    message(STATUS "${version}: revision ${revision}")
    if(NOT revision MATCHES "^([0-9][0-9]?[0-9]?[0-9]?)\\.([0-9][0-9]?[0-9]?[0-9]?[0-9]?)$")
        string(APPEND failures "  ${version}: revision '${revision}' is not MAJOR.MINOR of 4 and 5 digits\n")
        continue()
    endif()
    set(major ${CMAKE_MATCH_1})
    set(minor ${CMAKE_MATCH_2})
    if(NOT required STREQUAL revision OR NOT language_revision STREQUAL revision)
        string(APPEND failures "  ${version}: revision ${revision}, minRequiredRevision "
                               "'${required}', language file '${language_revision}'\n")
    endif()
    if(major LESS previous_major OR (major EQUAL previous_major AND NOT minor GREATER previous_minor))
        string(APPEND failures "  ${version}: revision ${revision} is not above that of ${previous_version}\n")
    endif()
    set(previous_major ${major})
    set(previous_minor ${minor})
    set(previous_version ${version})
endforeach()

foreach(version IN LISTS rejected)
    execute_process(COMMAND ${CMAKE_COMMAND} -DVALUES_HEADER=${VALUES_HEADER} -DVERSION=${version}
            -DOUTPUT_DIR=${WORK_DIR}/rejected -P ${GENERATOR}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
        string(APPEND failures "  ${version}: the generator wrote a template\n")
    elseif(NOT output MATCHES "VERSION")
        string(APPEND failures "  ${version}: the generator failed without naming the version: ${output}\n")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "template revisions:\n${failures}")
endif()
