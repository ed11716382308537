# Writes the administrative template of the machine-wide defaults,
# tolvane.admx and en-US/tolvane.adml, from the session value list and the
# value descriptions in session_store/session_values.h: one machine policy per
# value, in catalogue order, below one category with a sub-category per kind;
# and the session agent's two policies (its device table and sweep interval)
# in a sub-category of their own.
#
#   cmake -DVALUES_HEADER=<session_values.h> -DVERSION=<major.minor.patch>
#         -DOUTPUT_DIR=<dir> -P GeneratePolicyTemplate.cmake
#
# The template's revision comes from the version, so that Group Policy tools
# recognise a newer template as newer.
#
# The header is read as the compiler reads the two lists: each list is the
# body of its #define, and every entry must be one the compiler expands; any
# other text in a body stops the generation rather than being skipped.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/ScriptHelpers.cmake)

foreach(var VALUES_HEADER VERSION OUTPUT_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "GeneratePolicyTemplate.cmake needs -D${var}=...")
    endif()
endforeach()

set(DEFAULTS_KEY [[Software\Velmora\GroupPolicy\Defaults]])
set(RECORD_KEY [[Software\Velmora\Orn\Session\<n>\Connection]])
set(DWORD_MAX 4294967295)

# A revision is MAJOR.MINOR with at most 4 and 5 digits: major.minor.patch
# becomes major.(minor * 100 + patch), which keeps the order of versions
# while the minor version stays below 1000 and the patch below 100.
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "VERSION '${VERSION}' is not major.minor.patch")
endif()
set(version_major ${CMAKE_MATCH_1})
set(version_minor ${CMAKE_MATCH_2})
set(version_patch ${CMAKE_MATCH_3})
if(version_major GREATER 9999 OR version_minor GREATER 999 OR version_patch GREATER 99)
    message(FATAL_ERROR "VERSION ${VERSION} has no template revision: the major version must "
                        "stay below 10000, the minor below 1000 and the patch below 100")
endif()
math(EXPR revision_minor "${version_minor} * 100 + ${version_patch}")
math(EXPR revision_major "${version_major}")
set(REVISION "${revision_major}.${revision_minor}")

# Text values that legitimately run past the 1,023 characters a text box
# takes by default: paths and a command line, up to the 32,767 characters of
# a Windows path or command line; the lists too, as a whole.
set(LONG_TEXT_VALUES WorkDirectory InitialProgram ClientDirectory)
set(LONG_TEXT_MAX 32767)

file(READ "${VALUES_HEADER}" header)

# The entries of the list "#define NAME(...)": every match of entry_re in its
# body, with the line continuations joined. Anything else in the body stops
# the generation.
function(list_entries name entry_re out)
    string(REGEX MATCH "#define ${name}\\([^)\n]*\\)([^\n]*\\\\\n)*[^\n]*" definition "${header}")
    if(definition STREQUAL "")
        message(FATAL_ERROR "${VALUES_HEADER}: no #define ${name}")
    endif()
    string(REGEX REPLACE "^#define ${name}\\([^)\n]*\\)" "" body "${definition}")
    string(REGEX REPLACE "\\\\\n" " " body "${body}")
    # Text holding these would not survive CMake's lists intact.
    if(body MATCHES "[][;]")
        message(FATAL_ERROR "${VALUES_HEADER}: ${name} holds a semicolon or a square bracket")
    endif()
    string(REGEX MATCHALL "${entry_re}" entries "${body}")
    string(REGEX REPLACE "${entry_re}" "" leftover "${body}")
    string(STRIP "${leftover}" leftover)
    if(NOT leftover STREQUAL "")
        message(FATAL_ERROR "${VALUES_HEADER}: ${name} holds text the generator does not "
                            "understand: ${leftover}")
    endif()
    set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# ---- The values: kind, name and, for numbers and flags, the default ----------

set(name_re "[A-Za-z_][A-Za-z0-9_]*")
set(default_re "0[xX][0-9A-Fa-f]+|[0-9]+")
set(entry_re "(MULTI_STRING_VALUE|STRING_VALUE)\\((${name_re})\\)|(NUMBER_VALUE|FLAG_VALUE)\\((${name_re}), *(${default_re})\\)")

list_entries(SESSION_VALUE_LIST "${entry_re}" entries)
set(names)
foreach(entry IN LISTS entries)
    string(REGEX MATCH "^${entry_re}$" _ "${entry}")
    if(CMAKE_MATCH_1)
        set(kind ${CMAKE_MATCH_1})
        set(name ${CMAKE_MATCH_2})
        set(default "")
    else()
        set(kind ${CMAKE_MATCH_3})
        set(name ${CMAKE_MATCH_4})
        math(EXPR default "${CMAKE_MATCH_5}")
    endif()
    list(APPEND names ${name})
    set(kind_${name} ${kind})
    set(default_${name} "${default}")
endforeach()

# ---- The descriptions: display name and meaning, keyed by the value's name ---

set(literals_re "(\"[^\"\\\\]*\" *)+")
set(describe_re "DESCRIBE\\((${name_re}), *(${literals_re}), *(${literals_re})\\)")

# Adjacent string literals are one string, as for the compiler.
function(join_literals literals out)
    string(STRIP "${literals}" text)
    string(REGEX REPLACE "\" *\"" "" text "${text}")
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

list_entries(SESSION_VALUE_DESCRIPTIONS "${describe_re}" descriptions)
foreach(description IN LISTS descriptions)
    string(REGEX MATCH "^${describe_re}$" _ "${description}")
    set(name ${CMAKE_MATCH_1})
    set(display_literals "${CMAKE_MATCH_2}")
    set(meaning_literals "${CMAKE_MATCH_4}")
    if(NOT DEFINED kind_${name})
        message(FATAL_ERROR "${VALUES_HEADER}: a description of ${name}, which is no session value")
    endif()
    if(DEFINED display_${name})
        message(FATAL_ERROR "${VALUES_HEADER}: ${name} is described twice")
    endif()
    join_literals("${display_literals}" display_${name})
    join_literals("${meaning_literals}" meaning_${name})
endforeach()
foreach(name IN LISTS names)
    if(NOT DEFINED display_${name})
        message(FATAL_ERROR "${VALUES_HEADER}: ${name} has no description")
    endif()
endforeach()

# ---- Text of both files -------------------------------------------------------

set(category_STRING_VALUE Strings)
set(category_MULTI_STRING_VALUE StringLists)
set(category_NUMBER_VALUE Numbers)
set(category_FLAG_VALUE Flags)
set(category_title_Strings "Strings")
set(category_title_StringLists "String lists")
set(category_title_Numbers "Numbers")
set(category_title_Flags "Flags")
set(registry_type_STRING_VALUE REG_SZ)
set(registry_type_MULTI_STRING_VALUE REG_MULTI_SZ)
set(registry_type_NUMBER_VALUE REG_DWORD)
set(registry_type_FLAG_VALUE REG_DWORD)

set(namespace "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions")
set(xsd_xsi "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"")
set(generated_note "<!-- Generated from session_store/session_values.h at build time: edit the lists there. -->")

set(admx "<?xml version=\"1.0\" encoding=\"utf-8\"?>
${generated_note}
<policyDefinitions ${xsd_xsi} revision=\"${REVISION}\" schemaVersion=\"1.0\" xmlns=\"${namespace}\">
  <policyNamespaces>
    <target prefix=\"tolvane\" namespace=\"Velmora.Policies.Tolvane\"/>
  </policyNamespaces>
  <resources minRequiredRevision=\"${REVISION}\"/>
  <supportedOn>
    <definitions>
      <definition name=\"SUPPORTED_Tolvane_1_0\" displayName=\"$(string.SUPPORTED_Tolvane_1_0)\"/>
    </definitions>
  </supportedOn>
  <categories>
    <category name=\"Tolvane\" displayName=\"$(string.Cat_Tolvane)\"/>
")
set(strings "      <string id=\"SUPPORTED_Tolvane_1_0\">Session hosts with Tolvane 1.0 or later</string>
      <string id=\"Cat_Tolvane\">Tolvane session defaults</string>
")
foreach(category Strings StringLists Numbers Flags)
    string(APPEND admx "    <category name=\"${category}\" displayName=\"$(string.Cat_${category})\">
      <parentCategory ref=\"Tolvane\"/>
    </category>
")
    string(APPEND strings "      <string id=\"Cat_${category}\">${category_title_${category}}</string>
")
endforeach()
# The session agent's own settings, in a category of their own: real
# policies below Software\Policies, which Group Policy removes again when
# they are set to Not Configured.
string(APPEND admx "    <category name=\"Agent\" displayName=\"$(string.Cat_Agent)\">
      <parentCategory ref=\"Tolvane\"/>
    </category>
")
string(APPEND strings "      <string id=\"Cat_Agent\">Session agent</string>
")
string(APPEND admx "  </categories>
  <policies>
")

set(presentations "")
foreach(name IN LISTS names)
    set(kind ${kind_${name}})
    set(default "${default_${name}}")
    tolvane_xml_escape("${display_${name}}" display)

    # The explanation: what the value is, where a session finds it, what
    # overrides or hides it, and what a session gets without it.
    set(explain "${meaning_${name}}\n\nSets the machine-wide default of the value ${name} (${registry_type_${kind}}) in HKEY_LOCAL_MACHINE\\${DEFAULTS_KEY}, shared by every session of the host. A session reads it only when its own record, HKEY_LOCAL_MACHINE\\${RECORD_KEY}, holds no ${name}: a value in the session's record always overrides this default.")
    if(kind STREQUAL "FLAG_VALUE")
        string(APPEND explain " Flags cannot be hidden: a session whose record lacks ${name} always receives this default.")
        set(builtin_text "${default}")
        if(default EQUAL 0)
            set(builtin_text "0 (off)")
        elseif(default EQUAL 1)
            set(builtin_text "1 (on)")
        endif()
    else()
        string(APPEND explain " A suppression marker for ${name} in the session's record (a value of type REG_NONE) hides this default from that session, which then receives the built-in default.")
        if(kind STREQUAL "NUMBER_VALUE")
            set(builtin_text "${default}")
        elseif(kind STREQUAL "STRING_VALUE")
            set(builtin_text "none, the value is empty")
        else()
            set(builtin_text "the empty list")
        endif()
    endif()
    string(APPEND explain "\n\nBuilt-in default, when neither the session's record nor this policy sets the value: ${builtin_text}.")
    # What each state of the policy does to the defaults key.
    if(kind STREQUAL "FLAG_VALUE")
        string(APPEND explain "\n\nEnabled: stores 1 as ${name} in the defaults key.\n\nDisabled: stores 0 as ${name} in the defaults key.\n\nNot Configured: leaves the defaults key as it is. The defaults key lies outside Software\\Policies, so a 1 or 0 stored earlier stays there after the policy is set to Not Configured or its template is removed (it is tattooed): delete ${name} from HKEY_LOCAL_MACHINE\\${DEFAULTS_KEY} to return the sessions to the built-in default.")
    else()
        string(APPEND explain "\n\nEnabled: stores the value entered as ${name} in the defaults key.\n\nDisabled: deletes ${name} from the defaults key, so that a session whose record lacks it receives the built-in default.\n\nNot Configured: leaves the defaults key as it is. The defaults key lies outside Software\\Policies, so a value stored earlier stays there after the policy is set to Not Configured or its template is removed (it is tattooed): set the policy to Disabled to delete it.")
    endif()

    tolvane_xml_escape("${explain}" explain)

    string(APPEND strings "      <string id=\"${name}\">${display} (${name})</string>
      <string id=\"${name}_Explain\">${explain}</string>
")

    set(policy "    <policy name=\"${name}\" class=\"Machine\" displayName=\"$(string.${name})\" explainText=\"$(string.${name}_Explain)\"")
    if(kind STREQUAL "FLAG_VALUE")
        string(APPEND policy " key=\"${DEFAULTS_KEY}\" valueName=\"${name}\">")
    else()
        string(APPEND policy " presentation=\"$(presentation.${name})\" key=\"${DEFAULTS_KEY}\">")
    endif()
    string(APPEND policy "
      <parentCategory ref=\"${category_${kind}}\"/>
      <supportedOn ref=\"SUPPORTED_Tolvane_1_0\"/>
")
    if(kind STREQUAL "FLAG_VALUE")
        string(APPEND policy "      <enabledValue>
        <decimal value=\"1\"/>
      </enabledValue>
      <disabledValue>
        <decimal value=\"0\"/>
      </disabledValue>
")
    else()
        if(kind STREQUAL "NUMBER_VALUE")
            set(element "<decimal id=\"${name}\" valueName=\"${name}\" minValue=\"0\" maxValue=\"${DWORD_MAX}\"/>")
            set(control "<decimalTextBox refId=\"${name}\" defaultValue=\"${default}\">${display}:</decimalTextBox>")
        elseif(kind STREQUAL "STRING_VALUE")
            set(max_length "")
            if(name IN_LIST LONG_TEXT_VALUES)
                set(max_length " maxLength=\"${LONG_TEXT_MAX}\"")
            endif()
            set(element "<text id=\"${name}\" valueName=\"${name}\"${max_length}/>")
            set(control "<textBox refId=\"${name}\">
          <label>${display}:</label>
        </textBox>")
        else()
            set(element "<multiText id=\"${name}\" valueName=\"${name}\" maxLength=\"${LONG_TEXT_MAX}\"/>")
            set(control "<multiTextBox refId=\"${name}\">${display}, one a line:</multiTextBox>")
        endif()
        string(APPEND policy "      <elements>
        ${element}
      </elements>
")
        string(APPEND presentations "      <presentation id=\"${name}\">
        ${control}
      </presentation>
")
    endif()
    string(APPEND policy "    </policy>
")
    string(APPEND admx "${policy}")
endforeach()
# ---- The session agent's policies ---------------------------------------------

set(AGENT_KEY [[Software\Policies\Tolvane\Agent]])
set(DEVICE_TABLE_KEY [[Software\Policies\Tolvane\Agent\ClientHardwareIds]])
set(SWEEP_DEFAULT 300)
set(SWEEP_MIN 60)
set(SWEEP_MAX 86400)

set(explain "The hardware id of each client device, by the device's name, for the session agent (tolvane-agent) to write as ClientHardwareId into the record of a session whose client is that device. Windows reports no hardware id of a Remote Desktop client (WTSClientHardwareId is reserved and always 0): without this table a session's record gets no ClientHardwareId from the agent, and applications read the machine-wide default.\n\nEach entry: the value name is the client's device name as the session reports it (its NetBIOS name, WTSClientName), compared without case; the value is the hardware id, a number from 1 to 4294967295 in decimal (4242) or in hexadecimal after 0x (0x1092). An entry that is not such a number is left out, and the agent reports it once in the event log and in tolvane-agent status; the other entries still apply. A client whose device name has no entry gets no ClientHardwareId from the agent. A non-zero hardware id that the client itself reports is written instead of the table's.\n\nThe agent reads the table at every refresh of a session, so a changed table applies from the next logon, reconnect or sweep.\n\nEnabled: replaces the entries of HKEY_LOCAL_MACHINE\\${DEVICE_TABLE_KEY} with the list entered.\n\nDisabled: deletes the entries, so that no session gets a hardware id from the table.\n\nNot Configured: deletes the entries, as Disabled does.")
tolvane_xml_escape("${explain}" explain)
string(APPEND strings "      <string id=\"ClientHardwareIds\">Hardware ids of client devices (ClientHardwareIds)</string>
      <string id=\"ClientHardwareIds_Explain\">${explain}</string>
")
string(APPEND admx "    <policy name=\"ClientHardwareIds\" class=\"Machine\" displayName=\"$(string.ClientHardwareIds)\" explainText=\"$(string.ClientHardwareIds_Explain)\" presentation=\"$(presentation.ClientHardwareIds)\" key=\"${AGENT_KEY}\">
      <parentCategory ref=\"Agent\"/>
      <supportedOn ref=\"SUPPORTED_Tolvane_1_0\"/>
      <elements>
        <list id=\"ClientHardwareIds\" key=\"${DEVICE_TABLE_KEY}\" explicitValue=\"true\"/>
      </elements>
    </policy>
")
string(APPEND presentations "      <presentation id=\"ClientHardwareIds\">
        <listBox refId=\"ClientHardwareIds\">Device name and hardware id of each client:</listBox>
      </presentation>
")

set(explain "How often the session agent (tolvane-agent) sweeps the host's sessions: it lists them and reconciles the session records with them as at the service's start, so that a session that ended without a logoff loses the agent's values.\n\nThe interval is in seconds, from ${SWEEP_MIN} to ${SWEEP_MAX} (a day); a value stored outside that range by other means counts as the nearest end of it, and 0 as the default. Each sweep comes up to a tenth of the interval earlier or later, so that hosts started together do not sweep together. The agent reads the interval before it schedules each sweep.\n\nDefault, when the policy sets no interval: ${SWEEP_DEFAULT} seconds (5 minutes).\n\nEnabled: stores the interval entered as SweepIntervalSeconds (REG_DWORD) in HKEY_LOCAL_MACHINE\\${AGENT_KEY}.\n\nDisabled: deletes SweepIntervalSeconds, so that the default applies.\n\nNot Configured: deletes SweepIntervalSeconds, as Disabled does.")
tolvane_xml_escape("${explain}" explain)
string(APPEND strings "      <string id=\"SweepIntervalSeconds\">Sweep interval of the session agent (SweepIntervalSeconds)</string>
      <string id=\"SweepIntervalSeconds_Explain\">${explain}</string>
")
string(APPEND admx "    <policy name=\"SweepIntervalSeconds\" class=\"Machine\" displayName=\"$(string.SweepIntervalSeconds)\" explainText=\"$(string.SweepIntervalSeconds_Explain)\" presentation=\"$(presentation.SweepIntervalSeconds)\" key=\"${AGENT_KEY}\">
      <parentCategory ref=\"Agent\"/>
      <supportedOn ref=\"SUPPORTED_Tolvane_1_0\"/>
      <elements>
        <decimal id=\"SweepIntervalSeconds\" valueName=\"SweepIntervalSeconds\" minValue=\"${SWEEP_MIN}\" maxValue=\"${SWEEP_MAX}\"/>
      </elements>
    </policy>
")
string(APPEND presentations "      <presentation id=\"SweepIntervalSeconds\">
        <decimalTextBox refId=\"SweepIntervalSeconds\" defaultValue=\"${SWEEP_DEFAULT}\" spinStep=\"60\">Seconds between sweeps:</decimalTextBox>
      </presentation>
")

string(APPEND admx "  </policies>
</policyDefinitions>
")

set(adml "<?xml version=\"1.0\" encoding=\"utf-8\"?>
${generated_note}
<policyDefinitionResources ${xsd_xsi} revision=\"${REVISION}\" schemaVersion=\"1.0\" xmlns=\"${namespace}\">
  <displayName>Tolvane session defaults</displayName>
  <description>Machine-wide defaults of the values of a session's record, read by every session whose own record lacks them.</description>
  <resources>
    <stringTable>
${strings}    </stringTable>
    <presentationTable>
${presentations}    </presentationTable>
  </resources>
</policyDefinitionResources>
")

file(WRITE "${OUTPUT_DIR}/tolvane.admx" "${admx}")
file(WRITE "${OUTPUT_DIR}/en-US/tolvane.adml" "${adml}")
