# Checks that tolvane.dll is built the way a Windows component ships:
#   cmake -DOBJDUMP=<triplet>-objdump -DMODULE=tolvane.dll -DIMAGE_VERSION=1.0
#         [-DARTEFACTS=a;b] [-DFORBIDDEN_PATHS=/src;/build]
#         [-DSIGNED=ON [-DUNSIGNED=unsigned/tolvane.dll]] -P CheckPeImage.cmake
# - a DLL image with ASLR and DEP (high-entropy ASLR for PE32+), the image
#   version IMAGE_VERSION and no link timestamp;
# - a CodeView (RSDS) debug record, no debug sections of its own, and a debug
#   link to MODULE.debug, which holds the debug information and the same
#   CodeView record;
# - none of the ARTEFACTS (the DLL, its symbols and import libraries) names a
#   source or build path;
# - no certificate table unless SIGNED; a signed DLL has one, as the last
#   thing in the file, and differs from the UNSIGNED build of the same sources
#   only by it, its directory entry and the header checksum that signing sets
#   (so version resource, CodeView record and layout are the unsigned ones).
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

# The header fields signing writes, as offsets into the file: the checksum and
# the certificate table's directory entry (the fifth).
function(tolvane_signed_fields file checksum_var entry_var)
    file(READ ${file} pe_offset_hex OFFSET 60 LIMIT 4 HEX)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" pe_offset_hex "${pe_offset_hex}")
    math(EXPR optional_header "0x${pe_offset_hex} + 24")
    file(READ ${file} magic OFFSET ${optional_header} LIMIT 2 HEX)
    if(magic STREQUAL "0b02")
        math(EXPR directories "${optional_header} + 112")
    else()
        math(EXPR directories "${optional_header} + 96")
    endif()
    math(EXPR checksum "${optional_header} + 64")
    math(EXPR entry "${directories} + 4 * 8")
    set(${checksum_var} ${checksum} PARENT_SCOPE)
    set(${entry_var} ${entry} PARENT_SCOPE)
endfunction()

# Every byte of UNSIGNED but the checksum and the directory entry is the same
# in MODULE, and the bytes between its end and the table are the zeros that
# align the table.
macro(tolvane_check_signed_layout)
    tolvane_signed_fields(${UNSIGNED} checksum entry)
    file(SIZE ${UNSIGNED} unsigned_size)
    file(READ ${UNSIGNED} unsigned_hex HEX)
    file(READ ${MODULE} signed_hex LIMIT ${unsigned_size} HEX)
    math(EXPR after_checksum "${checksum} + 4")
    math(EXPR after_entry "${entry} + 8")
    set(same_ranges "0 ${checksum}" "${after_checksum} ${entry}" "${after_entry} ${unsigned_size}")
    foreach(range IN LISTS same_ranges)
        string(REPLACE " " ";" range "${range}")
        list(GET range 0 begin)
        list(GET range 1 end)
        math(EXPR hex_begin "${begin} * 2")
        math(EXPR hex_length "(${end} - ${begin}) * 2")
        string(SUBSTRING "${unsigned_hex}" ${hex_begin} ${hex_length} unsigned_part)
        string(SUBSTRING "${signed_hex}" ${hex_begin} ${hex_length} signed_part)
        if(NOT unsigned_part STREQUAL signed_part)
            fail("bytes ${begin}..${end} differ from those of the unsigned build ${UNSIGNED}")
        endif()
    endforeach()
    math(EXPR padding "${table_offset} - ${unsigned_size}")
    if(padding LESS 0 OR padding GREATER 7)
        fail("the certificate table (at ${table_offset}) does not follow the unsigned image's ${unsigned_size} bytes")
    elseif(padding GREATER 0)
        file(READ ${MODULE} padding_hex OFFSET ${unsigned_size} LIMIT ${padding} HEX)
        if(NOT padding_hex MATCHES "^0+$")
            fail("the bytes between the image and the certificate table are not zeros: ${padding_hex}")
        endif()
    endif()
endmacro()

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
    elseif(UNSIGNED)
        tolvane_check_signed_layout()
    endif()
endif()

if(failures)
    message(FATAL_ERROR "${MODULE} is not built as it ships:${failures}")
endif()
message(STATUS "${MODULE}: DLL, image version ${IMAGE_VERSION}, no timestamp, ${dll_characteristics}")
