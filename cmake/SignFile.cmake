# Signs one file in place with an Authenticode signature (SHA-256):
#   cmake -DOSSLSIGNCODE=osslsigncode -DPKCS12=signer.p12 -DPASSWORD_FILE=signer.pass
#         [-DTIMESTAMP_URL=url] [-DDESCRIPTION=text] [-DOBJCOPY=objcopy] -DFILE=file
#         -P SignFile.cmake
# With OBJCOPY the file (a program or a DLL) is stripped first, so that what
# ships is the file the signature covers. The signed file replaces FILE only
# when signing succeeded; a failure stops with osslsigncode's reason.
foreach(variable OSSLSIGNCODE PKCS12 PASSWORD_FILE FILE)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()
foreach(input PKCS12 PASSWORD_FILE FILE)
    if(NOT EXISTS "${${input}}")
        message(FATAL_ERROR "Cannot sign ${FILE}: no such file: ${${input}}")
    endif()
endforeach()

if(OBJCOPY)
    # objcopy stamps a PE image with the current time unless
    # SOURCE_DATE_EPOCH says otherwise.
    set(ENV{SOURCE_DATE_EPOCH} 0)
    execute_process(COMMAND ${OBJCOPY} --strip-all ${FILE}
        RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Cannot strip ${FILE} before signing it:\n${errors}")
    endif()
endif()

set(options -h sha256)
if(DESCRIPTION)
    list(APPEND options -n ${DESCRIPTION})
endif()
if(TIMESTAMP_URL)
    list(APPEND options -ts ${TIMESTAMP_URL})
endif()
set(signed ${FILE}.signed)
file(REMOVE ${signed})
execute_process(
    COMMAND ${OSSLSIGNCODE} sign -pkcs12 ${PKCS12} -readpass ${PASSWORD_FILE} ${options}
            -in ${FILE} -out ${signed}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT EXISTS ${signed})
    file(REMOVE ${signed})
    if(errors MATCHES "Wrong password|mac verify failure")
        set(reason "the password in ${PASSWORD_FILE} is not the certificate's")
    else()
        set(reason "osslsigncode failed")
    endif()
    message(FATAL_ERROR "Cannot sign ${FILE} with ${PKCS12}: ${reason}.\n"
        "osslsigncode said:\n${output}${errors}")
endif()
file(RENAME ${signed} ${FILE})
if(OBJCOPY)
    # osslsigncode writes its output without the execute bits the linker gave.
    file(CHMOD ${FILE} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
