#!/bin/sh
# sessinfo on the stand-in: every command against hive files in WORKDIR, with
# its exit status, its output, and what it leaves in the hive.
#   sessinfo_test.sh SESSINFO WORKDIR SAMPLE_HIVE
set -u
sessinfo=$1
work=$2
sample=$3
tests=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
unset TOLVANE_HIVE TOLVANE_PROCESS_SESSION
export HOME="$work/home" XDG_STATE_HOME="$work/state"

# Failures are counted in a file, so that checks in subshells count too.
: >"$work/failures"
fail() {
    echo "FAIL: $*"
    echo x >>"$work/failures"
}

# run EXPECTED_STATUS ARGS...: runs sessinfo, output in out.txt and err.txt.
run() {
    expected=$1
    shift
    "$sessinfo" "$@" >out.txt 2>err.txt
    status=$?
    if [ "$status" -ne "$expected" ]; then
        fail "sessinfo $* exited $status, not $expected; stderr: $(cat err.txt)"
    fi
}

# has FILE TEXT: FILE holds TEXT (fixed string).
has() {
    grep -qF -- "$2" "$1" || fail "$1 lacks '$2'; it holds: $(cat "$1")"
}

lacks() {
    if grep -qF -- "$2" "$1"; then
        fail "$1 holds '$2'"
    fi
}

# utf8 FILE: a version 5 file as UTF-8 text without carriage returns.
utf8() {
    iconv -f UTF-16 -t UTF-8 "$1" | tr -d '\r'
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
run 2
cmp -s "$hive" before.reg || fail "a refused command changed the hive"

for command in "" show get set suppress delete sessions export import; do
    run 0 $command --help
    has out.txt 'Usage'
done

# ---- Import ------------------------------------------------------------------------
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\3\\Connection]\r\n"ClientName"="changed"\r\n"HRes"=dword:zz\r\n' |
    iconv -f UTF-8 -t UTF-16LE >bad.body
printf '\377\376' | cat - bad.body >bad.reg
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
has err.txt 'missing.reg: cannot read the file'
mkdir adir
run 1 import adir
has err.txt 'a directory'

# ---- Export, and a round trip through a fresh hive ---------------------------------
run 0 export 3 -o s3.reg
utf8 s3.reg >s3.txt
has s3.txt 'Windows Registry Editor Version 5.00'
has s3.txt '[HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session\3\Connection]'
has s3.txt '"ClientName"="pc-17 ä"'
has s3.txt '"VRes"=hex(0):00,00,00,00'
has s3.txt '"UserName"=hex(0):'
has s3.txt '[HKEY_LOCAL_MACHINE\Software\Velmora\GroupPolicy\Defaults]'
lacks s3.txt 'Session\9'
head -c 2 s3.reg | od -An -tx1 | grep -q 'ff fe' || fail "no byte order mark"
run 0 export --all -o all.reg --json
has out.txt '"file": "all.reg"'
utf8 all.reg >all.txt
has all.txt '"ClientName"=hex(1):61,00,62'
has all.txt '"ClientHardwareId"=hex(4):01,02'
run 0 export 3
cmp -s out.txt s3.reg || fail "export to standard output differs from export -o"
run 2 export 3 --all
run 2 export 3 --json

(export TOLVANE_HIVE=$work/fresh.reg; run 0 import all.reg)
(export TOLVANE_HIVE=$work/fresh.reg; run 0 export --all -o again.reg)
cmp -s all.reg again.reg || fail "export, import, export gave other bytes"

# Every stored form the store can meet, exported exactly as under Wine; and a
# file that Wine's regedit /e wrote imports to the bytes it states.
printf '\377\376' >forms.reg
sed 's/$/\r/' "$tests/stored-forms.txt" | iconv -f UTF-8 -t UTF-16LE >>forms.reg
(export TOLVANE_HIVE=$work/forms-hive.reg; run 0 import forms.reg; run 0 export --all -o forms-out.reg)
utf8 forms-out.reg >forms-out.txt
cmp -s forms-out.txt "$tests/stored-forms.expected" ||
    fail "the stored forms exported otherwise: $(diff "$tests/stored-forms.expected" forms-out.txt)"
(export TOLVANE_HIVE=$work/wine-hive.reg; run 0 import "$tests/wine-regedit-export.reg"; run 0 export --all -o wine-out.reg)
cmp -s wine-out.reg "$tests/wine-regedit-export.reg" || fail "regedit's file did not import to its bytes"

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
(export TOLVANE_HIVE=$work/absent.reg; run 0 get ClientName 1)
[ -e "$work/absent.reg" ] && fail "a read created the hive"

mkdir hivedir
(export TOLVANE_HIVE=$work/hivedir; run 1 get ClientName 1)
has err.txt 'the hive is a directory'
printf 'Windows Registry Editor Version 5.00\r\n\r\n"orphan"=dword:1\r\n' | iconv -f UTF-8 -t UTF-16LE >broken.body
printf '\377\376' | cat - broken.body >broken.reg
cp broken.reg broken.copy
(export TOLVANE_HIVE=$work/broken.reg; run 1 set ClientName x --session 1)
has err.txt 'broken.reg:3: a value before the first key (the hive is left as it is)'
cmp -s broken.reg broken.copy || fail "a broken hive was changed"
printf 'Windows Registry Editor Version 6.00\r\n' | iconv -f UTF-8 -t UTF-16LE >v6.body
printf '\377\376' | cat - v6.body >v6.reg
(export TOLVANE_HIVE=$work/v6.reg; run 1 show 1)
has err.txt 'unknown header'
# A hive whose folder cannot be made (a file stands in its way).
(export TOLVANE_HIVE=$work/hive.reg/inner.reg; run 1 set ClientName x --session 1)
has err.txt "cannot create the hive's directory"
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

failures=$(wc -l <"$work/failures")
if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "all sessinfo checks passed"
