#!/bin/sh
# Many sessinfo processes change one hive at once; afterwards every change is
# there. Each process sets a value of its own session, so that a write-back
# that started from a hive older than another's change would lose that
# change.
#   concurrent_set_test.sh SESSINFO WORKDIR [PROCESSES]
. "$(dirname "$0")/../../support/test_helpers.sh"
need_args 2-3 "SESSINFO WORKDIR [PROCESSES]" "$@"
sessinfo=$1
processes=${3:-40}
start_checks "$2"
export TOLVANE_HIVE="$work/hive.reg"

pids=""
i=1
while [ "$i" -le "$processes" ]; do
    "$sessinfo" set ClientHardwareId "$((i * 1000 + 7))" --session "$i" >"$work/set-$i.log" 2>&1 &
    pids="$pids $!"
    i=$((i + 1))
done
failed=0
for pid in $pids; do
    wait "$pid" || failed=$((failed + 1))
done
[ "$failed" -eq 0 ] || fail "$failed sessinfo set processes failed: $(cat "$work"/set-*.log)"

"$sessinfo" sessions --json >"$work/sessions.json" || fail "the hive does not read"
i=1
while [ "$i" -le "$processes" ]; do
    grep -qF "\"clientHardwareId\": $((i * 1000 + 7))," "$work/sessions.json" ||
        fail "session $i lost its change"
    i=$((i + 1))
done
count=$(grep -c '"session":' "$work/sessions.json")
[ "$count" -eq "$processes" ] || fail "$count sessions, not $processes"
ls "$work" | grep -q 'hive.reg\.' && ls "$work" | grep -v '\.log$\|^failures$' | grep -qv '^hive.reg$\|^hive.reg.lock$\|^sessions.json$' &&
    fail "temporary files left beside the hive: $(ls "$work")"
finish_checks "concurrent set ($processes processes)"
