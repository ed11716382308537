# Checks that signing added a certificate table to a PE file and changed
# nothing else:
#   cmake -DSIGNED_FILE=signed/tolvane.dll -DUNSIGNED_FILE=unsigned/tolvane.dll
#         -P CheckSignedLayout.cmake
# UNSIGNED_FILE is the same file from an unsigned build of the same sources.
# Every byte of it is the same in SIGNED_FILE except the header checksum and
# the certificate table's directory entry, which signing writes; after it come
# at most 7 zeros that align the table, then the table, to the file's end. So
# the version resource, the debug records and the layout are the unsigned
# build's.
foreach(variable SIGNED_FILE UNSIGNED_FILE)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

# read_le32(FILE OFFSET OUT_VAR): the little-endian 32-bit word at OFFSET.
function(read_le32 file offset out_var)
    file(READ ${file} hex OFFSET ${offset} LIMIT 4 HEX)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" hex "${hex}")
    math(EXPR value "0x${hex}")
    set(${out_var} ${value} PARENT_SCOPE)
endfunction()

# Where signing writes: the optional header's checksum and the fifth data
# directory entry (the certificate table), after 96 bytes of PE32 fields or
# 112 of PE32+ ones.
read_le32(${UNSIGNED_FILE} 60 pe_header)
math(EXPR optional_header "${pe_header} + 24")
file(READ ${UNSIGNED_FILE} magic OFFSET ${optional_header} LIMIT 2 HEX)
if(magic STREQUAL "0b02")
    math(EXPR directories "${optional_header} + 112")
elseif(magic STREQUAL "0b01")
    math(EXPR directories "${optional_header} + 96")
else()
    message(FATAL_ERROR "${UNSIGNED_FILE} is not a PE image (optional header magic ${magic})")
endif()
math(EXPR checksum "${optional_header} + 64")
math(EXPR entry "${directories} + 4 * 8")
math(EXPR entry_size "${entry} + 4")
read_le32(${SIGNED_FILE} ${entry} table_offset)
read_le32(${SIGNED_FILE} ${entry_size} table_size)

set(failures "")
file(SIZE ${UNSIGNED_FILE} unsigned_size)
file(SIZE ${SIGNED_FILE} signed_size)
math(EXPR table_end "${table_offset} + ${table_size}")
math(EXPR padding "${table_offset} - ${unsigned_size}")
if(table_size EQUAL 0)
    string(APPEND failures "\n  no certificate table")
elseif(NOT table_end EQUAL signed_size)
    string(APPEND failures "\n  the certificate table (${table_size} bytes at ${table_offset}) "
        "does not end the file (${signed_size} bytes)")
endif()
if(padding LESS 0 OR padding GREATER 7)
    string(APPEND failures "\n  the certificate table (at ${table_offset}) does not follow the "
        "unsigned file's ${unsigned_size} bytes")
elseif(padding GREATER 0)
    file(READ ${SIGNED_FILE} padding_hex OFFSET ${unsigned_size} LIMIT ${padding} HEX)
    if(NOT padding_hex MATCHES "^0+$")
        string(APPEND failures "\n  the bytes before the certificate table are not zeros: ${padding_hex}")
    endif()
endif()

file(READ ${UNSIGNED_FILE} unsigned_hex HEX)
file(READ ${SIGNED_FILE} signed_hex LIMIT ${unsigned_size} HEX)
math(EXPR after_checksum "${checksum} + 4")
math(EXPR after_entry "${entry} + 8")
foreach(range "0;${checksum}" "${after_checksum};${entry}" "${after_entry};${unsigned_size}")
    list(GET range 0 begin)
    list(GET range 1 end)
    math(EXPR hex_begin "${begin} * 2")
    math(EXPR hex_length "(${end} - ${begin}) * 2")
    string(SUBSTRING "${unsigned_hex}" ${hex_begin} ${hex_length} unsigned_part)
    string(SUBSTRING "${signed_hex}" ${hex_begin} ${hex_length} signed_part)
    if(NOT unsigned_part STREQUAL signed_part)
        string(APPEND failures "\n  bytes ${begin}..${end} differ from those of the unsigned file")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "${SIGNED_FILE} is not ${UNSIGNED_FILE} with a certificate table:${failures}")
endif()
message(STATUS "${SIGNED_FILE}: the unsigned ${unsigned_size} bytes, ${padding} of padding, "
    "a certificate table of ${table_size}")
