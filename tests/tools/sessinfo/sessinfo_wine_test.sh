#!/bin/sh
# sessinfo.exe under Wine, on the registry of the build's prefix: the
# commands, then the round trips with Wine's own regedit (always the 64-bit
# one, which sees the view the module reads):
# - a file written by `sessinfo export` of every stored form the store can
#   meet, imported by `regedit /s`, reads back with the same bytes, except
#   for what Wine's importer changes itself: it appends a NUL unit to a
#   REG_SZ or REG_EXPAND_SZ without one and pads an odd-length one, so those
#   come back as stored-forms-after-regedit.expected shows;
# - a file written by `regedit /e` imports with `sessinfo import` to exactly
#   the bytes it states (sessinfo's export of them is Wine's file, byte for
#   byte); Wine's own import appends its NUL to hex(2) there too;
# - a string holding CR LF, which regedit /e writes with \r\n, imports with
#   those two units, and a multi-string without a closing NUL comes back
#   from regedit /s with one.
#   sessinfo_wine_test.sh WINE_RUN BITS PREFIX SESSINFO_EXE WORKDIR TESTDIR
. "$(dirname "$0")/../../support/test_helpers.sh"
need_args 6 "WINE_RUN BITS PREFIX SESSINFO_EXE WORKDIR TESTDIR" "$@"
run=$1
bits=$2
prefix=$3
exe=$4
tests=$6
start_checks "$5"

sessinfo() {
    "$run" "$bits" "$prefix" "$exe" "$@"
}

regedit() {
    "$run" 64 "$prefix" regedit "$@"
}

check() {
    expected_of_check=$1
    shift
    expect_status "$expected_of_check" sessinfo "$@"
}

# version5 TEXT FILE: a version 5 file from UTF-8 text with plain line ends.
version5() {
    sed 's/$/\r/' "$1" | utf16_file "$2"
}

same_text() {
    utf8_text "$1" >"$1.txt"
    cmp -s "$1.txt" "$2" || fail "$1 is not $2: $(diff "$2" "$1.txt")"
}

cat >clear.txt <<'END'
Windows Registry Editor Version 5.00

[-HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session]

[-HKEY_LOCAL_MACHINE\Software\Velmora\GroupPolicy\Defaults]
END
version5 clear.txt clear.reg
version5 "$tests/stored-forms.txt" forms.reg

# ---- Commands ------------------------------------------------------------------
check 0 import clear.reg
check 0 set ClientName "pc-17 ä"
check 0 set ClientHardwareId 0x1234 --session 3
check 0 set ColorDepth 24 --scope defaults
check 0 suppress VRes --session 3
check 0 set AppNames one two --session 3
check 0 get ClientName 1 --json
has out.txt '"value": "pc-17 ä"'
has out.txt '"session": 1'
check 0 get ClientName --json
has out.txt '"value": "pc-17 ä"'
check 0 get ColorDepth 3 --json
has out.txt '"source": "defaults"'
check 0 get VRes 3 --json
has out.txt '"source": "suppressed"'
has out.txt '"bytes": "00000000"'
check 0 show 3 --json
[ "$(grep -c '"name":' out.txt)" -eq 54 ] || fail "show does not list 54 values"
check 0 show 3
has out.txt 'ClientHardwareId       number       session    4660'
check 0 delete ClientHardwareId --session 3
check 0 get ClientHardwareId 3 --json
has out.txt '"source": "built-in"'
check 0 sessions --json
has out.txt '"session": 1'
has out.txt '"session": 3'
check 2 get ClientNmae
has err.txt 'the closest are ClientName'
check 2 set HRes 4294967296
check 2 set INetClient 2
check 2 --hive x.reg show
has err.txt 'sessinfo: --hive and --wait are for Linux, where the registry is a hive file'
check 2 show --wait 5
has err.txt 'are for Linux'
check 0 '/?'
has out.txt 'Usage: sessinfo [OPTIONS] SUBCOMMAND'
check 0 show '-?'
has out.txt 'Usage: sessinfo show'
# export -o - is standard output; a missing folder is named, and not made.
check 0 export 1 -o -
head -c 2 out.txt | od -An -tx1 | grep -q 'ff fe' || fail "export -o - wrote no .reg file"
check 1 export --all -o 'C:\nosuch-folder\sessions.reg'
has err.txt 'the folder C:\nosuch-folder does not exist (export makes no folders: create it first)'
check 0 --help
has out.txt 'Usage: sessinfo [OPTIONS] SUBCOMMAND'
lacks out.txt '--hive'
lacks out.txt '--wait'
check 0 set --help
has out.txt 'Usage: sessinfo set [OPTIONS] NAME [VALUE...]'
check 0 --version
has out.txt 'sessinfo '
check 0 where
has out.txt 'the system registry (HKEY_LOCAL_MACHINE, 64-bit view)'
# A delete of what is not stored creates nothing.
check 3 delete ClientHardwareId --session 3
check 3 delete ClientName --session 42
has err.txt 'sessinfo: ClientName: nothing stored at the connection scope of session 42'
check 0 sessions --json
lacks out.txt '"session": 42'
check 0 set ClientName doomed --session 43
check 0 set UserName doomed --scope user --session 43
check 0 remove-session 43
check 0 sessions --json
lacks out.txt '"session": 43'
check 3 remove-session 43
check 2 --json get ClientNmae
has err.txt '{"error":{"message":"unknown value name'
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\1\\Connection]\r\n"ClientName"="no"\r\n"x"=dword:\r\n' |
    utf16_file bad.reg
check 1 import bad.reg
has err.txt 'bad.reg:5: dword: takes 1 to 8 hex digits'
check 0 get ClientName 1 --json
has out.txt '"value": "pc-17 ä"'

# ---- sessinfo export, then regedit /s ------------------------------------------------
check 0 import clear.reg
check 0 import forms.reg
check 0 export --all -o ours.reg
echo kept >kept.reg
check 1 export --all -o kept.reg
has err.txt 'kept.reg: the file exists (--force replaces it)'
[ "$(cat kept.reg)" = kept ] || fail "export -o replaced a file without --force"
check 0 export --all -o kept.reg --force
cmp -s kept.reg ours.reg || fail "export -o --force did not replace the file"
same_text ours.reg "$tests/stored-forms.expected"
check 0 import clear.reg
regedit /s ours.reg || fail "regedit /s failed"
check 0 export --all -o back.reg
same_text back.reg "$tests/stored-forms-after-regedit.expected"

# ---- regedit /e, then sessinfo import ----------------------------------------------------
check 0 import clear.reg
check 0 import forms.reg
regedit /e live.reg 'HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session' || fail "regedit /e failed"
cmp -s live.reg "$tests/wine-regedit-export.reg" ||
    fail "regedit /e now writes other bytes than tests/tools/sessinfo/wine-regedit-export.reg"
check 0 import clear.reg
check 0 import live.reg
check 0 export --all -o imported.reg
cmp -s imported.reg live.reg || fail "sessinfo import of regedit's file did not give its bytes"
check 0 import clear.reg
regedit /s live.reg || fail "regedit /s failed"
check 0 export --all -o regedit-imported.reg
same_text regedit-imported.reg "$tests/wine-regedit-export-after-regedit.expected"

# ---- A line break in a string, a multi-string without its NUL ---------------------
# regedit /e writes the CR LF inside a string as \r\n, which sessinfo reads
# back as those two units; Wine's importer gives a multi-string that ends
# without a NUL unit one.
cat >breaks.txt <<'END'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session\5\Connection]
"ClientName"=hex(1):78,00,0d,00,0a,00,79,00,00,00
"AppNames"=hex(7):61,00,62,00
END
version5 breaks.txt breaks.reg
check 0 import clear.reg
regedit /s breaks.reg || fail "regedit /s failed"
regedit /e breaks-live.reg 'HKEY_LOCAL_MACHINE\Software\Velmora\Orn\Session\5' ||
    fail "regedit /e failed"
utf8_text breaks-live.reg >breaks-live.txt
has breaks-live.txt '"ClientName"="x\r\ny"'
has breaks-live.txt '"AppNames"=hex(7):61,00,62,00,00,00'
check 0 import clear.reg
check 0 import breaks-live.reg
check 0 export --all -o breaks-back.reg
utf8_text breaks-back.reg >breaks-back.txt
has breaks-back.txt '"ClientName"=hex(1):78,00,0d,00,0a,00,79,00,00,00'
has breaks-back.txt '"AppNames"=hex(7):61,00,62,00,00,00'

check 0 import clear.reg
finish_checks "sessinfo under Wine"
