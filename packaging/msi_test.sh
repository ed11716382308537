#!/bin/sh
# Test of the Windows Installer package under Wine, whose msiexec is a real
# Windows Installer, in a prefix of its own:
#
#   msi_test.sh BUILD_DIR WORK_DIR
#
# Builds the package of BUILD_DIR (target msi) and one of the next patch
# version (a build of the same sources in WORK_DIR/next), then, in a fresh
# prefix: installs the first silently with every feature and checks every
# file in its place; runs the example client (64- and 32-bit where both are
# installed) and sessinfo against the installed DLLs; installs the next
# version over it and checks that it replaced the files and left one entry in
# the installed products; uninstalls it and checks that every file is gone
# and the session records are still there.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR WORK_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
work=$2
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
source_dir=$(cache CMAKE_HOME_DIRECTORY)
toolchain=$(cache CMAKE_TOOLCHAIN_FILE)
config=$(cache CMAKE_BUILD_TYPE)
generator=$(cache CMAKE_GENERATOR)
version=$(cache TOLVANE_VERSION)
case $toolchain in
    *x86_64*) arch=x64 ;;
    *) arch=x86 ;;
esac

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
step() { echo "---- $*"; }

rm -rf "$work"
mkdir -p "$work"

step "packages $version and the next patch version"
cmake --build "$build" --target msi >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
major_minor=${version%.*}
patch=${version##*.}
next_version=$major_minor.$((patch + 1))
cmake -S "$source_dir" -B "$work/next" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE="$config" -DTOLVANE_VERSION="$next_version" \
    -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_EXAMPLES=OFF -DTOLVANE_BUILD_BENCH=OFF \
    >"$work/next.log" 2>&1 &&
cmake --build "$work/next" --target msi >>"$work/next.log" 2>&1 || { cat "$work/next.log"; exit 1; }
package=$build/tolvane-$version-$arch.msi
next_package=$work/next/tolvane-$next_version-$arch.msi
stage=$build/packaging/stage
next_stage=$work/next/packaging/stage

# Wine: a fresh prefix of the package's architecture, its own server.
if [ "$arch" = x64 ]; then
    loader=/usr/lib/wine/wine64
    export WINEARCH=win64
else
    loader=/usr/lib/wine/wine
    export WINEARCH=win32
fi
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
step "a fresh $WINEARCH prefix"
"$loader" wineboot -i >"$work/wineboot.log" 2>&1 </dev/null
wineserver -w
wineserver -p >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
"$loader" wineboot >>"$work/wineboot.log" 2>&1 </dev/null
drive_c=$WINEPREFIX/drive_c

# The files every install holds, relative to drive_c, with the staged file
# each must equal (this package's or, for the 32-bit half, the x86 stage).
expected_files() {
    stage_dir=$1
    if [ "$arch" = x64 ]; then
        echo "windows/system32/tolvane.dll $stage_dir/bin/tolvane.dll"
        echo "windows/syswow64/tolvane.dll $stage_dir-x86/bin/tolvane.dll"
        arches="x64 x86"
    else
        echo "windows/system32/tolvane.dll $stage_dir/bin/tolvane.dll"
        arches=x86
    fi
    if [ -f "$stage_dir/bin/sessinfo.exe" ]; then
        echo "Program?Files/Tolvane/sessinfo.exe $stage_dir/bin/sessinfo.exe"
        echo "Program?Files/Tolvane/sessinfo.html $stage_dir/bin/sessinfo.html"
    fi
    echo "windows/PolicyDefinitions/tolvane.admx $stage_dir/share/tolvane/policy/tolvane.admx"
    echo "windows/PolicyDefinitions/en-US/tolvane.adml $stage_dir/share/tolvane/policy/en-US/tolvane.adml"
    (cd "$stage_dir/include" && find . -type f | sed 's|^\./||') | while read -r header; do
        echo "Program?Files/Tolvane/sdk/include/$header $stage_dir/include/$header"
    done
    for a in $arches; do
        a_stage=$stage_dir
        [ "$a" = x86 ] && [ "$arch" = x64 ] && a_stage=$stage_dir-x86
        for f in tolvane.lib libtolvane.dll.a tolvane.def; do
            echo "Program?Files/Tolvane/sdk/lib/$a/$f $a_stage/lib/$f"
        done
        echo "Program?Files/Tolvane/sdk/symbols/$a/tolvane.dll.debug $a_stage/bin/tolvane.dll.debug"
    done
}

# check_files STAGE installed|removed: every file of the package there with
# the staged bytes, or none of them left.
check_files() {
    expected_files "$1" | while read -r path staged; do
        path=$(echo "$path" | tr '?' ' ')
        if [ "$2" = removed ]; then
            [ ! -e "$drive_c/$path" ] || echo "FAIL: $path is still there after the uninstall"
        elif [ ! -f "$drive_c/$path" ]; then
            echo "FAIL: $path is not installed"
        elif ! cmp -s "$drive_c/$path" "$staged"; then
            echo "FAIL: $path is not the packaged file $staged"
        fi
    done >"$work/check.out"
    if [ -s "$work/check.out" ]; then
        cat "$work/check.out"
        failures=$((failures + $(wc -l <"$work/check.out")))
    fi
}

# The entries of the installed products that name the product, with their
# versions.
installed_products() {
    "$loader" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        tr -d '\r' | awk '
            /^HKEY_/ { name = ""; version = "" }
            $1 == "DisplayName" { name = $3 }
            $1 == "DisplayVersion" { version = $3 }
            name == "Tolvane" && version != "" { print name " " version; name = "" }'
}

msiexec() {
    "$loader" msiexec "$@" >>"$work/msiexec.log" 2>&1 </dev/null
}

step "install $version silently"
msiexec /i "$package" /qn ADDLOCAL=ALL || fail "msiexec /i $package exited $?"
check_files "$stage" installed
products=$(installed_products)
[ "$products" = "Tolvane $version" ] || fail "installed products: '$products', expected 'Tolvane $version'"

step "the example client and sessinfo against the installed DLLs"
# The Wine session is 1; the programs run from a folder without a DLL of
# their own, so the system folders' copies answer.
key='HKLM\Software\Velmora\Orn\Session\1\Connection'
"$loader" reg add "$key" /v ClientHardwareId /t REG_DWORD /d 4660 /f /reg:64 >/dev/null 2>&1
mkdir -p "$work/run64" "$work/run32"
clients=""
if [ "$arch" = x64 ]; then
    cp "$build/bin/print_serial.exe" "$work/run64/"
    cp "$build/packaging/x86/bin/print_serial.exe" "$work/run32/"
    clients="$work/run64/print_serial.exe /usr/lib/wine/wine64 $work/run32/print_serial.exe /usr/lib/wine/wine"
else
    cp "$build/bin/print_serial.exe" "$work/run32/"
    clients="$work/run32/print_serial.exe /usr/lib/wine/wine"
fi
set -- $clients
while [ $# -ge 2 ]; do
    client=$1 client_loader=$2
    shift 2
    output=$(cd "$(dirname "$client")" && "$client_loader" print_serial.exe 2>&1 | tr -d '\r') || true
    echo "$client: $output"
    case $output in
        *"Client hardware id: 4660 "*) ;;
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

step "install $next_version over it"
msiexec /i "$next_package" /qn ADDLOCAL=ALL || fail "msiexec /i $next_package exited $?"
check_files "$next_stage" installed
products=$(installed_products)
[ "$products" = "Tolvane $next_version" ] ||
    fail "installed products after the upgrade: '$products', expected only 'Tolvane $next_version'"

step "uninstall silently"
msiexec /x "$next_package" /qn || fail "msiexec /x $next_package exited $?"
check_files "$next_stage" removed
products=$(installed_products)
[ -z "$products" ] || fail "installed products after the uninstall: '$products'"
"$loader" reg query "$key" /v ClientHardwareId /reg:64 >/dev/null 2>&1 ||
    fail "the uninstall removed the session record's value"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed; logs in $work"
    exit 1
fi
echo "msi: install, upgrade and uninstall passed"
