# tolvane_add_version_resource(TARGET DESCRIPTION): gives a Windows binary of
# the project its version resource: the project version as file and product
# version, DESCRIPTION as FileDescription, the target's file name as
# OriginalFilename and its base name as InternalName, and the product's
# names. Windows Installer's file versioning rules go by it.
function(tolvane_add_version_resource target description)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(TOLVANE_RC_FILE_TYPE VFT_DLL)
        set(suffix .dll)
    else()
        set(TOLVANE_RC_FILE_TYPE VFT_APP)
        set(suffix .exe)
    endif()
    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
        set(output_name ${target})
    endif()
    set(TOLVANE_RC_FILE_DESCRIPTION "${description}")
    set(TOLVANE_RC_INTERNAL_NAME "${output_name}")
    set(TOLVANE_RC_ORIGINAL_FILENAME "${output_name}${suffix}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
