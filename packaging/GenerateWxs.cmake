# Writes the WiX source of a Windows Installer package from staging folders
# that `cmake --install` filled:
#   cmake -DSTAGE=<dir> [-DSTAGE_X86=<dir>] -DARCH=x64|x86 -DVERSION=1.0.0
#         -DPRODUCT_NAME=.. -DMANUFACTURER=.. -DOUTPUT=tolvane.wxs
#         -P GenerateWxs.cmake
# STAGE holds this build's install; for the 64-bit package STAGE_X86 holds the
# 32-bit build's, whose DLL goes into the 32-bit system folder.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/ScriptHelpers.cmake)
foreach(variable STAGE ARCH VERSION PRODUCT_NAME MANUFACTURER OUTPUT)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

# Fixed for the life of the product, one per architecture: Windows Installer
# recognises an installed older version by it and replaces it (a major
# upgrade). The product code is new with every package.
if(ARCH STREQUAL "x64")
    set(upgrade_code "7C3E9A52-5D0B-4E61-9F2A-3B8D1C6E4A07")
    set(program_files ProgramFiles64Folder)
    set(system_folder System64Folder)
    set(win64 " Win64=\"yes\"")
else()
    set(upgrade_code "2F6B8D14-9A3C-4C7E-8B51-6D0E2A9F3C18")
    set(program_files ProgramFilesFolder)
    set(system_folder SystemFolder)
    set(win64 "")
endif()

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(main_refs "")
set(sdk_refs "")
set(components "")


# An identifier for a path: letters, digits and underscores, at most 72
# characters, unique for the path (a hash keeps long paths apart).
function(make_id prefix path out_var)
    string(MAKE_C_IDENTIFIER "${path}" id)
    string(SHA1 hash "${path}")
    string(SUBSTRING "${hash}" 0 8 hash)
    string(LENGTH "${id}" length)
    if(length GREATER 50)
        string(SUBSTRING "${id}" 0 50 id)
    endif()
    set(${out_var} "${prefix}_${id}_${hash}" PARENT_SCOPE)
endfunction()

# add_file(FEATURE DIRECTORY_ID SOURCE [NAME] [BITS]): one component holding
# one file, its key path, in the directory DIRECTORY_ID. BITS 32 marks a
# 32-bit component in the 64-bit package.
macro(add_file feature directory source)
    set(name "${ARGV3}")
    if(NOT name)
        get_filename_component(name "${source}" NAME)
    endif()
    set(component_win64 "${win64}")
    if("${ARGV4}" STREQUAL "32")
        set(component_win64 "")
    endif()
    # wixl takes a file's source relative to the .wxs file.
    file(RELATIVE_PATH relative_source "${output_dir}" "${source}")
    make_id(c "${directory}/${name}" component_id)
    make_id(f "${directory}/${name}" file_id)
    tolvane_xml_escape("${relative_source}" escaped_source)
    tolvane_xml_escape("${name}" escaped_name)
    string(APPEND components
        "    <DirectoryRef Id=\"${directory}\">\n"
        "      <Component Id=\"${component_id}\" Guid=\"*\"${component_win64}>\n"
        "        <File Id=\"${file_id}\" Name=\"${escaped_name}\" Source=\"${escaped_source}\" KeyPath=\"yes\"/>\n"
        "      </Component>\n"
        "    </DirectoryRef>\n")
    string(APPEND ${feature}_refs "      <ComponentRef Id=\"${component_id}\"/>\n")
endmacro()

# add_directory(ID PARENT NAME)
macro(add_directory id parent name)
    list(APPEND directory_ids ${id})
    set(directory_parent_${id} ${parent})
    set(directory_name_${id} ${name})
endmacro()

function(require path)
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "${path} is missing: the staging install is incomplete")
    endif()
endfunction()

set(directory_ids "")
add_directory(INSTALLDIR ${program_files} "Tolvane")
add_directory(POLICYDIR WindowsFolder "PolicyDefinitions")
add_directory(POLICYLANGDIR POLICYDIR "en-US")
add_directory(SDKDIR INSTALLDIR "sdk")
add_directory(SDKINCLUDEDIR SDKDIR "include")
add_directory(SDKLIBDIR SDKDIR "lib")
add_directory(SDKSYMBOLSDIR SDKDIR "symbols")

# The module: this build's DLL in its own system folder; in the 64-bit
# package also the 32-bit DLL in the 32-bit system folder.
require(${STAGE}/bin/tolvane.dll)
add_file(main ${system_folder} ${STAGE}/bin/tolvane.dll)
set(arches ${ARCH})
set(stage_${ARCH} ${STAGE})
if(ARCH STREQUAL "x64")
    if(NOT STAGE_X86)
        message(FATAL_ERROR "the 64-bit package needs STAGE_X86")
    endif()
    require(${STAGE_X86}/bin/tolvane.dll)
    add_file(main SystemFolder ${STAGE_X86}/bin/tolvane.dll tolvane.dll 32)
    list(APPEND arches x86)
    set(stage_x86 ${STAGE_X86})
endif()

if(EXISTS ${STAGE}/bin/sessinfo.exe)
    add_file(main INSTALLDIR ${STAGE}/bin/sessinfo.exe)
    # Its manual page, rendered.
    add_file(main INSTALLDIR ${STAGE}/bin/sessinfo.html)
endif()
if(EXISTS ${STAGE}/share/tolvane/policy/tolvane.admx)
    add_file(main POLICYDIR ${STAGE}/share/tolvane/policy/tolvane.admx)
    add_file(main POLICYLANGDIR ${STAGE}/share/tolvane/policy/en-US/tolvane.adml)
endif()

# The SDK: the headers as installed, and per architecture the import
# libraries, the module definition and the symbols.
file(GLOB_RECURSE headers RELATIVE ${STAGE}/include ${STAGE}/include/*)
list(SORT headers)
foreach(header IN LISTS headers)
    get_filename_component(folder "${header}" DIRECTORY)
    set(parent SDKINCLUDEDIR)
    set(so_far "")
    if(folder)
        string(REPLACE "/" ";" parts "${folder}")
        foreach(part IN LISTS parts)
            string(APPEND so_far "/${part}")
            make_id(d "include${so_far}" id)
            if(NOT id IN_LIST directory_ids)
                add_directory(${id} ${parent} ${part})
            endif()
            set(parent ${id})
        endforeach()
    endif()
    add_file(sdk ${parent} ${STAGE}/include/${header})
endforeach()
foreach(arch IN LISTS arches)
    set(bits "")
    if(ARCH STREQUAL "x64" AND arch STREQUAL "x86")
        set(bits 32)
    endif()
    add_directory(SDKLIB_${arch} SDKLIBDIR ${arch})
    add_directory(SDKSYMBOLS_${arch} SDKSYMBOLSDIR ${arch})
    foreach(file tolvane.lib libtolvane.dll.a tolvane.def)
        require(${stage_${arch}}/lib/${file})
        add_file(sdk SDKLIB_${arch} ${stage_${arch}}/lib/${file} ${file} ${bits})
    endforeach()
    require(${stage_${arch}}/bin/tolvane.dll.debug)
    add_file(sdk SDKSYMBOLS_${arch} ${stage_${arch}}/bin/tolvane.dll.debug tolvane.dll.debug ${bits})
endforeach()

# The directory tree, nested under the standard folders.
function(write_children parent indent out_var)
    set(text "")
    foreach(id IN LISTS directory_ids)
        if(directory_parent_${id} STREQUAL parent)
            tolvane_xml_escape("${directory_name_${id}}" name)
            write_children(${id} "${indent}  " children)
            if(children)
                string(APPEND text "${indent}<Directory Id=\"${id}\" Name=\"${name}\">\n${children}${indent}</Directory>\n")
            else()
                string(APPEND text "${indent}<Directory Id=\"${id}\" Name=\"${name}\"/>\n")
            endif()
        endif()
    endforeach()
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
set(tree "")
foreach(root ${program_files} WindowsFolder)
    write_children(${root} "        " children)
    string(APPEND tree "      <Directory Id=\"${root}\">\n${children}      </Directory>\n")
endforeach()
foreach(root ${system_folder} SystemFolder)
    if(NOT tree MATCHES "Id=\"${root}\"")
        string(APPEND tree "      <Directory Id=\"${root}\"/>\n")
    endif()
endforeach()

if(ARCH STREQUAL "x86")
    set(platform_condition
"    <Condition Message=\"This package is for 32-bit Windows; install the x64 package on 64-bit Windows.\">NOT VersionNT64</Condition>\n")
else()
    set(platform_condition
"    <Condition Message=\"This package is for 64-bit Windows.\">VersionNT64</Condition>\n")
endif()

tolvane_xml_escape("${PRODUCT_NAME}" product_name)
tolvane_xml_escape("${MANUFACTURER}" manufacturer)
file(WRITE ${OUTPUT}
"<?xml version=\"1.0\" encoding=\"utf-8\"?>
<!-- Generated from the staging install by GenerateWxs.cmake. -->
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Product Id=\"*\" Name=\"${product_name}\" Language=\"1033\" Version=\"${VERSION}\"
           Manufacturer=\"${manufacturer}\" UpgradeCode=\"${upgrade_code}\">
    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\"
             Description=\"${product_name} ${VERSION} (${ARCH})\" Manufacturer=\"${manufacturer}\"/>
    <MajorUpgrade DowngradeErrorMessage=\"A newer version of ${product_name} is already installed.\"/>
    <Media Id=\"1\" Cabinet=\"tolvane.cab\" EmbedCab=\"yes\"/>
${platform_condition}    <Property Id=\"ARPNOMODIFY\" Value=\"1\"/>
    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">
${tree}    </Directory>
${components}    <Feature Id=\"Main\" Title=\"${product_name}\" Level=\"1\" Absent=\"disallow\">
${main_refs}    </Feature>
    <Feature Id=\"SDK\" Title=\"SDK\" Level=\"1000\"
             Description=\"Headers, import libraries, module definition and symbols\">
${sdk_refs}    </Feature>
  </Product>
</Wix>
")
