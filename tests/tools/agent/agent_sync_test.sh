#!/bin/sh
# tolvane-agent on the stand-in, over a hive file: `sync` with no sessions
# removes the agent's values of ended sessions and nothing else; the exit
# statuses of a missing session and of bad arguments.
#   agent_sync_test.sh AGENT SESSINFO WORKDIR
set -u
agent=$1
sessinfo=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
unset TOLVANE_PROCESS_SESSION
export TOLVANE_HIVE="$work/hive.reg"

: >"$work/failures"
fail() {
    echo "FAIL: $*"
    echo x >>"$work/failures"
}

# run EXPECTED_STATUS PROGRAM ARGS...: output in out.txt and err.txt.
run() {
    expected=$1
    shift
    "$@" >out.txt 2>err.txt
    status=$?
    [ "$status" -eq "$expected" ] || fail "$* exited $status, not $expected; stderr: $(cat err.txt)"
}

has() {
    grep -qF -- "$2" "$1" || fail "$1 lacks '$2'; it holds: $(cat "$1")"
}

lacks() {
    if grep -qF -- "$2" "$1"; then fail "$1 holds '$2': $(cat "$1")"; fi
}

run 0 "$agent" --version
has out.txt "tolvane-agent "
run 0 "$agent" --help
has out.txt "sync"

run 0 "$agent" sync
has out.txt "No sessions"

# Session 7 has ended: its UserName is the agent's (the note holds the same
# data), its ClientName was changed by someone else since, its SessionGUID
# was never the agent's. Session 8's record has no note at all.
cat >stale.reg <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session\7\Connection]
"UserName"="alice"
"ClientName"="CHANGED"
"SessionGUID"="{seven}"

[HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session\8\Connection]
"UserName"="bob"

[HKEY_LOCAL_MACHINE\Software\Tolvane\Agent\Sessions\7]
"UserName"="alice"
"ClientName"="DESK-A"
REG
run 0 "$sessinfo" import --any-key stale.reg

run 0 "$agent" --json sync
has out.txt '"work": "remove"'
has out.txt '"ok": true'
run 0 "$sessinfo" --json show 7
has out.txt '"{seven}"'
has out.txt '"CHANGED"'
lacks out.txt '"alice"'
run 0 "$sessinfo" get UserName 8
has out.txt "bob"
run 0 "$sessinfo" export --all
lacks out.txt 'Tolvane\Agent\Sessions\7'

# A second sync finds nothing left to do.
run 0 "$agent" sync
has out.txt "No sessions"

# A session that does not exist is a failure; bad arguments are usage errors.
run 1 "$agent" sync 3
has out.txt "no such session"
run 1 "$agent" --json sync 3
has out.txt '"ok": false'
has out.txt '"code": 7022'
for bad in abc -1 4294967295 99999999999; do
    run 2 "$agent" sync "$bad"
done
run 2 "$agent" frobnicate
run 2 "$agent" service
has err.txt "Windows only"

count=$(wc -l <"$work/failures")
if [ "$count" -ne 0 ]; then
    echo "$count check(s) failed"
    exit 1
fi
echo "all checks passed"
