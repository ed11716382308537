#!/bin/sh
# Builds and tests every configuration: the three Linux presets (stand-in
# platform; plain, ASan+UBSan, TSan) and the two Windows cross builds, whose
# tests run under Wine, and the fuzz harnesses (a bounded run each). Each is
# the workflow preset of the same name, run in
# its own directory build/<preset>, with its output also in
# build/test-all-<preset>.log. Every preset runs even when an earlier one
# failed; the exit status is 1 when any failed.
#
#   scripts/test-all.sh [PRESET...]
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$jobs}"

if [ $# -eq 0 ]; then
    set -- debug asan tsan mingw-i686 mingw-x86_64 fuzz
fi

summary=""
failed=0
for preset in "$@"; do
    echo "==== $preset"
    start=$(date +%s)
    mkdir -p build
    log=build/test-all-$preset.log
    # The output goes to the terminal and to the log; the status, which a
    # pipe would lose, through a file.
    {
        case $preset in
            mingw-*) scripts/mingw-workflow.sh "$preset" ;;
            *) cmake --workflow --preset "$preset" ;;
        esac
        echo $? >build/test-all-status
    } 2>&1 | tee "$log"
    status=$(cat build/test-all-status)
    rm -f build/test-all-status
    seconds=$(( $(date +%s) - start ))
    counts=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
    if [ $status -eq 0 ]; then
        result=passed
    else
        result="FAILED ($status)"
        failed=1
    fi
    summary="$summary$(printf '%-14s %-12s %4ss  %s' "$preset" "$result" "$seconds" "$counts")
"
done

echo "==== summary"
printf '%s' "$summary"
exit $failed
