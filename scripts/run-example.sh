#!/bin/sh
# Builds the 64-bit Windows module in its release configuration, installs it
# (stripped, as it ships) with its example client, stores a client hardware id
# for the Wine session, and runs the client under Wine against the installed
# DLL: it prints the id read through tolvane.dll.
#
#   scripts/run-example.sh [HARDWARE_ID]
#
# HARDWARE_ID is decimal or 0x hex, 0 to 4294967295 (default 4660).
#
# The build has a tree of its own, build/example: the mingw-x86_64-release
# preset without the tests and benchmarks, built whole, so that everything
# the install puts into build/example/install has been built, whatever was
# built before. Its Wine prefix is build/example/wineprefix, apart from the
# test suite's. The build log goes to build/run-example.log and is shown
# only when the build fails. Runs of this script take turns (a lock on
# build/run-example.lock): they share the build tree and the prefix's
# registry.
set -eu

usage() {
    echo "usage: $0 [HARDWARE_ID]"
    echo "  HARDWARE_ID: decimal or 0x hex, 0 to 4294967295 (default 4660)"
}

# parse_id TEXT: prints TEXT as a decimal number, or fails.
parse_id() {
    case $1 in
        0[xX]*)
            digits=${1#0[xX]}
            case $digits in ''|*[!0-9a-fA-F]*) return 1 ;; esac
            digits=$(printf '%s' "$digits" | sed 's/^0*//')
            [ ${#digits} -le 8 ] || return 1
            echo $((0x${digits:-0}))
            ;;
        ''|*[!0-9]*)
            return 1
            ;;
        *)
            digits=$(printf '%s' "$1" | sed 's/^0*//')
            [ ${#digits} -le 10 ] || return 1
            value=$((${digits:-0}))
            [ "$value" -le 4294967295 ] || return 1
            echo "$value"
            ;;
    esac
}

case ${1:-} in
    -h|--help) usage; exit 0 ;;
esac
if [ $# -gt 1 ]; then
    usage >&2
    exit 2
fi
if ! hardware_id=$(parse_id "${1:-4660}"); then
    echo "$0: not a hardware id: '$1'" >&2
    usage >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
if [ -z "${TOLVANE_RUN_EXAMPLE_LOCKED:-}" ]; then
    TOLVANE_RUN_EXAMPLE_LOCKED=1 exec flock build/run-example.lock "$0" "$@"
fi

preset=mingw-x86_64-release
build=build/example
jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"

log=build/run-example.log
echo "Building $preset (log in $log)"
if ! { cmake --preset "$preset" -B "$build" \
             -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=OFF -DTOLVANE_BUILD_EXAMPLES=ON &&
       cmake --build "$build" &&
       rm -rf "$build/install" "$build/run" &&
       cmake --install "$build" --prefix "$build/install" --strip; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "$0: the build failed" >&2
    exit 1
fi
# The client beside the installed DLL, the way an application ships it.
mkdir -p "$build/run"
cp "$build/bin/print_serial.exe" "$build/install/bin/tolvane.dll" "$build/run/"

wine_run() { "$root/cmake/wine-run.sh" 64 "$root/$build/wineprefix" "$@"; }
eval "$(wine_run --env)"
wine_run --serve
# Wine's only session is 1. The example's value is removed again at the end,
# so that the prefix's registry is left as it was found.
key='HKLM\Software\Velmora\Orn\Session\1\Connection'
cleanup() {
    wine reg delete "$key" /v ClientHardwareId /f /reg:64 >/dev/null 2>&1 || true
    wine_run --stop
}
trap cleanup EXIT
trap "exit 130" INT TERM

# Debian's "wine" starts the 32-bit reg.exe, which sees the 32-bit view of
# HKLM\Software; /reg:64 writes where the module reads.
wine reg add "$key" /v ClientHardwareId /t REG_DWORD /d "$hardware_id" /f /reg:64 >/dev/null

cd "$build/run"
status=0
"$loader" print_serial.exe >output.txt 2>&1 || status=$?
output=$(tr -d '\r' <output.txt)
printf '%s\n' "$output"
shown=$(printf '%s\n' "$output" | sed -n 's/^Client hardware id: \([0-9]*\) .*/\1/p')
if [ "$status" -ne 0 ] || [ -z "$shown" ] || [ "$shown" -ne "$hardware_id" ]; then
    echo "$0: print_serial.exe did not report the stored id $hardware_id" >&2
    exit 1
fi
