#!/bin/sh
# tolvane-agent.exe under Wine.
# - On the build's prefix: `sync 1 --dry-run` tells what `sync 1` then does
#   and changes nothing; `sync 1` writes what Wine's session API answers
#   for session 1 (its user, domain and protocol type; every other class
#   fails there), sessinfo shows them from the session layer, the module
#   still answers from the record, a reconcile (Wine lists no sessions)
#   removes nothing, and withdraw takes the agent's values away again and
#   leaves the operator's.
# - In a prefix of its own: the service installed with sc, started (sc query
#   shows it running), its event log messages (Wine keeps no log; it traces
#   each report, which this prefix's debug channels send to a file), stopped
#   and deleted; the prefix is removed at the end.
#   agent_wine_test.sh WINE_RUN BITS PREFIX AGENT_EXE SESSINFO_EXE SERIAL_EXE|none WORKDIR
. "$(dirname "$0")/../../support/test_helpers.sh"
need_args 7 "WINE_RUN BITS PREFIX AGENT_EXE SESSINFO_EXE SERIAL_EXE|none WORKDIR" "$@"
run=$1
bits=$2
prefix=$3
agent_exe=$4
sessinfo_exe=$5
serial_exe=$6
start_checks "$7"

# check STATUS PROGRAM ARGS...: runs a Windows program of the given bitness
# in the build's prefix, output in out.txt and err.txt.
check() {
    expected_of_check=$1
    shift
    expect_status "$expected_of_check" "$run" "$bits" "$prefix" "$@"
}

winpath() {
    printf 'Z:%s' "$1" | tr / '\\'
}

# ---- sync on the build's prefix -------------------------------------------
# From a prefix without the agent's notes or values of an earlier run.
"$run" 64 "$prefix" reg delete 'HKLM\Software\Tolvane' /f >/dev/null 2>&1
# (sessinfo's delete exits 3 when nothing was stored: nothing to clear.)
for name in UserName DomainName ProtocolType; do
    "$run" "$bits" "$prefix" "$sessinfo_exe" delete "$name" --session 1 >out.txt 2>err.txt
    status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 3 ] ||
        fail "sessinfo delete $name --session 1 exited $status: $(cat err.txt)"
done
check 0 "$sessinfo_exe" set ClientHardwareId 0x1234ABCD --session 1
# A dry run on the system registry tells what the sync then does, and
# changes nothing: not a value, and not the agent's own keys.
check 0 "$agent_exe" --json sync 1 --dry-run
cp out.txt dry-run.json
has dry-run.json '"applied": false'
check 0 "$sessinfo_exe" --json get UserName 1
has out.txt '"source": "built-in"'
"$run" 64 "$prefix" reg query 'HKLM\Software\Tolvane' >/dev/null 2>&1 &&
    fail "the dry run made the agent's keys"
check 0 "$agent_exe" --json sync 1
cp out.txt sync.json
sed 's/"applied": false/"applied": true/' dry-run.json >dry-run-applied.json
cmp -s dry-run-applied.json sync.json ||
    fail "the sync did other than its dry run: $(diff dry-run-applied.json sync.json)"
has sync.json '"name": "UserName"'
has sync.json '"name": "DomainName"'
has sync.json '"name": "ProtocolType"'
has sync.json '"action": "written"'
has sync.json '"ok": true'
# What Wine does not answer is listed, and not written.
has sync.json '"subject": "WTSClientHardwareId"'
lacks sync.json '"name": "ClientName"'
# Wine's user and domain, as its own programs report them.
user=$("$run" 64 "$prefix" cmd /c echo %USERNAME% 2>/dev/null | tr -d '\r\n')
domain=$("$run" 64 "$prefix" cmd /c echo %USERDOMAIN% 2>/dev/null | tr -d '\r\n')
check 0 "$sessinfo_exe" --json get UserName 1
has out.txt "\"value\": \"$user\""
has out.txt '"source": "session"'
check 0 "$sessinfo_exe" --json get DomainName 1
has out.txt "\"value\": \"$domain\""
check 0 "$sessinfo_exe" --json get ProtocolType 1
has out.txt '"value": 0'
has out.txt '"source": "session"'
if [ "$serial_exe" != none ]; then
    check 0 "$serial_exe"
    has out.txt "Client hardware id: 305441741 (0x1234ABCD)"
fi
check 0 "$agent_exe" sync 1
has out.txt "UserName"
has out.txt "unchanged"
check 0 "$agent_exe" sync 1 --dry-run
has out.txt "Dry run: nothing was changed."

# Wine lists no sessions, which no Windows host does: a reconcile takes it
# for a failed listing and removes nothing. withdraw takes the agent's
# values of session 1 back, and the operator's hardware id stays.
check 1 "$agent_exe" sync
has out.txt "leaves out session 0"
lacks out.txt "Session 1 (ended"
check 0 "$sessinfo_exe" --json get UserName 1
has out.txt '"source": "session"'
check 0 "$agent_exe" withdraw --all
has out.txt "Session 1 (ended"
check 0 "$sessinfo_exe" --json get UserName 1
has out.txt '"source": "built-in"'
check 0 "$sessinfo_exe" get ClientHardwareId 1
has out.txt "305441741"
check 2 "$agent_exe" sync nonsense
check 2 "$agent_exe" service
check 0 "$agent_exe" status
has out.txt "Service:         not installed"
has out.txt "Last reconcile:  never"
check 0 "$sessinfo_exe" delete ClientHardwareId --session 1
"$run" 64 "$prefix" reg delete 'HKLM\Software\Tolvane' /f >/dev/null 2>&1

# ---- the service, in a prefix of its own ----------------------------------
service_prefix="$work/service-prefix"
# Wine's background processes (the service among them) write to the log of
# the boot that started them.
log="$service_prefix.wineboot.log"
export TOLVANE_WINEDEBUG="-all,fixme+advapi,+eventlog"
sc() {
    "$run" 64 "$service_prefix" sc "$@" 2>>"$work/sc-errors.txt"
}
# wait_for_state STATE: asks sc until the service shows STATE, 30 seconds at
# most; its last answer in query.txt.
wait_for_state() {
    waited=0
    until sc query TolvaneAgent >query.txt && grep -q "$1" query.txt; do
        waited=$((waited + 1))
        [ "$waited" -lt 30 ] || break
        sleep 1
    done
}
"$run" 64 "$service_prefix" --prepare || fail "the service's prefix was not created"
sc create TolvaneAgent binpath= "$(winpath "$agent_exe") service" start= demand >sc.txt ||
    fail "sc create failed: $(cat sc.txt)"
sc start TolvaneAgent >sc.txt || fail "sc start failed: $(cat sc.txt)"
wait_for_state RUNNING
has query.txt "4  RUNNING"
sleep 2
# Started (0x40000001) and the reconcile at start (0x40000003, with its
# counts at 0: Wine lists no sessions, a failed listing, retried).
has "$log" "0x0004,0x0000,0x40000001"
has "$log" "0x0004,0x0000,0x40000003"
has "$log" 'trace:eventlog:ReportEventW L"0"'
# status reads the service controller's state and the summary the service
# left after its reconcile; a sync beside the idle service takes the lock
# they share and finishes.
"$run" 64 "$service_prefix" "$agent_exe" status >out.txt 2>err.txt ||
    fail "status beside the service failed: $(cat err.txt)"
has out.txt "Service:         running"
has out.txt "Last reconcile:  20"
# (Wine lists no sessions: the sync reports a failed listing and exits 1.)
"$run" 64 "$service_prefix" "$agent_exe" sync >out.txt 2>err.txt
lacks err.txt "waiting for the service"
lacks err.txt "the service's lock"
has out.txt "sessions"
sc stop TolvaneAgent >sc.txt || fail "sc stop failed: $(cat sc.txt)"
wait_for_state STOPPED
has query.txt "STOPPED"
"$run" 64 "$service_prefix" "$agent_exe" status >out.txt 2>err.txt
has out.txt "Service:         stopped"
has "$log" "0x0004,0x0000,0x40000002"
sc delete TolvaneAgent >sc.txt || fail "sc delete failed: $(cat sc.txt)"
if sc query TolvaneAgent >query.txt; then
    fail "the service is still there after sc delete: $(cat query.txt)"
fi
# The prefix is a fresh Wine installation of over a gigabyte: it goes once
# its server has ended, its boot log (the service's trace) stays.
"$run" 64 "$service_prefix" --stop
WINEPREFIX="$service_prefix" timeout 30 wineserver -w 2>/dev/null
rm -rf "$service_prefix" "$service_prefix.lock"
[ ! -e "$service_prefix" ] || fail "the service's prefix $service_prefix was left behind"

finish_checks "agent under Wine"
