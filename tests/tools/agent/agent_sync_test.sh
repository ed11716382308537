#!/bin/sh
# tolvane-agent on the stand-in, over a hive file: `sync` with no sessions
# removes the agent's values of ended sessions and nothing else; the exit
# statuses of a missing session and of bad arguments; sessions read from a
# file, good and bad.
#   agent_sync_test.sh AGENT SESSINFO WORKDIR
. "$(dirname "$0")/../../support/test_helpers.sh"
need_args 3 "AGENT SESSINFO WORKDIR" "$@"
agent=$1
sessinfo=$2
start_checks "$3"
unset TOLVANE_PROCESS_SESSION
export TOLVANE_HIVE="$work/hive.reg"

expect_status 0 "$agent" --version
has out.txt "tolvane-agent "
expect_status 0 "$agent" --help
has out.txt "sync"
has out.txt "Usage: tolvane-agent "

# The stand-in lists no sessions of its own: a host always has session 0 (and
# the agent's own), so an empty list is a failed one, and nothing is removed.
expect_status 1 "$agent" sync
has out.txt "leaves out session 0"
printf '{"sessions": [{"session": 0, "answers": {}}]}\n' >services.json
services="TOLVANE_SESSIONS=$work/services.json"
expect_status 0 env "$services" "$agent" sync
has out.txt "No sessions"
[ ! -e "$TOLVANE_HIVE" ] || fail "a sync with nothing to write created the hive"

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
expect_status 0 "$sessinfo" import --any-key stale.reg

# Without session 0 in the list, the ended session's values stay.
expect_status 1 "$agent" --json sync
has out.txt '"ok": false'
lacks out.txt '"work": "remove"'
expect_status 0 "$sessinfo" get UserName 7
has out.txt "alice"

expect_status 0 env "$services" "$agent" --json sync
has out.txt '"work": "remove"'
has out.txt '"ok": true'
expect_status 0 "$sessinfo" --json show 7
has out.txt '"{seven}"'
has out.txt '"CHANGED"'
lacks out.txt '"alice"'
expect_status 0 "$sessinfo" get UserName 8
has out.txt "bob"
expect_status 0 "$sessinfo" export --all
lacks out.txt 'Tolvane\Agent\Sessions\7'

# A second sync finds nothing left to do.
expect_status 0 env "$services" "$agent" sync
has out.txt "No sessions"

# A session that does not exist is a failure; bad arguments are usage errors.
expect_status 1 "$agent" sync 3
has out.txt "no such session"
expect_status 1 "$agent" --json sync 3
has out.txt '"ok": false'
has out.txt '"code": 7022'
for bad in abc -1 4294967295 99999999999; do
    expect_status 2 "$agent" sync "$bad"
    has err.txt "tolvane-agent: not a session number (0 to 4294967294): $bad"
done
expect_status 2 "$agent" --json sync abc
has err.txt '{"error":{"message":"not a session number (0 to 4294967294): abc","status":2}}'
expect_status 2 "$agent"
has err.txt "tolvane-agent: A subcommand is required (tolvane-agent --help lists"
expect_status 2 "$agent" frobnicate
has err.txt "tolvane-agent: "

# A write to standard output that fails fails the command, as sessinfo's do.
for options in "sync" "--json sync"; do
    # shellcheck disable=SC2086
    "$agent" $options >/dev/full 2>err.txt
    status=$?
    [ "$status" -eq 1 ] || fail "tolvane-agent $options >/dev/full exited $status, not 1"
    has err.txt "standard output: No space left on device"
done
expect_status 2 "$agent" service
has err.txt "Windows only"

# The host's sessions from a file (TOLVANE_SESSIONS): sync fills session 2's
# record from what it answers; a class that fails writes nothing. Session 3
# is left out of the second file: it has ended, and its values go.
cat >sessions.json <<'JSON'
{"sessions": [
  {"session": 0, "answers": {"WTSUserName": "SYSTEM"}},
  {"session": 2, "answers": {"WTSUserName": "carol", "WTSClientName": "THIN-07",
                             "WTSClientHardwareId": 4242,
                             "WTSClientAddress": {"family": 2, "address": "192.0.2.7"},
                             "WTSDomainName": {"error": 1722}}},
  {"session": 3, "answers": {"WTSUserName": "dave"}}
]}
JSON
sessions="TOLVANE_SESSIONS=$work/sessions.json"
expect_status 0 env "$sessions" "$agent" sync
has out.txt "Session 2"
expect_status 0 "$sessinfo" --json show 2
has out.txt '"carol"'
has out.txt '"THIN-07"'
has out.txt '4242'
has out.txt '"192.0.2.7"'
expect_status 0 "$sessinfo" get DomainName 2
has out.txt "built-in"
expect_status 0 "$sessinfo" get UserName 3
has out.txt "dave"
cat >ended.json <<'JSON'
{"sessions": [{"session": 0, "answers": {}},
              {"session": 2, "answers": {"WTSUserName": "carol"}}]}
JSON
expect_status 0 env "TOLVANE_SESSIONS=$work/ended.json" "$agent" sync
expect_status 0 "$sessinfo" get UserName 3
has out.txt "built-in"
lacks out.txt "dave"
expect_status 0 "$sessinfo" get UserName 2
has out.txt "carol"
# Session 0 has no record, though it answers a user name.
expect_status 0 "$sessinfo" get UserName 0
lacks out.txt "SYSTEM"

# A client without a hardware id of its own takes the device table's, its
# name matched without case; an operator's value and another writer's stay
# through withdraw, which takes the agent's values, notes and keys.
cat >devices.reg <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Policies\Tolvane\Agent\ClientHardwareIds]
"thin-07"="0x1092"
REG
expect_status 0 "$sessinfo" import --any-key devices.reg
cat >devices.json <<'JSON'
{"sessions": [{"session": 0, "answers": {}},
              {"session": 2, "answers": {"WTSUserName": "carol"}},
              {"session": 4, "answers": {"WTSUserName": "erin", "WTSClientName": "THIN-07",
                                         "WTSClientHardwareId": 0,
                                         "WTSDomainName": "BRANCH"}}]}
JSON
expect_status 0 env "TOLVANE_SESSIONS=$work/devices.json" "$agent" sync
expect_status 0 "$sessinfo" get ClientHardwareId 4
has out.txt "4242"
expect_status 0 "$sessinfo" set DomainName OPERATOR --session 4
expect_status 0 "$agent" --help
has out.txt "withdraw"
expect_status 2 "$agent" withdraw
has err.txt "withdraw takes a session number or --all"
expect_status 0 "$agent" withdraw 4
expect_status 0 "$sessinfo" get ClientHardwareId 4
lacks out.txt "4242"
expect_status 0 "$sessinfo" get DomainName 4
has out.txt "OPERATOR"
expect_status 0 "$agent" withdraw --all
expect_status 0 "$sessinfo" get UserName 2
lacks out.txt "carol"
expect_status 0 "$sessinfo" get UserName 8
has out.txt "bob"
expect_status 0 "$sessinfo" export --all
lacks out.txt 'Tolvane\Agent\Sessions'
lacks out.txt 'Session\2\Connection'

# A sync that changes nothing leaves the hive file as it is (the same file,
# not a copy with the same bytes); one that changes something writes it.
inode() { ls -i "$1" | cut -d' ' -f1; }
expect_status 0 env "TOLVANE_SESSIONS=$work/ended.json" "$agent" sync
before=$(inode "$TOLVANE_HIVE")
cp "$TOLVANE_HIVE" unchanged.reg
expect_status 0 env "TOLVANE_SESSIONS=$work/ended.json" "$agent" sync
has out.txt "unchanged"
[ "$(inode "$TOLVANE_HIVE")" = "$before" ] || fail "a sync that changed nothing replaced the hive"
cmp -s "$TOLVANE_HIVE" unchanged.reg || fail "a sync that changed nothing changed the hive"
expect_status 0 env "TOLVANE_SESSIONS=$work/sessions.json" "$agent" sync 2
if cmp -s "$TOLVANE_HIVE" unchanged.reg; then
    fail "a sync that wrote values left the hive as it was"
fi

# What a client supplied is shown as sessinfo shows it: quoted, and ESC, BEL
# and U+202E escaped, never sent to the terminal. Numbers are JSON numbers,
# the agent's own and a DWORD left to its writer alike; an IPv4-mapped
# address keeps its IPv4 part dotted.
expect_status 0 "$sessinfo" set ProtocolType 5 --session 4
cat >hostile.json <<'JSON'
{"sessions": [{"session": 0, "answers": {}}, {"session": 4, "answers": {
  "WTSClientName": "A\u001b[2JB\u0007C\u202eD", "WTSClientProtocolType": 2,
  "WTSClientHardwareId": 12, "WTSClientAddress": {"family": 23, "address": "::ffff:192.0.2.7"}}}]}
JSON
expect_status 0 env "TOLVANE_SESSIONS=$work/hostile.json" "$agent" sync 4
has out.txt '"A\u001b[2JB\u0007C\u202eD"'
has out.txt '"::ffff:192.0.2.7"'
if LC_ALL=C grep -q "$(printf '[\033\007]')" out.txt; then
    fail "sync printed a control character: $(od -c out.txt | head -5)"
fi
if grep -q "$(printf '\342\200\256')" out.txt; then
    fail "sync printed U+202E as it is"
fi
expect_status 0 "$sessinfo" show 4
has out.txt '"A\u001b[2JB\u0007C\u202eD"'
expect_status 0 env "TOLVANE_SESSIONS=$work/hostile.json" "$agent" --json sync 4
has out.txt '"data": "A\u001b[2JB\u0007C'
has out.txt '"data": 12,'
has out.txt '"data": 23,'
has out.txt '"data": 5,'
lacks out.txt '"data": "5"'

# A dry run reports what the sync would do and changes nothing; it reads
# the hive as a reader does, so a writer's lock held elsewhere does not
# stop it, and it makes no lock of its own.
cat >changed.json <<'JSON'
{"sessions": [{"session": 0, "answers": {}}, {"session": 2, "answers": {"WTSUserName": "erin"}}]}
JSON
mkdir dry
cp "$TOLVANE_HIVE" dry/hive.reg
cp dry/hive.reg dry/before.reg
dry_before=$(inode dry/hive.reg)
expect_status 0 env "TOLVANE_SESSIONS=$work/changed.json" "$agent" --hive dry/hive.reg \
    sync --dry-run
has out.txt "Session 2 (refreshed)"
has out.txt '"erin"'
has out.txt "Session 4 (ended: the agent's values removed)"
has out.txt "Dry run: nothing was changed."
cmp -s dry/hive.reg dry/before.reg || fail "a dry run changed the hive"
[ "$(inode dry/hive.reg)" = "$dry_before" ] || fail "a dry run replaced the hive"
[ ! -e dry/hive.reg.lock ] || fail "a dry run made the hive's lock"
cp out.txt dry-run.txt
: >dry/hive.reg.lock
expect_status 0 flock dry/hive.reg.lock env "TOLVANE_SESSIONS=$work/changed.json" \
    "$agent" --hive dry/hive.reg --json sync --dry-run
has out.txt '"applied": false'
has out.txt '"data": "erin"'
cmp -s dry/hive.reg dry/before.reg || fail "a dry run changed the hive"
# The sync itself then does what the dry run said.
expect_status 0 env "TOLVANE_SESSIONS=$work/changed.json" "$agent" --hive dry/hive.reg sync
grep -v "^Dry run" dry-run.txt >dry-expected.txt
cmp -s out.txt dry-expected.txt || fail "the sync did other than its dry run: $(diff dry-expected.txt out.txt)"
expect_status 0 "$sessinfo" --hive dry/hive.reg get UserName 2
has out.txt "erin"

# status: what the service left after its last runs, and what the agent
# owns now; text from the registry is escaped as client text is.
utf16_file status.reg <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Tolvane\Agent\Status]
"LastSweepTime"="2026-12-30T22:00:00Z"
"LastSweepSessions"=dword:00000003
"LastSweepProblems"=dword:00000001
"RecentProblems"=hex(7):61,00,1b,00,62,00,00,00,63,00,00,00,00,00

[HKEY_LOCAL_MACHINE\Software\Policies\Tolvane\Agent\ClientHardwareIds]
"THIN-07"="4242"
"TYPO"="12x"
REG
expect_status 0 "$sessinfo" --hive dry/hive.reg import --any-key status.reg
expect_status 0 "$agent" --hive dry/hive.reg status
has out.txt "Service:         not a service"
has out.txt "Last reconcile:  never (by the service)"
has out.txt "Last sweep:      2026-12-30T22:00:00Z, 3 sessions, 1 problems"
has out.txt "Sessions owned:  1"
has out.txt "Device table:    1 entries read, 1 left out"
has out.txt '"TYPO: \"12x\" is not a number'
has out.txt "Recent problems: 2"
has out.txt '"a\u001bb"'
expect_status 0 "$agent" --hive dry/hive.reg --json status
has out.txt '"lastReconcile": null'
has out.txt '"sessions": 3'
has out.txt '"sessionsOwned": 1'
has out.txt '"entries": 1'
"$agent" --hive dry/hive.reg status >/dev/full 2>err.txt
[ $? -eq 1 ] || fail "status >/dev/full did not exit 1"

# A sessions file that is missing or malformed is an error with its line,
# and nothing is changed.
printf '{"sessions": [\n  {"session": 2, "answers": {"WTSUserName": 7}}]}\n' >bad.json
expect_status 0 "$sessinfo" export --all
cp out.txt before.txt
expect_status 2 env "TOLVANE_SESSIONS=$work/bad.json" "$agent" sync
has err.txt "bad.json:2: a string is expected"
expect_status 2 env "TOLVANE_SESSIONS=$work/none.json" "$agent" sync
has err.txt "none.json: cannot be read"
expect_status 0 "$sessinfo" export --all
cmp -s out.txt before.txt || fail "a failed sync changed the registry"

finish_checks "agent sync"
