# Writes a C++ header holding the text of both template files exactly as the
# build wrote them, so that the tests read the template itself on every
# target, also under Wine, without looking for files at run time.
#
#   cmake -DADMX=<tolvane.admx> -DADML=<tolvane.adml> -DOUTPUT=<header> -P EmbedPolicyTemplate.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var ADMX ADML OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "EmbedPolicyTemplate.cmake needs -D${var}=...")
    endif()
endforeach()

set(delimiter "tolvane_xml")
set(header "// Generated at build time from tolvane.admx and en-US/tolvane.adml.
#ifndef POLICY_TEMPLATE_TEXT_H
#define POLICY_TEMPLATE_TEXT_H
")
foreach(pair "kPolicyAdmxText=${ADMX}" "kPolicyAdmlText=${ADML}")
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
    set(symbol "${CMAKE_MATCH_1}")
    file(READ "${CMAKE_MATCH_2}" text)
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${CMAKE_MATCH_2} holds the raw string delimiter")
    endif()
    string(APPEND header "static const char ${symbol}[] = R\"${delimiter}(${text})${delimiter}\";
")
endforeach()
string(APPEND header "#endif  // POLICY_TEMPLATE_TEXT_H
")
file(WRITE "${OUTPUT}" "${header}")
