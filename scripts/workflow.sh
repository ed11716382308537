#!/bin/sh
# Runs the workflow of one preset, step by step: configure, build, test.
#
#   scripts/workflow.sh PRESET
#
# The steps are run one by one rather than through `cmake --workflow`, which
# in CMake 3.25 reports success when its test step dies of a signal; here the
# status of each step, and a test step killed by a signal, is the script's.
#
# The cross-build presets (mingw-*) run their tests in the build's Wine
# prefix (build/<preset>/wineprefix, created on first use) with a Wine server
# kept alive for the whole test step: a persistent wineserver and a booted
# prefix make each test process start in a fraction of a second instead of
# booting Wine again. The server is stopped when the script ends, however it
# ends.
set -eu

if [ $# -ne 1 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
    echo "usage: $0 PRESET" >&2
    [ $# -eq 1 ] && exit 0
    exit 2
fi
preset=$1
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

case $preset in
    mingw-*)
        case $preset in
            mingw-i686|mingw-i686-*) bits=32 ;;
            *) bits=64 ;;
        esac
        prefix=$root/build/$preset/wineprefix
        "$root/cmake/wine-run.sh" "$bits" "$prefix" --serve
        trap '"$root/cmake/wine-run.sh" "$bits" "$prefix" --stop' EXIT
        # So that an interrupted run also stops the server.
        trap "exit 130" INT TERM
        ;;
esac

echo "==== step configure"
cmake --preset "$preset"
echo "==== step build"
cmake --build --preset "$preset"
echo "==== step test"
case $preset in
    mingw-*)
        # Under Wine a test now and then fails without a word of the
        # program's own (a status and no output: seen once each in
        # sessinfo_wine and in a writers' test case, neither seen again in
        # hundreds of runs of each). A test that fails is run once more;
        # both runs are in the log, and scripts/test-all.sh names the test
        # in its summary.
        ctest --preset "$preset" --repeat until-pass:2
        ;;
    *)
        ctest --preset "$preset"
        ;;
esac
