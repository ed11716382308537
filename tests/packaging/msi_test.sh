#!/bin/sh
# Test of the Windows Installer package under Wine, whose msiexec is a real
# Windows Installer, in a prefix of its own:
#
#   msi_test.sh BUILD_DIR WORK_DIR
#
# Builds the package of BUILD_DIR (target msi) twice, the second a rebuild of
# the same version with a product code of its own, and one of the next patch
# version with the Programs and Features contact and links set (a build of
# the same sources in WORK_DIR/next). Reads back the tables of each package:
# file versions as in the files' version resources and no hashes for them,
# every component of its folder's bitness, the PATH entry, the upgrade rows
# and the Programs and Features properties. Then, in a fresh prefix:
#   - installs the first with its default features only (Module: the module,
#     sessinfo and the template), no SDK, the install folder on PATH;
#   - adds the SDK from the command line: its symbols are those of the
#     installed DLLs; builds a program against the installed SDK alone;
#   - runs the example client, sessinfo and that program against the
#     installed DLLs;
#   - installs the rebuild over it: one product afterwards, the rebuild's,
#     with its files;
#   - installs the next version over that with every feature: one product,
#     its files, its Programs and Features contact and links;
#   - tries the first package over it, which must refuse;
#   - removes it by product code: every file gone, the PATH entry too, the
#     session records still there;
#   - puts a newer tolvane.dll into the system folder and installs the first
#     package: the newer DLL stays, and stays after the removal;
#   - installs the first package and adds the session agent with
#     ADDLOCAL=Agent: the service runs and its event source is registered,
#     sc shows its configuration; removes it as an upgrade does
#     (UPGRADINGPRODUCTCODE set): the agent's values stay; installs it again
#     and removes the package: the service is gone (sc query fails), the
#     session records stay, the agent's values are gone and an operator's
#     stay;
#   - installs the agent alone (ADDLOCAL=Agent) on the clean prefix: no
#     module, sessinfo or template; removes it.
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/test_helpers.sh"
need_args 2 "BUILD_DIR WORK_DIR" "$@"
build=$(cd "$1" && pwd)
. "$here/../support/build_tree.sh"
# The 64-bit package also carries the 32-bit DLL.
case $arch in
    x64) arches="x64 x86" ;;
    *) arches=x86 ;;
esac

step() { echo "---- $*"; }

start_checks "$2"

# ---- The packages -------------------------------------------------------------

step "package $version, a rebuild of it and the next patch version"
package=$build/tolvane-$version-$arch.msi
first_package=$work/first-tolvane-$version-$arch.msi
cmake --build "$build" --target msi >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
cp "$package" "$first_package"
cmake --build "$build" --target msi >>"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
rebuild_package=$package
major_minor=${version%.*}
patch=${version##*.}
next_version=$major_minor.$((patch + 1))
contact="Tolvane support desk"
help_url="https://support.example.org/tolvane"
about_url="https://www.example.org/tolvane"
cmake -S "$source_dir" -B "$work/next" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE="$config" -DTOLVANE_VERSION="$next_version" \
    -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_EXAMPLES=OFF -DTOLVANE_BUILD_BENCH=OFF \
    "-DTOLVANE_CONTACT=$contact" "-DTOLVANE_HELP_URL=$help_url" "-DTOLVANE_ABOUT_URL=$about_url" \
    >"$work/next.log" 2>&1 &&
cmake --build "$work/next" --target msi >>"$work/next.log" 2>&1 || { cat "$work/next.log"; exit 1; }
next_package=$work/next/tolvane-$next_version-$arch.msi
stage=$build/packaging/stage
next_stage=$work/next/packaging/stage

table() { msiinfo export "$1" "$2" | tail -n +4 | tr -d '\r'; }
property() { table "$1" Property | awk -F'\t' -v name="$2" '$1 == name { print $2 }'; }
first_code=$(property "$first_package" ProductCode)
rebuild_code=$(property "$rebuild_package" ProductCode)
next_code=$(property "$next_package" ProductCode)
echo "product codes: $version $first_code, rebuild $rebuild_code, $next_version $next_code"
[ "$first_code" != "$rebuild_code" ] || fail "the rebuild has the first package's product code"

# check_tables PACKAGE STAGE VERSION LINKS: the tables of PACKAGE, built from
# STAGE at VERSION; LINKS yes when the build set the contact and links.
check_tables() {
    pkg=$1 pkg_stage=$2 pkg_version=$3 links=$4
    name=$(basename "$pkg")
    step "tables of $name"
    {
        # Every program and DLL staged carries the build's version resource.
        for f in $(find "$pkg_stage" "$pkg_stage-x86" \( -name '*.dll' -o -name '*.exe' \) 2>/dev/null); do
            resource=$(exiftool -n -T -FileVersionNumber -LanguageCode "$f" | tr '\t' ' ')
            [ "$resource" = "$pkg_version.0 0409" ] ||
                echo "FAIL: $f: version resource '$resource', expected '$pkg_version.0 0409'"
        done
        # A program or DLL has that version and language in the File table and
        # no hash; every other file a hash and no version.
        { table "$pkg" MsiFileHash | sed 's/^/H\t/'; table "$pkg" File | sed 's/^/F\t/'; } |
            awk -F'\t' -v pkg="$name" -v version="$pkg_version.0" '
                $1 == "H" { hashed[$2] = 1; next }
                {
                    key = $2; file = $4; sub(/^[^|]*\|/, "", file)
                    if (file ~ /\.(dll|exe)$/) {
                        if ($6 != version || $7 != "1033")
                            printf "FAIL: %s: %s (%s) has version \"%s\" language \"%s\", not %s and 1033\n",
                                   pkg, file, key, $6, $7, version
                        if (key in hashed)
                            printf "FAIL: %s: the versioned %s (%s) has a MsiFileHash row\n", pkg, file, key
                        versioned++
                    } else {
                        if ($6 != "")
                            printf "FAIL: %s: the unversioned %s has version \"%s\"\n", pkg, file, $6
                        if (!(key in hashed))
                            printf "FAIL: %s: the unversioned %s has no MsiFileHash row\n", pkg, file
                    }
                }
                END { if (versioned < 2) printf "FAIL: %s: %d versioned files\n", pkg, versioned }'
        # A component is 64-bit exactly when its folder is: in the 64-bit
        # package all but those under the 32-bit system and program folders.
        { table "$pkg" Directory | sed 's/^/D\t/'; table "$pkg" Component | sed 's/^/C\t/'; } |
            awk -F'\t' -v pkg="$name" -v arch="$arch" '
                $1 == "D" { parent[$2] = $3; next }
                { directory[$2] = $4; attributes[$2] = $5 }
                END {
                    for (c in directory) {
                        root = directory[c]
                        while (parent[root] != "TARGETDIR" && parent[root] != "") root = parent[root]
                        want = (arch == "x64" && root != "SystemFolder" && root != "ProgramFilesFolder") ? 64 : 32
                        have = int(attributes[c] / 256) % 2 ? 64 : 32
                        if (want != have)
                            printf "FAIL: %s: component %s under %s is %d-bit\n", pkg, c, root, have
                    }
                }'
        # The install folder goes on the system PATH with sessinfo, and off it
        # again when sessinfo is removed.
        sessinfo_component=$(table "$pkg" File | awk -F'\t' '$3 ~ /sessinfo\.exe$/ { print $2 }')
        environment=$(table "$pkg" Environment)
        expected=$(printf 'PATH\t=-*PATH\t[~];[INSTALLDIR]\t%s' "$sessinfo_component")
        [ "$environment" = "$expected" ] ||
            echo "FAIL: $name: Environment table '$environment', expected '$expected'"
        for action in WriteEnvironmentStrings RemoveEnvironmentStrings SetARPINSTALLLOCATION; do
            table "$pkg" InstallExecuteSequence | cut -f1 | grep -qx "$action" ||
                echo "FAIL: $name: $action is not in InstallExecuteSequence"
        done
        # The tree: Main, which cannot be left out, above Module (installed
        # by default), the SDK and the agent (only when asked for); the
        # others can be left out.
        table "$pkg" Feature | awk -F'\t' -v pkg="$name" '
            $1 == "Main" { main = 1; if ($2 != "" || int($8 / 16) % 2 != 1) printf "FAIL: %s: Main has parent \"%s\", attributes %s\n", pkg, $2, $8; next }
            $1 == "Module" || $1 == "SDK" || $1 == "Agent" {
                seen[$1] = 1
                if ($2 != "Main") printf "FAIL: %s: %s is below \"%s\", not Main\n", pkg, $1, $2
                if (int($8 / 16) % 2 != 0) printf "FAIL: %s: %s cannot be set absent\n", pkg, $1
                if (($6 == 1) != ($1 == "Module")) printf "FAIL: %s: %s has level %s\n", pkg, $1, $6
                next
            }
            { printf "FAIL: %s: a feature %s\n", pkg, $1 }
            END { if (!main || !seen["Module"] || !seen["SDK"] || !seen["Agent"]) printf "FAIL: %s: features missing\n", pkg }'
        # The agent's service: delayed automatic start, an unrestricted SID,
        # SeChangeNotifyPrivilege alone; restarts after failures, reset after
        # a day; the configuration applied by MsiConfigureServices.
        agent_component=$(table "$pkg" File | awk -F'\t' '$3 ~ /tolvane-agent\.exe$/ { print $2 }')
        agent_file=$(table "$pkg" File | awk -F'\t' '$3 ~ /tolvane-agent\.exe$/ { print $1 }')
        config=$(table "$pkg" MsiServiceConfig | sort)
        expected=$(printf '%s\n' \
            "TolvaneAgentDelayedStart	TolvaneAgent	1	3	1	$agent_component" \
            "TolvaneAgentPrivileges	TolvaneAgent	1	6	SeChangeNotifyPrivilege	$agent_component" \
            "TolvaneAgentSidType	TolvaneAgent	1	5	1	$agent_component")
        [ "$config" = "$expected" ] ||
            echo "FAIL: $name: MsiServiceConfig holds '$config', expected '$expected'"
        failure_actions=$(table "$pkg" MsiServiceConfigFailureActions)
        expected="TolvaneAgentRecovery	TolvaneAgent	1	86400			1[~]1[~]1	60000[~]60000[~]300000	$agent_component"
        [ "$failure_actions" = "$expected" ] ||
            echo "FAIL: $name: MsiServiceConfigFailureActions holds '$failure_actions', expected '$expected'"
        table "$pkg" InstallExecuteSequence | cut -f1 | grep -qx MsiConfigureServices ||
            echo "FAIL: $name: MsiConfigureServices is not in InstallExecuteSequence"
        # The removal of the product, not an upgrade, withdraws the agent's
        # values: deferred, as LocalSystem, checked, before the files go.
        action=$(table "$pkg" CustomAction | awk -F'\t' '$1 == "TolvaneAgentWithdraw"')
        [ "$action" = "$(printf 'TolvaneAgentWithdraw\t3090\t%s\twithdraw --all\t' "$agent_file")" ] ||
            echo "FAIL: $name: the withdrawing action is '$action'"
        sequence=$(table "$pkg" InstallExecuteSequence | awk -F'\t' '$1 == "TolvaneAgentWithdraw" { print $2 "|" $3 }')
        [ "$sequence" = "REMOVE=\"ALL\" AND NOT UPGRADINGPRODUCTCODE AND ?$agent_component=3|1950" ] ||
            echo "FAIL: $name: the withdrawing action is sequenced as '$sequence'"
        # The upgrade row takes in the package's own version; the row that
        # finds newer products does not.
        table "$pkg" Upgrade | awk -F'\t' -v pkg="$name" -v version="$pkg_version" '
            $7 == "WIX_UPGRADE_DETECTED" {
                up++
                if ($3 != version || int($5 / 512) % 2 != 1)
                    printf "FAIL: %s: upgrade row up to \"%s\" attributes %s, expected up to and with %s\n",
                           pkg, $3, $5, version
            }
            $7 == "WIX_DOWNGRADE_DETECTED" {
                down++
                if ($2 != version || int($5 / 256) % 2 != 0)
                    printf "FAIL: %s: downgrade row from \"%s\" attributes %s, expected above %s\n",
                           pkg, $2, $5, version
            }
            END { if (up != 1 || down != 1) printf "FAIL: %s: %d upgrade and %d downgrade rows\n", pkg, up, down }'
        # Programs and Features: the install location always, the contact and
        # links only when the build names them.
        action=$(table "$pkg" CustomAction | awk -F'\t' '$1 == "SetARPINSTALLLOCATION"')
        [ "$action" = "$(printf 'SetARPINSTALLLOCATION\t51\tARPINSTALLLOCATION\t[INSTALLDIR]\t')" ] ||
            echo "FAIL: $name: the action that sets ARPINSTALLLOCATION is '$action'"
        for pair in "ARPCONTACT=$contact" "ARPHELPLINK=$help_url" "ARPURLINFOABOUT=$about_url"; do
            prop=${pair%%=*}
            value=$(property "$pkg" "$prop")
            if [ "$links" = yes ]; then
                [ "$value" = "${pair#*=}" ] || echo "FAIL: $name: $prop is '$value', expected '${pair#*=}'"
            else
                [ -z "$value" ] || echo "FAIL: $name: $prop is '$value' though the build left it unset"
            fi
        done
    } >"$work/tables.out" 2>&1
    count_failures "$work/tables.out"
}
check_tables "$first_package" "$stage" "$version" no
check_tables "$rebuild_package" "$stage" "$version" no
check_tables "$next_package" "$next_stage" "$next_version" yes

# ---- Wine ---------------------------------------------------------------------

# A fresh prefix of the package's architecture, its own server.
if [ "$arch" = x64 ]; then
    bits=64
    export WINEARCH=win64
else
    bits=32
    export WINEARCH=win32
fi
wine_run() { "$source_dir/cmake/wine-run.sh" "$bits" "$work/prefix" "$@"; }
eval "$(wine_run --env)"
step "a fresh $WINEARCH prefix"
wine_run --serve
trap 'wine_run --stop' EXIT
drive_c=$WINEPREFIX/drive_c
install_dir='C:\Program Files\Tolvane\'

# The files every install holds, relative to drive_c, each with its feature
# and the staged file it must equal (this package's or, for the 32-bit half,
# the x86 stage).
expected_files() {
    stage_dir=$1
    echo "Module windows/system32/tolvane.dll $stage_dir/bin/tolvane.dll"
    if [ "$arch" = x64 ]; then
        echo "Module windows/syswow64/tolvane.dll $stage_dir-x86/bin/tolvane.dll"
    fi
    if [ -f "$stage_dir/bin/sessinfo.exe" ]; then
        echo "Module Program?Files/Tolvane/sessinfo.exe $stage_dir/bin/sessinfo.exe"
        echo "Module Program?Files/Tolvane/sessinfo.html $stage_dir/bin/sessinfo.html"
    fi
    if [ -f "$stage_dir/bin/tolvane-agent.exe" ]; then
        echo "Agent Program?Files/Tolvane/tolvane-agent.exe $stage_dir/bin/tolvane-agent.exe"
    fi
    echo "Module windows/PolicyDefinitions/tolvane.admx $stage_dir/share/tolvane/policy/tolvane.admx"
    echo "Module windows/PolicyDefinitions/en-US/tolvane.adml $stage_dir/share/tolvane/policy/en-US/tolvane.adml"
    echo "SDK Program?Files/Tolvane/sdk/include/tolvane/tolvane.h $stage_dir/include/tolvane/tolvane.h"
    for a in $arches; do
        a_stage=$stage_dir
        [ "$a" = x86 ] && [ "$arch" = x64 ] && a_stage=$stage_dir-x86
        for f in tolvane.lib libtolvane.dll.a tolvane.def; do
            echo "SDK Program?Files/Tolvane/sdk/lib/$a/$f $a_stage/lib/$f"
        done
        echo "SDK Program?Files/Tolvane/sdk/symbols/$a/tolvane.dll.debug $a_stage/bin/tolvane.dll.debug"
    done
}

# check_files STAGE PRESENT [ABSENT [EXCEPT]]: the files of the features
# PRESENT ("Module", "Module SDK" or "") there with the staged bytes, those of
# the features ABSENT not there, the others not looked at. EXCEPT: a path
# not checked.
check_files() {
    expected_files "$1" | while read -r feature path staged; do
        path=$(echo "$path" | tr '?' ' ')
        [ "$path" = "${4:-}" ] && continue
        case " $2 " in
            *" $feature "*)
                if [ ! -f "$drive_c/$path" ]; then
                    echo "FAIL: $path is not installed"
                elif ! cmp -s "$drive_c/$path" "$staged"; then
                    echo "FAIL: $path is not the packaged file $staged"
                fi
                continue ;;
        esac
        case " ${3:-} " in
            *" $feature "*)
                [ ! -e "$drive_c/$path" ] || echo "FAIL: $path is there, though its feature $feature is not installed" ;;
        esac
    done >"$work/check.out"
    count_failures "$work/check.out"
}

# check_symbols: each installed DLL and the SDK's symbols of its architecture
# belong together: the same CodeView signature (build id), and the DLL's
# debug link names the symbols file by name and checksum.
check_symbols() {
    for half in $arches; do
        if [ "$half" = x64 ]; then
            dll="$drive_c/windows/system32/tolvane.dll" tools=x86_64-w64-mingw32
        elif [ "$arch" = x64 ]; then
            dll="$drive_c/windows/syswow64/tolvane.dll" tools=i686-w64-mingw32
        else
            dll="$drive_c/windows/system32/tolvane.dll" tools=i686-w64-mingw32
        fi
        symbols="$drive_c/Program Files/Tolvane/sdk/symbols/$half/tolvane.dll.debug"
        signature() { "$tools-objdump" -p "$1" | sed -n 's/.*(format RSDS signature \([0-9a-f]*\) age \([0-9]*\).*/\1 \2/p'; }
        dll_signature=$(signature "$dll")
        symbols_signature=$(signature "$symbols")
        echo "$half: DLL signature '$dll_signature', symbols '$symbols_signature'"
        [ -n "$dll_signature" ] && [ "$dll_signature" = "$symbols_signature" ] ||
            fail "$half: the DLL's CodeView signature '$dll_signature' is not its symbols' '$symbols_signature'"
        "$tools-objcopy" --dump-section .gnu_debuglink="$work/debuglink" "$dll" "$work/debuglink.dll"
        link_name=$(tr -d '\000' <"$work/debuglink" | head -c 17)
        link_crc=$(tail -c 4 "$work/debuglink" | od -An -tx4 | tr -d ' ')
        symbols_crc=$(gzip -c "$symbols" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' ')
        [ "$link_name" = tolvane.dll.debug ] && [ "$link_crc" = "$symbols_crc" ] ||
            fail "$half: the DLL's debug link ($link_name, $link_crc) does not name its symbols ($symbols_crc)"
    done
}

# The installed products named Tolvane: product code, name and version.
installed_products() {
    "$loader" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        tr -d '\r' | awk '
            /^HKEY_/ { n = split($0, parts, /\\/); code = parts[n]; name = ""; version = "" }
            $1 == "DisplayName" { name = $3 }
            $1 == "DisplayVersion" { version = $3 }
            name == "Tolvane" && version != "" { print code " " name " " version; name = "" }'
}
check_products() {
    products=$(installed_products)
    [ "$products" = "$1" ] || fail "$2: installed products '$products', expected '$1'"
}
# reg_value KEY NAME: the data of one registry value, or nothing.
reg_value() {
    "$loader" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
arp_value() { reg_value "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" "$2"; }
system_path() { reg_value 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' PATH; }
check_path() {
    path=$(system_path)
    case "$path;" in
        *"$install_dir;"*) on_path=yes ;;
        *) on_path=no ;;
    esac
    [ "$on_path" = "$1" ] || fail "$2: the install folder on the system PATH: $on_path ($path)"
}

# service_state: RUNNING, STOPPED, ... of TolvaneAgent, waiting up to 30 s
# for it to reach the state given; "gone" when sc knows no such service.
service_state() {
    waited=0
    while :; do
        if "$loader" sc query TolvaneAgent >"$work/sc.out" 2>&1 </dev/null; then
            state=$(tr -d '\r' <"$work/sc.out" | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p')
        else
            state=gone
        fi
        [ "$state" = "$1" ] || [ "$waited" -ge 30 ] && break
        waited=$((waited + 1))
        sleep 1
    done
    echo "$state"
}
event_source='HKLM\System\CurrentControlSet\Services\EventLog\Application\TolvaneAgent'

msiexec() {
    echo "msiexec $*" >>"$work/msiexec.log"
    "$loader" msiexec "$@" >>"$work/msiexec.log" 2>&1 </dev/null
}

step "install $version silently with its default features"
msiexec /i "$first_package" /qn || fail "msiexec /i $first_package exited $?"
check_files "$stage" Module "SDK Agent"
[ "$(service_state gone)" = gone ] || fail "the default install put the service TolvaneAgent in"
check_products "$first_code Tolvane $version" "after the install"
location=$(arp_value "$first_code" InstallLocation)
[ "$location" = "$install_dir" ] || fail "InstallLocation is '$location', expected '$install_dir'"
for value in Contact HelpLink URLInfoAbout; do
    [ -z "$(arp_value "$first_code" $value)" ] || fail "$value is set though the build left it out"
done
check_path yes "after the install"
printf "system PATH after the install: %s\n" "$(system_path)"
# A console started now finds sessinfo by name.
if [ -f "$stage/bin/sessinfo.exe" ]; then
    "$loader" cmd /c "sessinfo --help" >"$work/path.out" 2>&1 </dev/null ||
        fail "cmd /c \"sessinfo --help\" exited $?: $(tr -d '\r' <"$work/path.out" | head -3)"
fi

step "add the SDK from the command line"
msiexec /i "$first_package" /qn ADDLOCAL=SDK || fail "msiexec /i $first_package ADDLOCAL=SDK exited $?"
check_files "$stage" "Module SDK"
check_products "$first_code Tolvane $version" "after adding the SDK"
check_symbols

step "the example client, sessinfo and a program built against the SDK, on the installed DLLs"
# The Wine session is 1; the programs run from a folder without a DLL of
# their own, so the system folders' copies answer.
key='HKLM\Software\Velmora\Orn\Session\1\Connection'
"$loader" reg add "$key" /v ClientHardwareId /t REG_DWORD /d 4660 /f /reg:64 >/dev/null 2>&1
sdk="$drive_c/Program Files/Tolvane/sdk"
mkdir -p "$work/run64" "$work/run32"
clients=""
if [ "$arch" = x64 ]; then
    cp "$build/bin/print_serial.exe" "$work/run64/"
    cp "$build/packaging/x86/bin/print_serial.exe" "$work/run32/"
    x86_64-w64-mingw32-gcc -Wall -Werror -I"$sdk/include" "$here/sdk_consumer.c" \
        -L"$sdk/lib/x64" -ltolvane -o "$work/run64/sdk_consumer.exe" ||
        fail "the 64-bit SDK consumer did not build against the installed SDK"
    clients="$work/run64/print_serial.exe 64 $work/run64/sdk_consumer.exe 64"
else
    cp "$build/bin/print_serial.exe" "$work/run32/"
fi
i686-w64-mingw32-gcc -Wall -Werror -I"$sdk/include" "$here/sdk_consumer.c" \
    -L"$sdk/lib/x86" -ltolvane -o "$work/run32/sdk_consumer.exe" ||
    fail "the 32-bit SDK consumer did not build against the installed SDK"
clients="$clients $work/run32/print_serial.exe 32 $work/run32/sdk_consumer.exe 32"
set -- $clients
while [ $# -ge 2 ]; do
    client=$1 client_bits=$2
    shift 2
    [ -f "$client" ] || continue
    output=$(cd "$(dirname "$client")" &&
             "$source_dir/cmake/wine-run.sh" "$client_bits" "$WINEPREFIX" "$(basename "$client")" 2>&1 |
             tr -d '\r') || true
    echo "$client: $output"
    case $output in
        *"Client hardware id: 4660 "* | *"serial number 4660, Tolvane_GetSerialNumber2 0, last error 50"*) ;;
        *) fail "$client did not read the stored id through the installed tolvane.dll" ;;
    esac
done
sessinfo="$drive_c/Program Files/Tolvane/sessinfo.exe"
if [ -f "$stage/bin/sessinfo.exe" ]; then
    "$loader" "$sessinfo" show 1 >"$work/sessinfo.out" 2>&1 || fail "sessinfo.exe show 1 exited $?"
    line=$(tr -d '\r' <"$work/sessinfo.out" | grep '^ClientHardwareId ' || true)
    echo "sessinfo.exe show 1: $line"
    case $line in
        *4660*) ;;
        *) fail "the installed sessinfo.exe did not show the stored id" ;;
    esac
fi

# The package asks for the installed features to be carried over to the new
# product (MigrateFeatures in its upgrade row); Wine's msiexec installs the
# default features instead, so the SDK is not looked at here, and the next
# step names the features.
step "install the rebuild of $version over it"
msiexec /i "$rebuild_package" /qn || fail "msiexec /i $rebuild_package exited $?"
check_files "$stage" Module
check_products "$rebuild_code Tolvane $version" "after the rebuild"
[ -e "$drive_c/Program Files/Tolvane/sdk" ] && sdk_state=kept || sdk_state="not kept"
echo "the SDK after the rebuild's install without ADDLOCAL: $sdk_state"

step "install $next_version over it with every feature"
msiexec /i "$next_package" /qn ADDLOCAL=ALL || fail "msiexec /i $next_package exited $?"
check_files "$next_stage" "Module SDK Agent"
check_products "$next_code Tolvane $next_version" "after the upgrade"
state=$(service_state RUNNING)
[ "$state" = RUNNING ] || fail "the service after the install of every feature is $state, not RUNNING"
check_symbols
for pair in "Contact=$contact" "HelpLink=$help_url" "URLInfoAbout=$about_url" "InstallLocation=$install_dir"; do
    value=$(arp_value "$next_code" "${pair%%=*}")
    [ "$value" = "${pair#*=}" ] || fail "${pair%%=*} of $next_version is '$value', expected '${pair#*=}'"
done
check_path yes "after the upgrade"

step "an older package refuses to install over it"
status=0
msiexec /i "$first_package" /qn || status=$?
echo "msiexec /i of $version over $next_version exited $status"
[ "$status" -ne 0 ] || fail "the $version package installed over $next_version"
check_files "$next_stage" "Module SDK"
check_products "$next_code Tolvane $next_version" "after the refused downgrade"

step "remove it silently by its product code"
msiexec /x "$next_code" /qn || fail "msiexec /x $next_code exited $?"
check_files "$next_stage" "" "Module SDK Agent"
[ "$(service_state gone)" = gone ] || fail "the removal left the service TolvaneAgent"
check_products "" "after the removal"
check_path no "after the removal"
printf "system PATH after the removal: %s\n" "$(system_path)"
"$loader" reg query "$key" /v ClientHardwareId /reg:64 >/dev/null 2>&1 ||
    fail "the removal took the session record's value"

step "a newer tolvane.dll in the system folder before the install"
system_dll=$drive_c/windows/system32/tolvane.dll
cp "$next_stage/bin/tolvane.dll" "$system_dll"
msiexec /i "$first_package" /qn || fail "msiexec /i $first_package exited $?"
cmp -s "$system_dll" "$next_stage/bin/tolvane.dll" ||
    fail "the install replaced the newer $next_version tolvane.dll in system32 with its $version one"
check_files "$stage" Module SDK windows/system32/tolvane.dll
msiexec /x "$first_code" /qn || fail "msiexec /x $first_code exited $?"
if [ ! -f "$system_dll" ]; then
    fail "the removal deleted the newer tolvane.dll it had not installed"
elif ! cmp -s "$system_dll" "$next_stage/bin/tolvane.dll"; then
    fail "system32 holds another tolvane.dll after the removal"
fi
check_products "" "after the removal"

# install_with_agent WHEN: the first package with its default features, then
# the agent added to it (ADDLOCAL=Agent); the service must then run.
install_with_agent() {
    msiexec /i "$first_package" /qn || fail "msiexec /i $first_package exited $?"
    msiexec /i "$first_package" /qn ADDLOCAL=Agent || fail "msiexec /i $first_package ADDLOCAL=Agent exited $?"
    state=$(service_state RUNNING)
    [ "$state" = RUNNING ] || fail "the service $1 is $state, not RUNNING"
}

if [ -f "$stage/bin/tolvane-agent.exe" ]; then
    step "add the session agent to an install, then remove the package"
    rm -f "$system_dll"  # the newer DLL the step before put there
    install_with_agent "after ADDLOCAL=Agent"
    echo "TolvaneAgent after ADDLOCAL=Agent: $state"
    check_files "$stage" "Module Agent" SDK
    tr -d '\r' <"$work/sc.out" | grep -q 'WIN32_OWN_PROCESS' ||
        fail "the service is not a process of its own: $(tr -d '\r' <"$work/sc.out")"
    service_key='HKLM\System\CurrentControlSet\Services\TolvaneAgent'
    start=$(reg_value "$service_key" Start)
    account=$(reg_value "$service_key" ObjectName)
    image=$(reg_value "$service_key" ImagePath)
    printf 'TolvaneAgent: Start %s, ObjectName %s, ImagePath %s\n' "$start" "$account" "$image"
    [ "$start" = 0x2 ] || fail "the service's start type is '$start', not automatic (0x2)"
    [ "$account" = LocalSystem ] || fail "the service runs as '$account', not LocalSystem"
    case $image in
        *'Program Files\Tolvane\tolvane-agent.exe'*service) ;;
        *) fail "the service's image path is '$image'" ;;
    esac
    message_file=$(reg_value "$event_source" EventMessageFile)
    [ "$message_file" = "${install_dir}tolvane-agent.exe" ] ||
        fail "the event source's message file is '$message_file'"
    # What the service configuration rows gave the service, as Wine's sc
    # shows it (printed: Wine's sc may show less than Windows' does).
    "$loader" sc qc TolvaneAgent >"$work/sc-qc.out" 2>&1 </dev/null || true
    "$loader" sc qfailure TolvaneAgent >"$work/sc-qfailure.out" 2>&1 </dev/null || true
    printf 'sc qc TolvaneAgent:\n%s\nsc qfailure TolvaneAgent:\n%s\n' \
        "$(tr -d '\r' <"$work/sc-qc.out")" "$(tr -d '\r' <"$work/sc-qfailure.out")"
    delayed=$(reg_value "$service_key" DelayedAutostart)
    sid_type=$(reg_value "$service_key" ServiceSidType)
    privileges=$(reg_value "$service_key" RequiredPrivileges)
    printf 'TolvaneAgent: DelayedAutostart %s, ServiceSidType %s, RequiredPrivileges %s\n' \
        "${delayed:-(none)}" "${sid_type:-(none)}" "${privileges:-(none)}"
    grep -q 'RESET_PERIOD.*86400' "$work/sc-qfailure.out" ||
        echo "not checked: Wine's sc qfailure shows no reset period of 86400 for TolvaneAgent"
    # The agent's value of session 1 and an operator's: the removal (which
    # runs `tolvane-agent.exe withdraw --all`) takes back the first and keeps
    # the second.
    agent_exe="$drive_c/Program Files/Tolvane/tolvane-agent.exe"
    "$loader" "$agent_exe" sync 1 >"$work/withdraw-sync.out" 2>&1 </dev/null ||
        fail "tolvane-agent.exe sync 1 exited $?: $(tr -d '\r' <"$work/withdraw-sync.out")"
    "$loader" "$sessinfo" set SessionGUID '{operator}' --session 1 >/dev/null 2>&1 </dev/null ||
        fail "sessinfo.exe set SessionGUID exited $?"
    agent_user=$(reg_value "$key" UserName)
    [ -n "$agent_user" ] || fail "sync 1 wrote no UserName to check the removal by"
    # The removal that an upgrade runs keeps them: Windows Installer sets
    # UPGRADINGPRODUCTCODE for each product RemoveExistingProducts removes.
    # Wine's RemoveExistingProducts removes the old product with REMOVE=ALL
    # alone (MsiConfigureProductEx, no UPGRADINGPRODUCTCODE), so under Wine
    # an upgrade withdraws them, and its upgrade above is no test of this:
    # that removal is run here with the property as Windows sets it, then
    # the package is put back.
    msiexec /x "$first_code" /qn UPGRADINGPRODUCTCODE="$next_code" ||
        fail "msiexec /x $first_code UPGRADINGPRODUCTCODE=$next_code exited $?"
    [ "$(reg_value "$key" UserName)" = "$agent_user" ] ||
        fail "the removal an upgrade runs took the agent's UserName ('$agent_user' before, '$(reg_value "$key" UserName)' after)"
    check_files "$stage" "" "Module Agent"
    install_with_agent "after the agent's reinstall"
    msiexec /x "$first_code" /qn || fail "msiexec /x $first_code exited $?"
    [ -z "$(reg_value "$key" UserName)" ] || fail "the removal left the agent's UserName"
    [ "$(reg_value "$key" SessionGUID)" = '{operator}' ] || fail "the removal took the operator's SessionGUID"
    state=$(service_state gone)
    [ "$state" = gone ] || fail "the service is $state after the removal"
    printf 'sc query TolvaneAgent after the removal: %s\n' "$(tr -d '\r' <"$work/sc.out" | head -2)"
    [ -z "$(reg_value "$event_source" EventMessageFile)" ] || fail "the removal left the event source"
    check_files "$stage" "" "Module Agent"
    "$loader" reg query "$key" /v ClientHardwareId /reg:64 >/dev/null 2>&1 ||
        fail "the removal of the agent took the session record's value"
    check_products "" "after the removal of the agent"

    step "install the session agent alone on a machine without the product"
    msiexec /i "$first_package" /qn ADDLOCAL=Agent || fail "msiexec /i $first_package ADDLOCAL=Agent exited $?"
    check_files "$stage" Agent "Module SDK"
    state=$(service_state RUNNING)
    echo "TolvaneAgent after ADDLOCAL=Agent alone: $state"
    [ "$state" = RUNNING ] || fail "the service after ADDLOCAL=Agent alone is $state, not RUNNING"
    msiexec /x "$first_code" /qn || fail "msiexec /x $first_code exited $?"
    [ "$(service_state gone)" = gone ] || fail "the removal left the service TolvaneAgent"
    check_files "$stage" "" "Module SDK Agent"
    check_products "" "after the removal of the agent alone"
fi

failures=$(failure_count)
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; logs in $work"
    exit 1
fi
echo "msi: tables, install, feature, rebuild, upgrade, removal and file versioning passed"
