#!/bin/sh
# Builds the 64-bit Windows module and its example client, stores a client
# hardware id for the Wine session, and runs the client under Wine: it prints
# the id (4660) read through tolvane.dll.
#
#   scripts/run-example.sh [HARDWARE_ID]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/wine-env.sh

hardware_id=${1:-4660}
preset=mingw-x86_64
jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"

cmake --preset "$preset"
cmake --build --preset "$preset" --target print_serial

wine_env_for_preset "$preset"
wine_prepare_prefix
wine_start_server
# Wine's only session is 1. The example's value is removed again at the end,
# so that the tests of this build still find an empty registry.
key='HKLM\Software\Velmora\Orn\Session\1\Connection'
cleanup() {
    wine reg delete "$key" /v ClientHardwareId /f /reg:64 >/dev/null 2>&1 || true
    wine_stop_server
}
trap cleanup EXIT
trap "exit 130" INT TERM

# Debian's "wine" starts the 32-bit reg.exe, which sees the 32-bit view of
# HKLM\Software; /reg:64 writes where the module reads.
wine reg add "$key" /v ClientHardwareId /t REG_DWORD /d "$hardware_id" /f /reg:64

cd "build/$preset/bin"
output=$("$loader" print_serial.exe | tr -d '\r')
printf '%s\n' "$output"
case $output in
    *"Client hardware id: $hardware_id "*) ;;
    *) echo "print_serial.exe did not report the stored id $hardware_id" >&2; exit 1 ;;
esac
