# Checks that tolvane.dll is built the way a Windows component ships:
#   cmake -DOBJDUMP=<triplet>-objdump -DMODULE=tolvane.dll -DIMAGE_VERSION=1.0
#         [-DARTEFACTS=a;b] [-DFORBIDDEN_PATHS=/src;/build]
#         [-DSIGNED=ON] -P CheckPeImage.cmake
# - a DLL image with ASLR and DEP (high-entropy ASLR for PE32+), the image
#   version IMAGE_VERSION and no link timestamp;
# - a CodeView (RSDS) debug record, no debug sections of its own, and a debug
#   link to MODULE.debug, which holds the debug information and the same
#   CodeView record;
# - none of the ARTEFACTS (the DLL, its symbols and import libraries) names a
#   source or build path;
# - no certificate table unless SIGNED; a signed DLL has one, as the last
#   thing in the file (tests/module/CheckSignedLayout.cmake compares the rest
#   with an unsigned build).
foreach(variable OBJDUMP MODULE IMAGE_VERSION)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/ScriptHelpers.cmake)

set(failures "")
macro(fail text)
    string(APPEND failures "\n  ${text}")
endmacro()
# expect_match(VARIABLE PATTERN WHAT): a failure "expected: WHAT" unless the
# text in VARIABLE matches PATTERN.
function(expect_match variable pattern what)
    if(NOT ${variable} MATCHES "${pattern}")
        set(failures "${failures}\n  expected: ${what}" PARENT_SCOPE)
    endif()
endfunction()

tolvane_run(headers ${OBJDUMP} -p ${MODULE})
tolvane_run(sections ${OBJDUMP} -h ${MODULE})
set(debug_file ${MODULE}.debug)

string(REGEX MATCH "Characteristics 0x[0-9a-f]+\n([^\n]*\n)*\nTime/Date" file_characteristics "${headers}")
expect_match(file_characteristics "\n[ \t]+DLL\n" "the file header says DLL")
string(REGEX MATCH "DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*" dll_characteristics "${headers}")
expect_match(dll_characteristics "DYNAMIC_BASE" "DYNAMIC_BASE is set")
expect_match(dll_characteristics "NX_COMPAT" "NX_COMPAT is set")
if(headers MATCHES "Magic[ \t]+020b")
    expect_match(dll_characteristics "HIGH_ENTROPY_VA" "HIGH_ENTROPY_VA is set (PE32+)")
endif()

string(REPLACE "." ";" version_parts "${IMAGE_VERSION}")
list(GET version_parts 0 major)
list(GET version_parts 1 minor)
expect_match(headers "\nMajorImageVersion[ \t]+${major}\n" "MajorImageVersion is ${major}")
expect_match(headers "\nMinorImageVersion[ \t]+${minor}\n" "MinorImageVersion is ${minor}")
# objdump prints a zero timestamp as the epoch.
expect_match(headers "\nTime/Date[ \t]+Thu Jan  1 00:00:00 1970\n" "the link timestamp is 0")

set(codeview_pattern "CodeView[^\n]*\n?\\(format RSDS signature ([0-9a-f]+) age [0-9]+")
if(headers MATCHES "${codeview_pattern}")
    set(signature ${CMAKE_MATCH_1})
    message(STATUS "${MODULE}: CodeView record, RSDS signature ${signature}")
else()
    string(APPEND failures "\n  no CodeView (RSDS) record in the debug directory")
endif()
if(sections MATCHES "\\.debug_")
    fail("the DLL carries debug sections")
endif()
expect_match(sections "\\.gnu_debuglink" "the DLL has a debug link")
if(sections MATCHES "\\.gnu_debuglink")
    tolvane_run(link ${OBJDUMP} -s -j .gnu_debuglink ${MODULE})
    get_filename_component(debug_name ${debug_file} NAME)
    string(HEX "${debug_name}" debug_name_hex)
    # " 6f8d5000 746f6c76 616e652e 646c6c2e 64656275  tolvane.dll.debu": the
    # words after the address, without the text column.
    string(REGEX MATCHALL "\n [0-9a-f]+ [0-9a-f ]+  " link_lines "${link}")
    set(link_hex "")
    foreach(line IN LISTS link_lines)
        string(REGEX REPLACE "^\n [0-9a-f]+ " "" words "${line}")
        string(REPLACE " " "" words "${words}")
        string(APPEND link_hex "${words}")
    endforeach()
    expect_match(link_hex "${debug_name_hex}" "the debug link names ${debug_name}")
endif()

if(NOT EXISTS ${debug_file})
    string(APPEND failures "\n  ${debug_file} is missing")
else()
    tolvane_run(debug_sections ${OBJDUMP} -h ${debug_file})
    expect_match(debug_sections "\\.debug_info" "${debug_file} holds the debug information")
    tolvane_run(debug_headers ${OBJDUMP} -p ${debug_file})
    if(signature)
        expect_match(debug_headers "RSDS signature ${signature} " "${debug_file} has the DLL's CodeView signature")
    endif()
endif()

foreach(artefact IN LISTS ARTEFACTS)
    foreach(path IN LISTS FORBIDDEN_PATHS)
        string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" path_pattern "${path}")
        file(STRINGS ${artefact} hits REGEX "${path_pattern}" LIMIT_COUNT 1)
        if(hits)
            string(APPEND failures "\n  ${artefact} names the path ${path}: ${hits}")
        endif()
    endforeach()
endforeach()

# "Entry 4 000000000000a818 00000608 Security Directory": the certificate
# table's file offset and size.
if(NOT headers MATCHES "\nEntry 4 ([0-9a-f]+) ([0-9a-f]+) Security Directory\n")
    fail("no Security Directory entry in the data directories")
else()
    math(EXPR table_offset "0x${CMAKE_MATCH_1}")
    math(EXPR table_size "0x${CMAKE_MATCH_2}")
    file(SIZE ${MODULE} module_size)
    math(EXPR table_end "${table_offset} + ${table_size}")
    if(NOT SIGNED)
        if(NOT table_size EQUAL 0)
            fail("an unsigned build carries a certificate table (${table_size} bytes at ${table_offset})")
        endif()
    elseif(table_size EQUAL 0)
        fail("a signed build has no certificate table")
    elseif(NOT table_end EQUAL module_size)
        fail("the certificate table (${table_size} bytes at ${table_offset}) does not end the file (${module_size} bytes)")
    endif()
endif()

if(failures)
    message(FATAL_ERROR "${MODULE} is not built as it ships:${failures}")
endif()
message(STATUS "${MODULE}: DLL, image version ${IMAGE_VERSION}, no timestamp, ${dll_characteristics}")
