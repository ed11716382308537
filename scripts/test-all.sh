#!/bin/sh
# Builds and tests every configuration: the Linux presets (stand-in platform;
# debug, ASan+UBSan, TSan, release) and the Windows cross builds (debug and
# release, 32- and 64-bit), whose tests run under Wine, and the fuzz
# harnesses (a bounded run of each). Each preset runs
# configure, build and test (scripts/workflow.sh) in its own directory
# build/<preset>, with its output also in build/test-all-<preset>.log. Every
# preset runs even when an earlier one failed.
#
# A preset passes only when every step exits 0 and its test step printed
# ctest's closing count with at least one test and none failed: a test step
# that was killed, crashed or ran no test fails the preset, and the reason is
# in the summary. The exit status is 1 when any preset failed, 2 for a usage
# error.
set -u

all_presets="debug asan tsan release mingw-i686 mingw-x86_64 mingw-i686-release mingw-x86_64-release fuzz"

usage() {
    echo "usage: $0 [PRESET...]"
    echo "Runs configure, build and test of each PRESET (default: all of them):"
    echo "  $all_presets"
}

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

case ${1:-} in
    -h|--help) usage; exit 0 ;;
esac

# The presets this tree defines (configure presets, as `cmake --list-presets`
# prints them: "  "name"   - description").
known=$(cmake --list-presets 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')
if [ $# -eq 0 ]; then
    set -- $all_presets
fi
for preset in "$@"; do
    if ! printf '%s\n' $known | grep -qxF -- "$preset"; then
        echo "$0: unknown preset '$preset'; the presets are:" >&2
        printf '  %s\n' $known >&2
        exit 2
    fi
done

jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$jobs}"

signal_name() {
    kill -l "$1" 2>/dev/null || echo "$1"
}

summary=""
failed=0
mkdir -p build
trap 'exit 130' INT TERM
for preset in "$@"; do
    echo "==== $preset"
    start=$(date +%s)
    log=build/test-all-$preset.log
    status_file=build/test-all-$preset.status
    rm -f "$status_file"
    # The output goes to the terminal and to the log; the status, which a
    # pipe would lose, through a file.
    {
        rc=0
        scripts/workflow.sh "$preset" || rc=$?
        echo "$rc" >"$status_file"
    } 2>&1 | tee "$log"
    status=$(cat "$status_file" 2>/dev/null || echo unknown)
    rm -f "$status_file"
    seconds=$(( $(date +%s) - start ))

    # ctest's closing line: "100% tests passed, 0 tests failed out of 112".
    counts=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    ran=$(printf '%s' "$counts" | sed -n 's/.* out of \([0-9]*\).*/\1/p')
    failures=$(printf '%s' "$counts" | sed -n 's/.*passed, \([0-9]*\) tests\{0,1\} failed.*/\1/p')
    # The last step workflow.sh started.
    step=$(grep -oE '^==== step [a-z]+' "$log" | tail -n 1 | cut -d' ' -f3)

    if [ "$status" = unknown ]; then
        result="FAILED (no exit status: the run was cut short)"
    elif [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
        result="FAILED (${step:-a} step killed by signal $(signal_name $((status - 128))))"
    elif [ "$status" -ne 0 ]; then
        result="FAILED (${step:-a} step exited $status)"
    elif [ -z "$counts" ]; then
        result="FAILED (the test step printed no test count)"
    elif [ "${ran:-0}" -eq 0 ]; then
        result="FAILED (no test ran)"
    elif [ "${failures:-1}" -ne 0 ]; then
        result="FAILED ($failures tests failed)"
    else
        result=passed
        # A Wine preset's test that failed once and passed when run again
        # (scripts/workflow.sh).
        retried=$(grep -E 'Test +#[0-9]+: [^ ]+ \.*\*\*\*' "$log" |
            sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' | sort -u | tr '\n' ' ' | sed 's/ $//')
        if [ -n "$retried" ]; then
            result="passed (on a second run: $retried)"
        fi
    fi
    case $result in
        passed*) ;;
        *) failed=1 ;;
    esac
    summary="$summary$(printf '%-22s %5ss  %s  %s' "$preset" "$seconds" "$result" "$counts")
"
done

echo "==== summary"
printf '%s' "$summary"
exit $failed
