#!/bin/sh
# Test of scripts/test-all.sh: a preset passes only when its test step ran
# tests and all of them passed. Run against a copy of the scripts beside a
# tiny fixture project (tests/scripts/fixture), whose presets pass, fail, run
# no test, or hang until this test kills their ctest.
#
#   test_all_test.sh SOURCE_DIR WORK_DIR
. "$(dirname "$0")/../support/test_helpers.sh"
need_args 2 "SOURCE_DIR WORK_DIR" "$@"
source_dir=$(cd "$1" && pwd)
start_checks "$2"
mkdir -p "$work/scripts"
cp "$source_dir/scripts/test-all.sh" "$source_dir/scripts/workflow.sh" \
   "$work/scripts/"
cp "$source_dir/tests/scripts/fixture/CMakeLists.txt" \
   "$source_dir/tests/scripts/fixture/CMakePresets.json" "$work/"
# The Wine presets' server is not needed here: a runner that does nothing.
mkdir -p "$work/cmake"
printf '#!/bin/sh\nexit 0\n' >"$work/cmake/wine-run.sh"
chmod +x "$work/cmake/wine-run.sh"
export PIDFILE="$work/hang.pids"
export ONCE_FILE="$work/flaky.once"
export CMAKE_BUILD_PARALLEL_LEVEL=1 CTEST_PARALLEL_LEVEL=1

# run_case NAME EXPECTED_STATUS SUMMARY_PATTERN [SIGNAL]: runs test-all.sh on
# the preset NAME; with SIGNAL, sends it to the preset's ctest once its test
# is running. The exit status and the preset's summary line must match.
run_case() {
    name=$1 expected=$2 pattern=$3 signal=${4:-}
    rm -f "$PIDFILE"
    "$work/scripts/test-all.sh" "$name" >"$work/$name.out" 2>&1 &
    script=$!
    if [ -n "$signal" ]; then
        waited=0
        while [ ! -s "$PIDFILE" ] && [ $waited -lt 600 ]; do
            sleep 0.1
            waited=$((waited + 1))
        done
        if [ ! -s "$PIDFILE" ]; then
            fail "$name: the hanging test never started"
            kill "$script" 2>/dev/null
        else
            read -r ctest_pid test_pid <"$PIDFILE"
            kill "-$signal" "$ctest_pid"
        fi
    fi
    wait "$script"
    status=$?
    [ -n "$signal" ] && [ -s "$PIDFILE" ] && kill "$test_pid" 2>/dev/null
    line=$(sed -n '/^==== summary/,$p' "$work/$name.out" | grep -E "^$name " || true)
    if [ "$status" -ne "$expected" ]; then
        fail "$name${signal:+ (ctest sent SIG$signal)}: exit status $status, expected $expected"
    fi
    if ! printf '%s\n' "$line" | grep -qE -- "$pattern"; then
        fail "$name${signal:+ (ctest sent SIG$signal)}: summary line '$line' does not match '$pattern'"
    fi
    echo "$name${signal:+ SIG$signal}: exit $status; $line"
}

run_case pass 0 'passed +100% tests passed, 0 tests failed out of 2'
run_case fail 1 'FAILED \(test step exited [0-9]+\)'
run_case empty 1 'FAILED \(the test step printed no test count\)'
# A Wine preset's test that fails once passes when run again, and the
# summary names it; one that fails again fails the preset.
rm -f "$ONCE_FILE"
run_case mingw-flaky 0 'passed \(on a second run: flaky\) +100% tests passed, 0 tests failed out of 2'
run_case mingw-broken 1 'FAILED \(test step exited [0-9]+\)'
run_case hang 1 'FAILED \(test step killed by signal KILL\)' KILL
run_case hang 1 'FAILED' TERM

# An unknown preset is refused before anything starts, with the valid names.
rm -rf "$work/build"
"$work/scripts/test-all.sh" pass nosuch >"$work/unknown.out" 2>&1
status=$?
[ "$status" -eq 2 ] || fail "unknown preset: exit status $status, expected 2"
grep -q "unknown preset 'nosuch'" "$work/unknown.out" || fail "unknown preset: not named"
grep -qx '  hang' "$work/unknown.out" || fail "unknown preset: valid presets not listed"
[ ! -e "$work/build" ] || fail "unknown preset: the run started anyway"

"$work/scripts/test-all.sh" --help >"$work/help.out" 2>&1 || fail "--help exited non-zero"
grep -q '^usage:' "$work/help.out" || fail "--help printed no usage"

failures=$(failure_count)
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; outputs in $work"
    exit 1
fi
echo "test-all.sh: all checks passed"
