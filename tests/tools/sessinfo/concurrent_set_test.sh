#!/bin/sh
# Many sessinfo processes change one hive at once; afterwards every change is
# there. Each process sets a value of its own session, so that a write-back
# that started from a hive older than another's change would lose that
# change.
#   concurrent_set_test.sh SESSINFO WORKDIR [PROCESSES]
set -u
sessinfo=$1
work=$2
processes=${3:-40}
rm -rf "$work"
mkdir -p "$work"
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
[ "$failed" -eq 0 ] || { echo "FAIL: $failed sessinfo set processes failed"; cat "$work"/set-*.log; exit 1; }

"$sessinfo" sessions --json >"$work/sessions.json" || { echo "FAIL: the hive does not read"; exit 1; }
missing=0
i=1
while [ "$i" -le "$processes" ]; do
    grep -qF "\"clientHardwareId\": $((i * 1000 + 7))," "$work/sessions.json" ||
        { echo "FAIL: session $i lost its change"; missing=$((missing + 1)); }
    i=$((i + 1))
done
count=$(grep -c '"session":' "$work/sessions.json")
[ "$count" -eq "$processes" ] || { echo "FAIL: $count sessions, not $processes"; exit 1; }
[ "$missing" -eq 0 ] || exit 1
ls "$work" | grep -q 'hive.reg\.' && ls "$work" | grep -v '\.log$' | grep -qv '^hive.reg$\|^hive.reg.lock$\|^sessions.json$' &&
    { echo "FAIL: temporary files left beside the hive:"; ls "$work"; exit 1; }
echo "all $processes changes found"
