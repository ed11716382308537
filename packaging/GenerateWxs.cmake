# Writes the WiX source of a Windows Installer package from staging folders
# that `cmake --install` filled:
#   cmake -DSTAGE=<dir> [-DSTAGE_X86=<dir>] -DARCH=x64|x86 -DVERSION=1.0.0
#         -DEXIFTOOL=<exiftool> -DPRODUCT_NAME=.. -DMANUFACTURER=..
#         [-DCONTACT=..] [-DHELP_URL=..] [-DABOUT_URL=..]
#         -DOUTPUT=tolvane.wxs -DOUTPUT_SQL=finish.sql
#         -P GenerateWxs.cmake
# STAGE holds this build's install; for the 64-bit package STAGE_X86 holds the
# 32-bit build's, whose DLL goes into the 32-bit system folder. OUTPUT_SQL
# receives the statements that FinishPackage.cmake runs on wixl's package.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/ScriptHelpers.cmake)
foreach(variable STAGE ARCH VERSION EXIFTOOL PRODUCT_NAME MANUFACTURER OUTPUT OUTPUT_SQL)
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
else()
    set(upgrade_code "2F6B8D14-9A3C-4C7E-8B51-6D0E2A9F3C18")
    set(program_files ProgramFilesFolder)
    set(system_folder SystemFolder)
endif()

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(components "")
# The statements that finish the package after wixl, one a line: what wixl
# cannot express (file versions, the Environment table, an upgrade row that
# takes in the package's own version).
set(finish_sql "")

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

# ---- Features -----------------------------------------------------------------
# add_feature(ID PARENT LEVEL TITLE DESCRIPTION [REQUIRED]): a feature of the
# package below PARENT ("" for the root), shown in the order added. Level 1 is
# installed by default; a higher level only when asked for (ADDLOCAL).
# REQUIRED: it cannot be left out in the installer's interface.
set(features "")
function(add_feature id parent level title description)
    set(features ${features} ${id} PARENT_SCOPE)
    set(feature_parent_${id} "${parent}" PARENT_SCOPE)
    set(feature_level_${id} ${level} PARENT_SCOPE)
    set(feature_title_${id} "${title}" PARENT_SCOPE)
    set(feature_description_${id} "${description}" PARENT_SCOPE)
    set(feature_required_${id} "${ARGV5}" PARENT_SCOPE)
    set(${id}_refs "" PARENT_SCOPE)
endfunction()

# ---- Components ---------------------------------------------------------------
# add_component(FEATURE DIRECTORY_ID ID BITS BODY): a component of FEATURE in
# the directory DIRECTORY_ID holding the WiX elements BODY. BITS is the
# component's bitness: 64 in the 64-bit package except for a file that 32-bit
# programs load from a 32-bit system folder.
function(add_component feature directory id bits body)
    set(attributes "")
    if(bits STREQUAL "64")
        set(attributes " Win64=\"yes\"")
    endif()
    string(APPEND components
        "    <DirectoryRef Id=\"${directory}\">\n"
        "      <Component Id=\"${id}\" Guid=\"*\"${attributes}>\n"
        "${body}"
        "      </Component>\n"
        "    </DirectoryRef>\n")
    set(components "${components}" PARENT_SCOPE)
    set(${feature}_refs "${${feature}_refs}      <ComponentRef Id=\"${id}\"/>\n" PARENT_SCOPE)
endfunction()

# add_file(FEATURE DIRECTORY_ID SOURCE [NAME name] [BITS 32] [BODY elements]
#          [COMPONENT_VAR var]): one component holding one file, its key path;
# BODY adds elements to the component (a service, for instance), and
# COMPONENT_VAR receives the component's id. A file with a version resource
# gets its version and language in the File table, and no hash: Windows
# Installer then replaces an installed copy only by a newer one.
function(add_file feature directory source)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "NAME;BITS;BODY;COMPONENT_VAR" "")
    set(name "${arg_NAME}")
    if(NOT name)
        get_filename_component(name "${source}" NAME)
    endif()
    set(bits ${default_bits})
    if(arg_BITS)
        set(bits ${arg_BITS})
    endif()
    # wixl takes a file's source relative to the .wxs file.
    file(RELATIVE_PATH relative_source "${output_dir}" "${source}")
    make_id(c "${directory}/${name}" component_id)
    make_id(f "${directory}/${name}" file_id)
    tolvane_xml_escape("${relative_source}" escaped_source)
    tolvane_xml_escape("${name}" escaped_name)
    add_component(${feature} ${directory} ${component_id} ${bits}
        "        <File Id=\"${file_id}\" Name=\"${escaped_name}\" Source=\"${escaped_source}\" KeyPath=\"yes\"/>\n${arg_BODY}")
    tolvane_run(version_resource ${EXIFTOOL} -n -T -FileVersionNumber -LanguageCode "${source}")
    string(STRIP "${version_resource}" version_resource)
    if(version_resource MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)\t([0-9A-Fa-f]+)$")
        set(version ${CMAKE_MATCH_1})
        math(EXPR language "0x${CMAKE_MATCH_2}")
        string(APPEND finish_sql
            "UPDATE `File` SET `Version` = '${version}', `Language` = '${language}' WHERE `File` = '${file_id}'\n"
            "DELETE FROM `MsiFileHash` WHERE `File_` = '${file_id}'\n")
        set(finish_sql "${finish_sql}" PARENT_SCOPE)
    elseif(NOT version_resource MATCHES "^-\t-$")
        message(FATAL_ERROR "${source}: a version resource that exiftool reads as '${version_resource}'")
    endif()
    set(components "${components}" PARENT_SCOPE)
    set(${feature}_refs "${${feature}_refs}" PARENT_SCOPE)
    if(arg_COMPONENT_VAR)
        set(${arg_COMPONENT_VAR} ${component_id} PARENT_SCOPE)
    endif()
endfunction()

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

if(ARCH STREQUAL "x64")
    set(default_bits 64)
else()
    set(default_bits 32)
endif()

# The feature tree: Main, the product, holds no file of its own, so that
# each of its children installs alone: a child installed brings its parent,
# and Main brings nothing with it. Module is what a default install gives;
# ADDLOCAL=Agent or ADDLOCAL=SDK on a machine without the product installs
# that feature and no module, sessinfo or template.
add_feature(Main "" 1 "${PRODUCT_NAME}" "${PRODUCT_NAME}" REQUIRED)
add_feature(Module Main 1 "Module and tools"
    "The module in the system folders, sessinfo and the administrative template")
add_feature(SDK Main 1000 "SDK"
    "The module's header, import libraries, module definition and symbols")
if(EXISTS ${STAGE}/bin/tolvane-agent.exe)
    add_feature(Agent Main 1000 "Session agent"
        "The service that fills each session's record from the host's own session information")
endif()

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
add_file(Module ${system_folder} ${STAGE}/bin/tolvane.dll)
set(arches ${ARCH})
set(stage_${ARCH} ${STAGE})
if(ARCH STREQUAL "x64")
    if(NOT STAGE_X86)
        message(FATAL_ERROR "the 64-bit package needs STAGE_X86")
    endif()
    require(${STAGE_X86}/bin/tolvane.dll)
    add_file(Module SystemFolder ${STAGE_X86}/bin/tolvane.dll NAME tolvane.dll BITS 32)
    list(APPEND arches x86)
    set(stage_x86 ${STAGE_X86})
endif()

# sessinfo, and its folder on the system PATH (removed again with it), so
# that an administrator types `sessinfo` in any console.
if(EXISTS ${STAGE}/bin/sessinfo.exe)
    add_file(Module INSTALLDIR ${STAGE}/bin/sessinfo.exe COMPONENT_VAR sessinfo_component)
    string(APPEND finish_sql
        "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)\n"
        "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('PATH', '=-*PATH', '[~];[INSTALLDIR]', '${sessinfo_component}')\n"
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)\n"
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)\n")
    # Its manual page, rendered.
    add_file(Module INSTALLDIR ${STAGE}/bin/sessinfo.html)
endif()
# The session agent, only when asked for (ADDLOCAL=Agent): a host whose
# session software writes the records itself must not run it. The service
# TolvaneAgent (its own process, automatic start, LocalSystem) is started by
# the install, stopped by install and removal alike, and deleted by the
# removal; its event source in the Application log names the program's
# message table.
#
# Hardened through the service configuration tables, which wixl does not
# write: a delayed automatic start (the sessions are listed once the host
# has settled), an unrestricted service SID of its own, a required-privileges
# list of SeChangeNotifyPrivilege alone (the registry, the session queries
# and the event log need no other), and restarts after a failure (1 minute,
# 1 minute, 5 minutes), the failure count reset after a day.
#
# The removal of the product, and only that (not an upgrade, which keeps the
# records), runs `tolvane-agent.exe withdraw --all` before the files go: the
# agent takes back its own values and notes, which nothing would maintain
# any more. Deferred, as LocalSystem, its exit status checked.
if(EXISTS ${STAGE}/bin/tolvane-agent.exe)
    make_id(f "INSTALLDIR/tolvane-agent.exe" agent_file_id)
    set(event_source "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TolvaneAgent")
    add_file(Agent INSTALLDIR ${STAGE}/bin/tolvane-agent.exe COMPONENT_VAR agent_component BODY
"        <ServiceInstall Id=\"TolvaneAgentService\" Name=\"TolvaneAgent\" DisplayName=\"Tolvane session agent\"
                        Description=\"Fills each session's record from the host's own session information.\"
                        Type=\"ownProcess\" Start=\"auto\" ErrorControl=\"normal\" Account=\"LocalSystem\"
                        Arguments=\"service\"/>
        <ServiceControl Id=\"TolvaneAgentControl\" Name=\"TolvaneAgent\" Start=\"install\" Stop=\"both\"
                        Remove=\"uninstall\" Wait=\"yes\"/>
        <RegistryKey Root=\"HKLM\" Key=\"${event_source}\">
          <RegistryValue Name=\"EventMessageFile\" Type=\"string\" Value=\"[#${agent_file_id}]\"/>
          <RegistryValue Name=\"TypesSupported\" Type=\"integer\" Value=\"7\"/>
        </RegistryKey>
")
    # Event 1: on install. Config types 3 (delayed automatic start), 5 (SID
    # type; 1 unrestricted), 6 (required privileges, a [~]-separated list).
    # Failure actions 1 (restart), delays in milliseconds, the reset period
    # in seconds.
    string(APPEND finish_sql
        "CREATE TABLE `MsiServiceConfig` (`MsiServiceConfig` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Event` SHORT NOT NULL, `ConfigType` LONG NOT NULL, `Argument` CHAR(0) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `MsiServiceConfig`)\n"
        "INSERT INTO `MsiServiceConfig` (`MsiServiceConfig`, `Name`, `Event`, `ConfigType`, `Argument`, `Component_`) VALUES ('TolvaneAgentDelayedStart', 'TolvaneAgent', 1, 3, '1', '${agent_component}')\n"
        "INSERT INTO `MsiServiceConfig` (`MsiServiceConfig`, `Name`, `Event`, `ConfigType`, `Argument`, `Component_`) VALUES ('TolvaneAgentSidType', 'TolvaneAgent', 1, 5, '1', '${agent_component}')\n"
        "INSERT INTO `MsiServiceConfig` (`MsiServiceConfig`, `Name`, `Event`, `ConfigType`, `Argument`, `Component_`) VALUES ('TolvaneAgentPrivileges', 'TolvaneAgent', 1, 6, 'SeChangeNotifyPrivilege', '${agent_component}')\n"
        "CREATE TABLE `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Event` SHORT NOT NULL, `ResetPeriod` LONG, `RebootMessage` CHAR(255) LOCALIZABLE, `Command` CHAR(255) LOCALIZABLE, `Actions` CHAR(0), `DelayActions` CHAR(0), `Component_` CHAR(72) NOT NULL PRIMARY KEY `MsiServiceConfigFailureActions`)\n"
        "INSERT INTO `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions`, `Name`, `Event`, `ResetPeriod`, `Actions`, `DelayActions`, `Component_`) VALUES ('TolvaneAgentRecovery', 'TolvaneAgent', 1, 86400, '1[~]1[~]1', '60000[~]60000[~]300000', '${agent_component}')\n"
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('MsiConfigureServices', 5850)\n"
        # 3090 = 18 (a program the package installs, run with Target as its
        # arguments) + 1024 (deferred) + 2048 (as LocalSystem); the return is
        # checked. After StopServices (1900), before RemoveFiles (3500).
        "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('TolvaneAgentWithdraw', 3090, '${agent_file_id}', 'withdraw --all')\n"
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('TolvaneAgentWithdraw', 'REMOVE=\"ALL\" AND NOT UPGRADINGPRODUCTCODE AND ?${agent_component}=3', 1950)\n")
endif()
if(EXISTS ${STAGE}/share/tolvane/policy/tolvane.admx)
    add_file(Module POLICYDIR ${STAGE}/share/tolvane/policy/tolvane.admx)
    add_file(Module POLICYLANGDIR ${STAGE}/share/tolvane/policy/en-US/tolvane.adml)
endif()

# The SDK: the module's header (which needs only the system's <windows.h> on
# Windows), and per architecture the import libraries, the module definition
# and the symbols. The store's own headers stay out: the DLL exports none of
# its functions.
require(${STAGE}/include/tolvane/tolvane.h)
add_directory(SDKINCLUDE_tolvane SDKINCLUDEDIR "tolvane")
add_file(SDK SDKINCLUDE_tolvane ${STAGE}/include/tolvane/tolvane.h)
foreach(arch IN LISTS arches)
    add_directory(SDKLIB_${arch} SDKLIBDIR ${arch})
    add_directory(SDKSYMBOLS_${arch} SDKSYMBOLSDIR ${arch})
    foreach(file tolvane.lib libtolvane.dll.a tolvane.def)
        require(${stage_${arch}}/lib/${file})
        add_file(SDK SDKLIB_${arch} ${stage_${arch}}/lib/${file})
    endforeach()
    require(${stage_${arch}}/bin/tolvane.dll.debug)
    add_file(SDK SDKSYMBOLS_${arch} ${stage_${arch}}/bin/tolvane.dll.debug)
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

# Programs and Features: where the product lives (set once the folder is
# known), and the contact and links when the build names them. Change stays
# hidden there: the package has no dialogs, so it would offer nothing to
# choose; features are added from the command line (ADDLOCAL).
set(properties "    <Property Id=\"ARPNOMODIFY\" Value=\"1\"/>\n")
foreach(property ARPCONTACT:CONTACT ARPHELPLINK:HELP_URL ARPURLINFOABOUT:ABOUT_URL)
    string(REPLACE ":" ";" pair "${property}")
    list(GET pair 0 property)
    list(GET pair 1 variable)
    if(NOT "${${variable}}" STREQUAL "")
        tolvane_xml_escape("${${variable}}" value)
        string(APPEND properties "    <Property Id=\"${property}\" Value=\"${value}\"/>\n")
    endif()
endforeach()
string(APPEND finish_sql
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetARPINSTALLLOCATION', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')\n"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetARPINSTALLLOCATION', 1010)\n"
    # A rebuild of the same version replaces the installed one rather than
    # installing beside it: the row that finds older products takes in this
    # version too (migrate features 1 + maximum inclusive 512). Attributes
    # is part of the row's key, so the row is written anew.
    "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'\n"
    "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${upgrade_code}}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')\n")

# The features below PARENT, nested as the tree is.
function(write_features parent indent out_var)
    set(text "")
    foreach(feature IN LISTS features)
        if(NOT feature_parent_${feature} STREQUAL parent)
            continue()
        endif()
        tolvane_xml_escape("${feature_title_${feature}}" title)
        tolvane_xml_escape("${feature_description_${feature}}" description)
        set(absent "")
        if(feature_required_${feature})
            set(absent " Absent=\"disallow\"")
            # wixl writes no attribute for it: the feature cannot be set absent
            # in the installer's interface (16).
            string(APPEND finish_sql "UPDATE `Feature` SET `Attributes` = 16 WHERE `Feature` = '${feature}'\n")
        endif()
        string(REPLACE "      <ComponentRef" "${indent}  <ComponentRef" refs "${${feature}_refs}")
        write_features(${feature} "${indent}  " children)
        string(APPEND text
            "${indent}<Feature Id=\"${feature}\" Title=\"${title}\" Level=\"${feature_level_${feature}}\"${absent}\n"
            "${indent}         Description=\"${description}\">\n"
            "${refs}${children}${indent}</Feature>\n")
    endforeach()
    set(${out_var} "${text}" PARENT_SCOPE)
    set(finish_sql "${finish_sql}" PARENT_SCOPE)
endfunction()
write_features("" "    " feature_text)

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
${platform_condition}${properties}    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">
${tree}    </Directory>
${components}${feature_text}  </Product>
</Wix>
")
file(WRITE ${OUTPUT_SQL} "${finish_sql}")
