#!/bin/sh
# sessinfo on the stand-in: every command against hive files in WORKDIR, with
# its exit status, its output, and what it leaves in the hive.
#   sessinfo_test.sh SESSINFO WORKDIR SAMPLE_HIVE VERSION
. "$(dirname "$0")/../../support/test_helpers.sh"
need_args 4 "SESSINFO WORKDIR SAMPLE_HIVE VERSION" "$@"
sessinfo=$1
sample=$3
version=$4
tests=$(cd "$(dirname "$0")" && pwd)
start_checks "$2"
unset TOLVANE_HIVE TOLVANE_PROCESS_SESSION
export HOME="$work/home" XDG_STATE_HOME="$work/state"

# run EXPECTED_STATUS ARGS...: runs sessinfo, output in out.txt and err.txt.
run() {
    expected_status_of=$1
    shift
    expect_status "$expected_status_of" "$sessinfo" "$@"
}

hive=$work/hive.reg
export TOLVANE_HIVE="$hive"

# ---- Writers, then the layers as the getters see them -------------------------
run 0 set ClientName "pc-17 ä" --session 3
run 0 set clienthardwareid 0x1234 --session 3
run 0 set AppNames one two --session 3
run 0 set ClientName fallback --scope defaults
run 0 set UserName fallback-user --scope defaults
run 0 set INetClient true --session 3
run 0 suppress UserName --session 3
run 0 suppress VRes --session 3
run 0 set HRes 4294967295 --session 3
run 0 set SessionInPreLogoff 7 --session 3
run 0 delete SessionInPreLogoff --session 3
[ -f "$hive" ] || fail "no hive written"
[ -f "$hive.lock" ] || fail "no lock file"

run 0 --json get ClientName 3
has out.txt '"value": "pc-17 ä"'
has out.txt '"source": "session"'
has out.txt '"kind": "string"'
has out.txt '"session": 3'
lacks out.txt '"bytes"'
run 0 get CLIENTNAME 4 --json
has out.txt '"value": "fallback"'
has out.txt '"source": "defaults"'
run 0 get UserName 3 --json
has out.txt '"source": "suppressed"'
has out.txt '"value": null'
has out.txt '"bytes": ""'
run 0 get VRes 3 --json
has out.txt '"source": "suppressed"'
has out.txt '"bytes": "00000000"'
run 0 get AppNames 3 --json
has out.txt '"one"'
has out.txt '"two"'
has out.txt '"kind": "multi-string"'
run 0 get AppNames 5 --json
has out.txt '"source": "built-in"'
has out.txt '"value": []'
run 0 get AppState 3 --json
has out.txt '"value": 1'
run 0 get HRes 3 --json
has out.txt '"value": 4294967295'
run 0 get SessionInPreLogoff 3 --json
has out.txt '"source": "built-in"'
run 0 get INetClient 3 --json
has out.txt '"kind": "flag"'
has out.txt '"value": 1'

run 0 show 3 --json
count=$(grep -c '"name":' out.txt)
[ "$count" -eq 54 ] || fail "show lists $count values, not 54"
has out.txt '"session": 3'
run 0 show 3
has out.txt 'ClientHardwareId       number       session    4660'
has out.txt 'ClientName             string       session    "pc-17 ä"'

# The caller's session: 0, or what TOLVANE_PROCESS_SESSION says.
run 0 set ClientName zero
run 0 get ClientName 0 --json
has out.txt '"value": "zero"'
(
    export TOLVANE_PROCESS_SESSION=3
    run 0 get ClientName --json
    has out.txt '"value": "pc-17 ä"'
    run 0 set ClientType set-for-three
    run 0 get ClientType 3 --json
    has out.txt '"value": "set-for-three"'
)
(export TOLVANE_PROCESS_SESSION=x; run 2 get ClientName)

# Stored bytes that are not a well-formed value of their kind are shown.
cat >odd.reg <<'EOF'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session\9\Connection]
"ClientName"=hex(1):61,00,62
"ClientHardwareId"=hex(4):01,02
"fPublishedApp"=dword:00000002
EOF
run 0 import odd.reg
run 0 get ClientName 9 --json
has out.txt '"value": "ab"'
has out.txt '"bytes": "610062"'
run 0 get ClientHardwareId 9 --json
has out.txt '"value": 513'
has out.txt '"bytes": "0102"'
run 0 get fPublishedApp 9 --json
has out.txt '"value": 1'
has out.txt '"bytes": "02000000"'

run 0 sessions --json
has out.txt '"session": 0'
has out.txt '"session": 3'
has out.txt '"clientHardwareId": 4660'
has out.txt '"clientName": "pc-17 ä"'
run 0 sessions
has out.txt '3          "pc-17 ä"'

# ---- Bad input: usage errors (2) change nothing --------------------------------
cp "$hive" before.reg
run 2 get ClientNmae 3
has err.txt "unknown value name 'ClientNmae'; the closest are ClientName"
run 2 set HRes 4294967296 --session 3
has err.txt 'from 0 to 4294967295'
run 2 set HRes -1 --session 3
run 2 set HRes abc --session 3
run 2 set HRes 0x --session 3
run 2 set INetClient 2 --session 3
has err.txt '0, 1, true or false'
run 2 set ClientName a b --session 3
run 2 set AppNames one "" --session 3
run 2 set ClientName x --scope nowhere
run 2 set ClientName x --session 4294967295
run 2 set ClientName x --session 12x
run 2 suppress INetClient --session 3
has err.txt 'flags know no suppression markers'
run 2 delete ClientName extra --session 3
run 2 nosuchcommand
has err.txt "sessinfo: unknown command 'nosuchcommand'"
run 2 --hive "$hive" --json nosuchcommand
has err.txt "\"message\":\"unknown command 'nosuchcommand'"
run 2
has err.txt 'sessinfo: no command given'
cmp -s "$hive" before.reg || fail "a refused command changed the hive"

for command in "" show get set suppress delete sessions export import; do
    run 0 $command --help
    has out.txt 'Usage'
done

# ---- Import ------------------------------------------------------------------------
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\3\\Connection]\r\n"ClientName"="changed"\r\n"HRes"=dword:zz\r\n' |
    utf16_file bad.reg
run 1 import bad.reg
has err.txt 'bad.reg:5: dword: takes 1 to 8 hex digits'
cmp -s "$hive" before.reg || fail "a malformed file changed the hive"

printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"x"=dword:1\r\n' >outside.reg
run 1 import outside.reg
has err.txt 'outside.reg:3: HKEY_LOCAL_MACHINE\Software\Other lies outside'
cmp -s "$hive" before.reg || fail "a refused key changed the hive"
run 0 import outside.reg --dry-run --any-key
has out.txt 'outside.reg:4: set value HKEY_LOCAL_MACHINE\Software\Other "x" = dword:00000001'
cmp -s "$hive" before.reg || fail "a dry run changed the hive"
run 0 import outside.reg --any-key --json
has out.txt '"applied": true'
run 0 import odd.reg --dry-run --json
has out.txt '"applied": false'
has out.txt '"bytes": "610062"'

# 8-bit text with the version 5 header is read in the ANSI code page, as
# Windows reads it.
printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n"ClientName"="caf\351"\r\n' \
    'HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session\5\Connection' >ansi5.reg
run 0 import ansi5.reg --dry-run
has out.txt "ansi5.reg:4: set value HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\5\\Connection \"ClientName\" = \"$(printf 'caf\303\251')\""
printf '\357\273\277Windows Registry Editor Version 5.00\r\n' >utf8.reg
run 1 import utf8.reg
has err.txt 'utf8.reg:1: UTF-8 with a byte order mark'
run 1 import missing.reg
has err.txt 'missing.reg: cannot read the file: No such file or directory'
mkdir adir
run 1 import adir
has err.txt 'a directory'

# ---- Export, and a round trip through a fresh hive ---------------------------------
run 0 export 3 -o s3.reg
utf8_text s3.reg >s3.txt
has s3.txt 'Windows Registry Editor Version 5.00'
has s3.txt '[HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session\3\Connection]'
has s3.txt '"ClientName"="pc-17 ä"'
has s3.txt '"VRes"=hex(0):00,00,00,00'
has s3.txt '"UserName"=hex(0):'
lacks s3.txt 'Session\9'
# One session's record carries the machine's defaults only when asked: on
# another host they would replace that host's own. --all carries them.
lacks s3.txt 'GroupPolicy\Defaults'
run 0 export 3 --with-defaults -o s3-defaults.reg
utf8_text s3-defaults.reg >s3-defaults.txt
has s3-defaults.txt '[HKEY_LOCAL_MACHINE\Software\Velmora\GroupPolicy\Defaults]'
has s3-defaults.txt '"ClientName"="fallback"'
has s3-defaults.txt '"ClientName"="pc-17 ä"'
head -c 2 s3.reg | od -An -tx1 | grep -q 'ff fe' || fail "no byte order mark"
run 0 export --all -o all.reg --json
has out.txt '"file": "all.reg"'
utf8_text all.reg >all.txt
has all.txt '"ClientName"=hex(1):61,00,62'
has all.txt '"ClientHardwareId"=hex(4):01,02'
has all.txt '[HKEY_LOCAL_MACHINE\Software\Velmora\GroupPolicy\Defaults]'
run 0 export 3
cmp -s out.txt s3.reg || fail "export to standard output differs from export -o"
run 2 export 3 --all
run 2 export 3 --json

(export TOLVANE_HIVE=$work/fresh.reg; run 0 import all.reg)
(export TOLVANE_HIVE=$work/fresh.reg; run 0 export --all -o again.reg)
cmp -s all.reg again.reg || fail "export, import, export gave other bytes"

# A hive of thousands of sessions, more than export formats at once, in
# numeric order: export --all writes the registry's order ("10" before "2"),
# every key line, value and blank line in place, to a file and to standard
# output alike.
many_sessions() {
    awk '{
        printf "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\%d]\r\n\r\n", $1
        printf "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\%d\\Connection]\r\n", $1
        printf "\"ClientName\"=\"client-%d\"\r\n\"HRes\"=dword:%08x\r\n", $1, $1
        printf "\"AppNames\"=hex(7):61,00,00,00,00,00\r\n\"UserName\"=\"user %d\"\r\n\r\n", $1
    }'
}
defaults_key='[HKEY_LOCAL_MACHINE\\Software\\Velmora\\GroupPolicy\\Defaults]\r\n"ColorDepth"=dword:00000018\r\n\r\n'
{ printf 'Windows Registry Editor Version 5.00\r\n\r\n'; printf "$defaults_key"
  printf '[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session]\r\n\r\n'
  seq 1 3000 | many_sessions; } | utf16_file many-hive.reg
{ printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session]\r\n\r\n'
  seq 1 3000 | LC_ALL=C sort | many_sessions; printf "$defaults_key"; } | utf16_file many-expected.reg
(export TOLVANE_HIVE=$work/many-hive.reg; run 0 export --all -o many-out.reg; run 0 export --all)
utf8_text many-expected.reg >many-expected.txt
cmp -s many-out.reg many-expected.reg ||
    fail "export --all of 3,000 sessions gave other bytes: $(utf8_text many-out.reg | diff many-expected.txt - | head -n 5)"
cmp -s out.txt many-expected.reg || fail "export --all of 3,000 sessions to standard output gave other bytes"

# Every stored form the store can meet, exported exactly as under Wine; and a
# file that Wine's regedit /e wrote imports to the bytes it states. The forms
# are written in the order of their names, the one order Windows (creation
# order) and Wine (sorted) agree on.
sed 's/$/\r/' "$tests/stored-forms.txt" | utf16_file forms.reg
(export TOLVANE_HIVE=$work/forms-hive.reg; run 0 import forms.reg; run 0 export --all -o forms-out.reg)
utf8_text forms-out.reg >forms-out.txt
cmp -s forms-out.txt "$tests/stored-forms.expected" ||
    fail "the stored forms exported otherwise: $(diff "$tests/stored-forms.expected" forms-out.txt)"
(export TOLVANE_HIVE=$work/wine-hive.reg; run 0 import "$tests/wine-regedit-export.reg"; run 0 export --all -o wine-out.reg)
cmp -s wine-out.reg "$tests/wine-regedit-export.reg" || fail "regedit's file did not import to its bytes"

# The session list and the record views, byte for byte, over every form a
# listed value takes: each layer, markers, wrong types, strings cut short or
# holding escapes, controls, a lone surrogate and a name longer than the
# columns' line; and key names that are sessions and that are not.
{
    cat "$tests/sessions-forms.txt"
    printf '[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\8\\Connection]\n"ClientName"="%s"\n' \
        "long$(printf '%01100d' 8)"
} | sed 's/$/\r/' | utf16_file listed.reg
for command in "sessions" "sessions --json" "show 2" "show 6 --json" "get ClientHardwareId 12 --json"; do
    echo "\$ sessinfo $command"
    # shellcheck disable=SC2086
    "$sessinfo" --hive listed.reg $command || echo "exit status $?"
done >listed.txt 2>&1
cmp -s listed.txt "$tests/sessions-forms.expected" ||
    fail "the listed forms read otherwise: $(diff "$tests/sessions-forms.expected" listed.txt)"
printf 'Windows Registry Editor Version 5.00\r\n' | utf16_file no-sessions.reg
"$sessinfo" --hive no-sessions.reg sessions --json >listed.txt
printf '{\n  "sessions": []\n}\n' | cmp -s listed.txt - || fail "an empty list reads $(cat listed.txt)"
"$sessinfo" --hive no-sessions.reg sessions >listed.txt
echo "SESSION    CLIENT NAME              HARDWARE ID" | cmp -s listed.txt - ||
    fail "an empty list reads $(cat listed.txt)"

# ---- The hive file -------------------------------------------------------------------
chmod 640 "$hive"
run 0 set ClientName kept-mode --session 1
[ "$(stat -c %a "$hive")" = 640 ] || fail "the hive's permissions were not kept: $(stat -c %a "$hive")"
[ -z "$(find "$work" -maxdepth 1 -name 'hive.reg.??????')" ] || fail "a temporary hive was left behind"

run 0 --hive "$work/explicit.reg" set ClientName x --session 1
[ -f "$work/explicit.reg" ] || fail "--hive was not used"
(unset TOLVANE_HIVE; "$sessinfo" set ClientName x --session 1) || fail "default hive"
[ -f "$work/state/tolvane/registry.reg" ] || fail "no hive under XDG_STATE_HOME"
(unset TOLVANE_HIVE XDG_STATE_HOME; "$sessinfo" set ClientName x --session 1) || fail "HOME hive"
[ -f "$work/home/.local/state/tolvane/registry.reg" ] || fail "no hive under ~/.local/state"
# A reader of a hive that does not exist is refused: an empty answer would
# look like lost data. Only the default place, never written, reads as empty.
for command in "get ClientName 1" "show 1" "sessions" "export --all"; do
    # shellcheck disable=SC2086
    (export TOLVANE_HIVE=$work/absent.reg; run 1 $command)
    has err.txt "sessinfo: $work/absent.reg: no such hive: No such file or directory"
    [ -s out.txt ] && fail "$command on a missing hive printed: $(cat out.txt)"
    # shellcheck disable=SC2086
    run 1 --hive "$work/no/such/dir/h.reg" $command
    has err.txt "h.reg: no such hive"
done
[ -e "$work/absent.reg" ] && fail "a read created the hive"
# What needs no record still runs: where, describe, a dry run.
for command in "where" "describe HRes" "import --dry-run $sample"; do
    # shellcheck disable=SC2086
    run 0 --hive "$work/absent.reg" $command
done
[ -e "$work/absent.reg" ] && fail "a dry run created the hive"
(unset TOLVANE_HIVE; export XDG_STATE_HOME=$work/never; run 0 sessions)
has err.txt "sessinfo: $work/never/tolvane/registry.reg: nothing has been stored yet"
has out.txt "SESSION"

mkdir hivedir
(export TOLVANE_HIVE=$work/hivedir; run 1 get ClientName 1)
has err.txt 'the hive is a directory'
printf 'Windows Registry Editor Version 5.00\r\n\r\n"orphan"=dword:1\r\n' | utf16_file broken.reg
cp broken.reg broken.copy
(export TOLVANE_HIVE=$work/broken.reg; run 1 set ClientName x --session 1)
has err.txt 'broken.reg:3: a value before the first key (the hive is left as it is)'
cmp -s broken.reg broken.copy || fail "a broken hive was changed"
# The readers load only the keys they read, but a fault anywhere in the hive
# still refuses it, and a session's record is not mixed with one whose number
# begins the same.
connection='[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\%s\\Connection]\r\n'
printf "Windows Registry Editor Version 5.00\r\n\r\n$connection\"ClientName\"=\"one\"\r\n$connection\"ClientName\"=\"ten\"\r\n" \
    1 10 | utf16_file sections.reg
(export TOLVANE_HIVE=$work/sections.reg; run 0 get ClientName 1 --value)
[ "$(cat out.txt)" = one ] || fail "get of session 1 read $(cat out.txt)"
(export TOLVANE_HIVE=$work/sections.reg; run 0 get ClientName --session 10 --value)
[ "$(cat out.txt)" = ten ] || fail "get --session 10 read $(cat out.txt)"
printf "Windows Registry Editor Version 5.00\r\n\r\n$connection\"ClientName\"=\"one\"\r\n$connection\"HRes\"=dword:zz\r\n" \
    1 2 | utf16_file sections.reg
for reader in 'show 1' 'get ClientName 1' sessions; do
    # shellcheck disable=SC2086
    (export TOLVANE_HIVE=$work/sections.reg; run 1 $reader)
    has err.txt 'sections.reg:6: dword: takes 1 to 8 hex digits (the hive is left as it is)'
done
# The writers load and write back only the keys they change: a record
# written by hand (a short dword:, a blank before '=') keeps its text
# through every writer's change of another record or of the defaults,
# which the whole hive's export would write otherwise.
printf '[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\1\\Connection]\r\n"HRes"=dword:1\r\n"ClientName" ="one"\r\n\r\n' \
    >by-hand.txt
printf "$connection\"ClientName\"=\"four\"\r\n" 4 >import-four.txt
{ printf 'Windows Registry Editor Version 5.00\r\n\r\n'; cat import-four.txt; } | utf16_file import-four.reg
for writer in 'set ClientName three --session 3' 'suppress UserName --session 2' \
    'delete ClientName 2' 'remove-session 2' 'import import-four.reg' \
    'set ClientName fallback --scope defaults'; do
    { printf 'Windows Registry Editor Version 5.00\r\n\r\n'; cat by-hand.txt
      printf "$connection\"ClientName\"=\"two\"\r\n\r\n" 2; } | utf16_file by-hand.reg
    # shellcheck disable=SC2086
    (export TOLVANE_HIVE=$work/by-hand.reg; run 0 $writer)
    iconv -f UTF-16 -t UTF-8 by-hand.reg | grep -F -A 3 'Session\1\Connection]' | head -n 4 >kept.txt
    cmp -s kept.txt by-hand.txt || fail "$writer rewrote another record (kept.txt)"
done
(export TOLVANE_HIVE=$work/by-hand.reg; run 0 get ClientName --scope defaults --value)
[ "$(cat out.txt)" = fallback ] || fail "the defaults' change read back as $(cat out.txt)"
printf 'Windows Registry Editor Version 6.00\r\n' | utf16_file v6.reg
(export TOLVANE_HIVE=$work/v6.reg; run 1 show 1)
has err.txt 'unknown header'
# A hive whose folder cannot be made (a file stands in its way).
(export TOLVANE_HIVE=$work/hive.reg/inner.reg; run 1 set ClientName x --session 1)
has err.txt "the hive's folder $work/hive.reg is missing (Not a directory)"
# Permissions do not stop root, who runs CI; these run for anyone else.
if [ "$(id -u)" -ne 0 ]; then
    cp "$hive" unreadable.reg
    chmod 000 unreadable.reg
    (export TOLVANE_HIVE=$work/unreadable.reg; run 1 show 1)
    has err.txt 'cannot read the hive'
    # A hive that cannot be written back: the command fails and the hive stays.
    mkdir readonly
    cp "$hive" readonly/hive.reg
    : >readonly/hive.reg.lock
    chmod 555 readonly
    (export TOLVANE_HIVE=$work/readonly/hive.reg; run 1 set ClientName nowhere --session 1)
    has err.txt 'cannot write beside the hive'
    cmp -s readonly/hive.reg "$hive" || fail "a failed write-back changed the hive"
    chmod 755 readonly
fi

# ---- Conventions: output that fails, messages, usage, version --------------------
# A write to standard output that fails fails the command.
for command in "export --all" "show 3" "sessions" "--json get ClientName 3" "get ClientName 3 --value" \
    "describe HRes" "import --dry-run odd.reg"; do
    # shellcheck disable=SC2086
    "$sessinfo" $command >/dev/full 2>err.txt
    status=$?
    [ "$status" -eq 1 ] || fail "sessinfo $command >/dev/full exited $status, not 1"
    has err.txt 'standard output: No space left on device'
done
# export -o that cannot finish leaves no cut file, and an old file whole.
cp "$hive" before.reg
(
    trap '' XFSZ
    ulimit -f 1
    "$sessinfo" export --all -o cut.reg 2>err.txt
    echo $? >status.txt
    echo old >kept.reg
    "$sessinfo" export --all -o kept.reg --force 2>>err.txt
    echo $? >>status.txt
)
[ "$(cat status.txt | tr '\n' ' ')" = "1 1 " ] || fail "export -o past the file size limit exited $(cat status.txt)"
has err.txt 'cut.reg: cannot write the file: File too large; nothing was written'
[ -e cut.reg ] && fail "export -o left a cut file"
[ "$(cat kept.reg)" = old ] || fail "a failed export -o --force changed the old file"
[ -z "$(find . -name '*.tmp.*')" ] || fail "temporary files left: $(find . -name '*.tmp.*')"
# export -o replaces a file only with --force.
run 1 export 3 -o kept.reg
has err.txt 'sessinfo: kept.reg: the file exists (--force replaces it)'
[ "$(cat kept.reg)" = old ] || fail "export -o without --force replaced a file"
run 0 export 3 -o kept.reg --force
cmp -s kept.reg s3.reg || fail "export -o --force did not replace the file"
run 2 export 3 --force

# Every message is the program's, usage errors too; with --json, an object.
for command in "nosuchcommand" "show --bogus" "get" "set HRes" "get ClientNmae 3" "export 3 --all" \
    "set HRes 1 --scope defaults --session 3" "remove-session" "show 3 --scope nowhere"; do
    # shellcheck disable=SC2086
    "$sessinfo" $command >out.txt 2>err.txt
    status=$?
    [ "$status" -eq 2 ] || fail "sessinfo $command exited $status, not 2"
    [ -s err.txt ] || fail "sessinfo $command said nothing"
    grep -v '^sessinfo: ' err.txt >stray.txt && fail "sessinfo $command: a message without the prefix: $(cat stray.txt)"
    # shellcheck disable=SC2086
    "$sessinfo" --json $command >out.txt 2>err.txt
    grep -q '^{"error":{"message":".*","status":2}}$' err.txt ||
        fail "sessinfo --json $command: not a JSON error: $(cat err.txt)"
done
run 1 --json import missing.reg
has err.txt '{"error":{"message":"missing.reg: cannot read the file: No such file or directory","status":1}}'

run 0 --version
[ "$(cat out.txt)" = "sessinfo $version" ] || fail "--version printed $(cat out.txt)"
# Usage lines name the program and the command.
for row in "show:show [OPTIONS] [SESSION]" "get:get [OPTIONS] NAME [SESSION]" \
    "set:set [OPTIONS] NAME [VALUE...]" "delete:delete [OPTIONS] NAME" \
    "remove-session:remove-session [OPTIONS] SESSION" "import:import [OPTIONS] FILE" \
    "describe:describe [OPTIONS] NAME" "where:where"; do
    run 0 "${row%%:*}" --help
    has out.txt "Usage: sessinfo ${row#*:}"
done
run 0 --help
has out.txt 'Usage: sessinfo [OPTIONS] SUBCOMMAND'
has out.txt '--hive'

# ---- Reading: --value, filters, scopes, records that are not there ---------------
run 0 get ClientName 3 --value
[ "$(cat out.txt)" = "pc-17 ä" ] || fail "get --value printed '$(cat out.txt)'"
run 0 get AppNames 3 --value
[ "$(cat out.txt)" = "one
two" ] || fail "get --value of a multi-string printed '$(cat out.txt)'"
run 0 get HRes 3 --value
[ "$(cat out.txt)" = 4294967295 ] || fail "get --value of a number printed '$(cat out.txt)'"
run 0 get UserName 3 --value
[ -s out.txt ] && fail "get --value of no value printed '$(cat out.txt)'"

run 0 show 3 --stored --json
[ "$(grep -c '"name":' out.txt)" -eq 8 ] || fail "show --stored listed $(grep -c '"name":' out.txt) values, not 8"
lacks out.txt '"built-in"'
lacks out.txt '"defaults"'
run 0 show 3 --name 'client*'
has out.txt 'ClientName             string       session    "pc-17 ä"'
has out.txt 'ClientHardwareId '
lacks out.txt 'UserName'
[ "$(grep -c '^Client' out.txt)" -eq 11 ] || fail "show --name 'client*' listed $(grep -c '^Client' out.txt) values"
run 0 show 3 --name '?res' --stored
has out.txt 'HRes '
has out.txt 'VRes '
[ "$(wc -l <out.txt)" -eq 4 ] || fail "show --name '?res' --stored: $(cat out.txt)"

run 0 set UserName user-scope --scope user --session 3
run 0 set WdDLL at-root --scope root
run 0 get UserName 3 --scope user --json
has out.txt '"value": "user-scope"'
has out.txt '"source": "stored"'
has out.txt '"scope": "user"'
run 0 get UserName 3 --json
has out.txt '"source": "suppressed"'
run 0 get WdDLL --scope root --value
[ "$(cat out.txt)" = at-root ] || fail "get --scope root printed '$(cat out.txt)'"
run 0 show --scope defaults --stored
has out.txt 'ClientName             string       stored     "fallback"'
has out.txt 'UserName               string       stored     "fallback-user"'
run 0 get VRes 3 --scope connection --json
has out.txt '"source": "suppressed"'
has out.txt '"bytes": "00000000"'
run 0 get ClientName 3 --scope user --json
has out.txt '"source": "not stored"'
for command in "get ClientName 3 --scope defaults" "show 3 --scope root" \
    "set ClientName x --scope defaults --session 3" "delete ClientName --scope root --session 3"; do
    # shellcheck disable=SC2086
    run 2 $command
    has err.txt 'belongs to no session: give no session with it'
done

run 0 show 77
has err.txt 'sessinfo: session 77 has no record: the values shown come from the defaults and the built-in ones'
has out.txt 'ClientName             string       defaults   "fallback"'
run 0 show 3
[ -s err.txt ] && fail "show of a recorded session said: $(cat err.txt)"

run 0 where
[ "$(cat out.txt)" = "$hive" ] || fail "where printed '$(cat out.txt)'"
run 0 describe hres
has out.txt 'HRes (number): Horizontal resolution'
has out.txt "The width of the client's display, in pixels."
run 0 describe hres --json
has out.txt '"displayName": "Horizontal resolution"'
run 2 describe HResx
has err.txt "unknown value name 'HResx'"

# ---- Removing: nothing stored changes nothing; a whole record -----------------------
cp "$hive" before.reg
run 3 delete ClientName --session 42
has err.txt 'sessinfo: ClientName: nothing stored at the connection scope of session 42; nothing was changed'
run 3 delete DomainName --scope defaults
cmp -s "$hive" before.reg || fail "a delete of nothing changed the hive"
run 0 sessions
lacks out.txt '42 '
run 0 delete HRes --session 3
run 0 get HRes 3 --json
has out.txt '"source": "built-in"'

run 0 set ClientName doomed --session 8
run 0 set UserName doomed-user --scope user --session 8
run 0 remove-session 8 --json
has out.txt '"key": "HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\8"'
run 0 export --all
utf8_text out.txt >all-after.txt
lacks all-after.txt 'Session\8'
has all-after.txt 'Session\3\Connection'
run 3 remove-session 8
has err.txt 'sessinfo: session 8 has no record; nothing was changed'

# import - reads standard input.
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\12\\Connection]\r\n"ClientName"="piped"\r\n' >piped.reg
"$sessinfo" import --dry-run - <piped.reg >out.txt 2>err.txt || fail "import --dry-run - failed: $(cat err.txt)"
has out.txt '-:4: set value HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session\12\Connection "ClientName" = "piped"'
"$sessinfo" import - <piped.reg >out.txt 2>err.txt || fail "import - failed: $(cat err.txt)"
run 0 get ClientName 12 --value
[ "$(cat out.txt)" = piped ] || fail "import - stored '$(cat out.txt)'"
printf 'REGEDIT4\r\n\r\n"orphan"=dword:1\r\n' | "$sessinfo" import - >out.txt 2>err.txt
has err.txt 'sessinfo: -:3: a value before the first key'

# --lenient leaves out what Windows' importer skips, names it, imports the rest.
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\13\\Connection]\r\n"ClientName"="Value1\\0"\r\n"UserName"="kept"\r\n' >skips.reg
cp "$hive" before.reg
run 1 import skips.reg
has err.txt 'sessinfo: skips.reg:4: '
cmp -s "$hive" before.reg || fail "a refused file changed the hive"
run 0 import skips.reg --lenient
has err.txt 'sessinfo: skips.reg:4: skipped: '
run 0 get UserName 13 --value
[ "$(cat out.txt)" = kept ] || fail "--lenient did not import the rest: '$(cat out.txt)'"
run 0 get ClientName 13 --json
has out.txt '"source": "defaults"'
run 0 import skips.reg --lenient --dry-run --json
has out.txt '"line": 4'

# ---- The sample hive -------------------------------------------------------------
cp "$sample" sample.reg
run 0 --hive sample.reg sessions --json
has out.txt '"session": 1'
has out.txt '"session": 2'
run 0 --hive sample.reg show 2 --json
has out.txt '"source": "defaults"'
has out.txt '"source": "session"'
has out.txt '"source": "suppressed"'
cmp -s sample.reg "$sample" || fail "reading the sample changed it"

# ---- One session syntax: in place or --session, for every command ---------------
(
    export TOLVANE_HIVE=$work/syntax.reg
    # Rows: a writer's arguments|a reader's arguments|what the reader prints.
    rows='set ClientName in-place 21|get ClientName --session 21 --value|in-place
set ClientName as-option --session 22|get ClientName 22 --value|as-option
set HRes 640 23|get HRes --session 23 --value|640
suppress VRes 0 24|get VRes --session 24 --json|"source": "suppressed"
set ClientName --session 25 -- -dash|get ClientName 25 --value|-dash
delete ClientName 21|show --session 21 --stored|Session 21'
    echo "$rows" | while IFS='|' read -r writer reader shows; do
        # shellcheck disable=SC2086
        run 0 $writer
        # shellcheck disable=SC2086
        run 0 $reader
        has out.txt "$shows"
    done
    run 0 get ClientName 21 --value
    [ -s out.txt ] && fail "delete ClientName 21 left: $(cat out.txt)"
    # Each refusal names the form that works.
    run 2 get ClientName 2 --session 3
    has err.txt "two sessions given (2 and --session 3): give SESSION or --session N, once"
    run 2 set ClientName one two
    has err.txt "ClientName is a string: give one VALUE (and the session after it, or as --session N)"
    run 2 set HRes 1 2 3
    has err.txt "give one VALUE (and the session after it"
    run 2 delete ClientName 21 --session 22
    has err.txt "give SESSION or --session N"
    # A multi-string's arguments are all its strings.
    run 0 set AppNames a 7 --session 26
    run 0 get AppNames 26 --value
    [ "$(cat out.txt)" = "a
7" ] || fail "set AppNames a 7 stored: $(cat out.txt)"

    # ---- A session without a record, under --json and not --------------------------
    run 0 set ClientName first 30
    has err.txt "sessinfo: creating the record of session 30"
    run 0 set ClientName again 30
    lacks err.txt "creating the record"
    run 0 --json set ClientName first 31
    has out.txt '"recordCreated": true'
    [ -s err.txt ] && fail "set --json wrote plain text on stderr: $(cat err.txt)"
    run 0 --json show 32
    has out.txt '"record": false'
    has out.txt '"notes": ['
    has out.txt 'session 32 has no record'
    [ -s err.txt ] && fail "show --json wrote plain text on stderr: $(cat err.txt)"
    run 0 --json get HRes 32 --value
    has out.txt '"record": false'
    has out.txt '"value": 0'
    run 0 --json get HRes 30
    has out.txt '"record": true'
)

# ---- Messages in the tool's words ---------------------------------------------------
# Rows: arguments|exit status|what standard error says.
rows='--wait -1 set ClientName x --session 1|2|--wait: takes a number of seconds, 0 or more (0: do not wait), not '"'"'-1'"'"'
--wait abc show 1|2|--wait: takes a number of seconds, 0 or more (0: do not wait), not '"'"'abc'"'"'
--hive a.reg --hive b.reg show 1|2|--hive is given 2 times: give it once (sessinfo show --help lists its options)
show --scope|2|--scope needs a value
get|2|give the NAME (sessinfo get --help lists its options)
show --bogus|2|not expected: --bogus'
echo "$rows" | while IFS='|' read -r arguments status says; do
    # shellcheck disable=SC2086
    run "$status" $arguments
    has err.txt "sessinfo: $says"
    lacks err.txt "179769"
done
# Windows' ways of asking for help, and the global options in a command's help.
run 0 "/?"
has out.txt "Usage: sessinfo [OPTIONS] SUBCOMMAND"
run 0 "-?"
has out.txt "Usage: sessinfo [OPTIONS] SUBCOMMAND"
run 0 show "/?"
has out.txt "Usage: sessinfo show"
run 0 set "-?"
has out.txt "Usage: sessinfo set"
run 0 get --help
has out.txt "Global options, before or after the command: --json, and on Linux --hive FILE"
# Help that cannot be written is a failure.
if [ -w /dev/full ]; then
    "$sessinfo" --help >/dev/full 2>err.txt && fail "--help >/dev/full exited 0"
    has err.txt "cannot write to standard output"
fi

# ---- export -o: standard output, and a folder that is missing ----------------------
run 0 export 3 -o s3-now.reg
run 0 export 3 -o -
cmp -s out.txt s3-now.reg || fail "export -o - differs from export -o FILE"
[ -e ./- ] && fail "export -o - made a file named -"
run 1 export 3 -o "$work/nodir/x.reg"
has err.txt "x.reg: the folder $work/nodir does not exist (export makes no folders: create it first)"
[ -e "$work/nodir" ] && fail "export made the folder"

# ---- A value the module does not read as written is never hidden ----------------
# Rows: value name|the .reg line's data|what the views show of it|the layer
# the getter answers from|what the module reads. Each is a catalogue name
# stored with the wrong type: the number getter passes over it, the string
# getter takes a number's bytes as text.
typed=$work/typed
mkdir -p "$typed"
rows='ClientHardwareId|"8194"|string "8194"|built-in|the built-in default
HRes|hex(b):00,05,00,00,00,00,00,00|64-bit number hex(b):00,05,00,00,00,00,00,00|built-in|the built-in default
ClientName|dword:00000010|number dword:00000010|session|it as shown'
{
    printf 'Windows Registry Editor Version 5.00\n\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\7\\Connection]\n'
    echo "$rows" | while IFS='|' read -r name data _; do printf '"%s"=%s\n' "$name" "$data"; done
    printf '"ClientHardwareIdd"=dword:00000010\n'
} >"$typed/typed.reg"
(
    export TOLVANE_HIVE=$typed/hive.reg
    run 0 import "$typed/typed.reg"
    cp err.txt import-err.txt
    run 0 show 7 --stored
    cp out.txt stored.txt
    run 0 --json show 7
    cp out.txt show.json
    run 0 sessions
    cp out.txt sessions.txt
    line=4
    echo "$rows" | while IFS='|' read -r name data shown source reads; do
        has import-err.txt "typed.reg:$line: warning: $name is a "
        has import-err.txt "stored here as $shown"
        has stored.txt "(stored: $shown; the module reads $reads)"
        run 0 get "$name" 7
        has out.txt " $source "
        has out.txt "(stored: $shown; the module reads $reads)"
        line=$((line + 1))
    done
    grep -q '"reads": "the built-in default"' show.json || fail "show --json names no reading: $(cat show.json)"
    has sessions.txt '(ClientHardwareId stored: string "8194"; the module reads the built-in default)'
    # The misspelt name: named at import with the nearest names, listed by show.
    has import-err.txt "typed.reg:7: warning: 'ClientHardwareIdd' is no value of the record"
    has import-err.txt "the closest are ClientHardwareId"
    has stored.txt "ClientHardwareIdd      (unknown)    stored     number dword:00000010  (not in the catalogue"
    has show.json '"notInCatalogue"'
    # A value stored as it belongs is no warning and shows no stored form.
    run 0 set ClientName proper --session 7
    run 0 export 7 -o good.reg
    run 0 import good.reg
    lacks err.txt "warning: ClientName"
    run 0 get ClientName 7
    lacks out.txt "(stored:"
)

finish_checks sessinfo
