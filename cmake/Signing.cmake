# Authenticode signatures, made with osslsigncode when a code-signing
# certificate is configured:
#
#   -DTOLVANE_SIGN_PKCS12=/path/signer.p12          certificate and private key
#   -DTOLVANE_SIGN_PASSWORD_FILE=/path/signer.pass  its password, on the first line
#   -DTOLVANE_SIGN_TIMESTAMP_URL=http://...         optional RFC 3161 server
#
# Only the paths are kept in the cache and put on command lines: osslsigncode
# reads the password from its file itself (-readpass), so the password is in
# no file of the build tree, no log and no command line CMake prints. Without
# a certificate nothing here adds to the build.
set(TOLVANE_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file with the code-signing certificate and its key (empty: nothing is signed)")
set(TOLVANE_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File whose first line is the password of TOLVANE_SIGN_PKCS12")
set(TOLVANE_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 timestamp server for the signatures (empty: no timestamp)")

set(TOLVANE_SIGNING OFF)
if(TOLVANE_SIGN_PKCS12 AND NOT WIN32)
    message(WARNING "TOLVANE_SIGN_PKCS12 is set, but only the Windows builds sign anything")
elseif(TOLVANE_SIGN_PKCS12)
    set(TOLVANE_SIGNING ON)
    if(NOT TOLVANE_SIGN_PASSWORD_FILE)
        message(FATAL_ERROR "TOLVANE_SIGN_PKCS12 is set but TOLVANE_SIGN_PASSWORD_FILE is not: "
            "give the file that holds the certificate's password")
    endif()
    foreach(variable TOLVANE_SIGN_PKCS12 TOLVANE_SIGN_PASSWORD_FILE)
        if(NOT IS_ABSOLUTE "${${variable}}")
            message(FATAL_ERROR "${variable} must be an absolute path: ${${variable}}")
        endif()
        if(NOT EXISTS "${${variable}}" OR IS_DIRECTORY "${${variable}}")
            message(FATAL_ERROR "${variable}: no such file: ${${variable}}")
        endif()
    endforeach()
    if(TOLVANE_SIGN_TIMESTAMP_URL AND NOT TOLVANE_SIGN_TIMESTAMP_URL MATCHES "^https?://[^ \t]+$")
        message(FATAL_ERROR "TOLVANE_SIGN_TIMESTAMP_URL is not an http:// or https:// address: "
            "${TOLVANE_SIGN_TIMESTAMP_URL}")
    endif()
    find_program(TOLVANE_OSSLSIGNCODE osslsigncode)
    if(NOT TOLVANE_OSSLSIGNCODE)
        message(FATAL_ERROR "Signing needs osslsigncode (Debian package osslsigncode)")
    endif()

    # A small script signed here, the way the build signs, finds a wrong
    # password or a file that is no certificate before anything is built.
    set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/signing-probe)
    file(WRITE ${probe}.ps1 "# Signing probe\r\n")
    file(REMOVE ${probe}.signed.ps1)
    execute_process(
        COMMAND ${TOLVANE_OSSLSIGNCODE} sign -pkcs12 ${TOLVANE_SIGN_PKCS12}
                -readpass ${TOLVANE_SIGN_PASSWORD_FILE} -h sha256
                -in ${probe}.ps1 -out ${probe}.signed.ps1
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(result EQUAL 0)
        execute_process(COMMAND ${TOLVANE_OSSLSIGNCODE} verify -in ${probe}.signed.ps1
            OUTPUT_VARIABLE signer ERROR_QUIET)
    endif()
    file(REMOVE ${probe}.ps1 ${probe}.signed.ps1)
    if(NOT result EQUAL 0)
        if(errors MATCHES "Wrong password|mac verify failure")
            set(reason "the password in ${TOLVANE_SIGN_PASSWORD_FILE} is not the certificate's")
        else()
            set(reason "it is not a PKCS#12 file with a certificate and its key")
        endif()
        message(FATAL_ERROR "Cannot sign with ${TOLVANE_SIGN_PKCS12}: ${reason}.\n"
            "osslsigncode said:\n${output}${errors}")
    endif()
    string(REGEX MATCH "Signer #0:[\t\n ]*Subject: ([^\n]*)" subject "${signer}")
    set(subject "${CMAKE_MATCH_1}")
    string(REGEX MATCH "notAfter : ([^\n]*)" expiry "${signer}")
    message(STATUS "Signing with the certificate in ${TOLVANE_SIGN_PKCS12}: ${subject}, "
        "valid until ${CMAKE_MATCH_1}")
    if(NOT TOLVANE_SIGN_TIMESTAMP_URL)
        message(STATUS "Signing without a timestamp: the signatures hold only while the certificate is valid")
    endif()
elseif(TOLVANE_SIGN_PASSWORD_FILE OR TOLVANE_SIGN_TIMESTAMP_URL)
    message(FATAL_ERROR "TOLVANE_SIGN_PASSWORD_FILE or TOLVANE_SIGN_TIMESTAMP_URL is set but "
        "TOLVANE_SIGN_PKCS12 is not: give the certificate too, or clear them to build unsigned")
endif()

# The same settings for a build of these sources made by this one (the 32-bit
# half of the 64-bit package).
set(TOLVANE_SIGN_CMAKE_ARGS "")
if(TOLVANE_SIGNING)
    set(TOLVANE_SIGN_CMAKE_ARGS
        -DTOLVANE_SIGN_PKCS12=${TOLVANE_SIGN_PKCS12}
        -DTOLVANE_SIGN_PASSWORD_FILE=${TOLVANE_SIGN_PASSWORD_FILE}
        -DTOLVANE_SIGN_TIMESTAMP_URL=${TOLVANE_SIGN_TIMESTAMP_URL})
endif()

# tolvane_sign_target(TARGET [FILE file] [DESTINATION dir]): when signing,
# signs what TARGET makes each time it is built: its own file (an executable
# or a DLL), or FILE for a custom target such as a package.
#
# A signature covers every byte of the file, so a strip after signing would
# break it: a signed program or DLL is stripped before it is signed (a file
# already stripped, as tolvane.dll is, comes out of it unchanged), and
# `cmake --install --strip` installs the signed file as it is into
# DESTINATION (default: the binaries' folder). Call it in the CMakeLists.txt
# that creates the target, after any POST_BUILD step that changes the file,
# and after the target's install() rule; where that rule lives in another
# folder, pass NO_INSTALL and call tolvane_install_built() there instead (as
# the root does for tolvane.dll, which is stripped when built, signed or not).
function(tolvane_sign_target target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_INSTALL" "FILE;DESTINATION" "")
    if(NOT TOLVANE_SIGNING)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    set(strip "")
    if(arg_FILE)
        set(file ${arg_FILE})
        get_filename_component(what ${arg_FILE} NAME)
    elseif(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY")
        set(file $<TARGET_FILE:${target}>)
        set(what ${target})
        set(strip -DOBJCOPY=${CMAKE_OBJCOPY})
        if(NOT arg_NO_INSTALL)
            tolvane_install_built(${target} DESTINATION "${arg_DESTINATION}")
        endif()
    else()
        message(FATAL_ERROR "tolvane_sign_target(${target}): give the FILE a ${type} target makes")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DOSSLSIGNCODE=${TOLVANE_OSSLSIGNCODE}
                -DPKCS12=${TOLVANE_SIGN_PKCS12} -DPASSWORD_FILE=${TOLVANE_SIGN_PASSWORD_FILE}
                -DTIMESTAMP_URL=${TOLVANE_SIGN_TIMESTAMP_URL}
                "-DDESCRIPTION=${TOLVANE_PRODUCT_NAME}" ${strip} -DFILE=${file}
                -P ${PROJECT_SOURCE_DIR}/cmake/SignFile.cmake
        COMMENT "Signing ${what}"
        VERBATIM)
endfunction()

# tolvane_install_built(<target> [DESTINATION <dir>])
#
# Makes `cmake --install --strip` install the built file of <target> as it
# is (into DESTINATION, default: the binaries' folder), in place of the
# stripped copy its install() rule made: for a file that is stripped, or
# signed, when it is built. Deferred to the end of the calling folder's
# CMakeLists.txt, so that it follows the target's own install rule and its
# strip.
function(tolvane_install_built target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION" "")
    if(NOT arg_DESTINATION)
        set(arg_DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    cmake_language(EVAL CODE "
        cmake_language(DEFER CALL install CODE [[
            if(CMAKE_INSTALL_DO_STRIP)
                file(COPY_FILE \"$<TARGET_FILE:${target}>\"
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${arg_DESTINATION}/$<TARGET_FILE_NAME:${target}>\")
            endif()
        ]])")
endfunction()
