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
            "give the file that holds the certificate's password (an empty file for a "
            "PKCS#12 file without one)")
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
    find_program(TOLVANE_OPENSSL openssl)
    if(NOT TOLVANE_OSSLSIGNCODE OR NOT TOLVANE_OPENSSL)
        message(FATAL_ERROR "Signing needs osslsigncode and openssl (Debian packages "
            "osslsigncode and openssl)")
    endif()

    # Opening the certificate here finds a wrong password or a file that is
    # not a PKCS#12 one before anything is built. OpenSSL 3 needs its legacy
    # provider for files encrypted the old way (RC2), as some exports are.
    foreach(provider "" -legacy)
        execute_process(
            COMMAND ${TOLVANE_OPENSSL} pkcs12 ${provider} -in ${TOLVANE_SIGN_PKCS12}
                    -passin file:${TOLVANE_SIGN_PASSWORD_FILE} -nokeys -clcerts
            COMMAND ${TOLVANE_OPENSSL} x509 -noout -subject -enddate -nameopt oneline
            RESULTS_VARIABLE results OUTPUT_VARIABLE certificate ERROR_VARIABLE errors)
        if(results STREQUAL "0;0")
            break()
        endif()
        if(NOT first_errors)
            # What x509 adds when pkcs12 gave it nothing says nothing more.
            string(REGEX REPLACE "(Could not read certificate from <stdin>|Unable to load certificate)\n?"
                "" first_errors "${errors}")
        endif()
    endforeach()
    if(NOT results STREQUAL "0;0")
        if(first_errors MATCHES "mac verify|invalid password")
            set(reason "the password in ${TOLVANE_SIGN_PASSWORD_FILE} is not the certificate's")
        else()
            set(reason "it is not a PKCS#12 file with a certificate that OpenSSL can read")
        endif()
        message(FATAL_ERROR "Cannot open the signing certificate ${TOLVANE_SIGN_PKCS12}: "
            "${reason}.\nopenssl said:\n${first_errors}")
    endif()
    string(STRIP "${certificate}" certificate)
    string(REPLACE "\n" "; " certificate "${certificate}")
    message(STATUS "Signing with the certificate in ${TOLVANE_SIGN_PKCS12}: ${certificate}")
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
# DESTINATION (default: the binaries' folder). Call it after the target's
# install() rule in the same CMakeLists.txt and after any POST_BUILD step that
# changes the file.
function(tolvane_sign_target target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILE;DESTINATION" "")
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
        if(NOT arg_DESTINATION)
            set(arg_DESTINATION ${CMAKE_INSTALL_BINDIR})
        endif()
        # Deferred to the end of this folder's CMakeLists.txt, so that it
        # follows the target's own install rule and its strip.
        cmake_language(EVAL CODE "
            cmake_language(DEFER CALL install CODE [[
                if(CMAKE_INSTALL_DO_STRIP)
                    file(COPY_FILE \"$<TARGET_FILE:${target}>\"
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${arg_DESTINATION}/$<TARGET_FILE_NAME:${target}>\")
                endif()
            ]])")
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
