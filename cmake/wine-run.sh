#!/bin/sh
# Runs a Windows program under Wine for the cross builds: the emulator that
# CMake puts in front of every test and example.
#
#   wine-run.sh 32|64 PREFIX PROGRAM [ARGS...]
#   wine-run.sh 32|64 PREFIX --prepare
#
# 32 runs PROGRAM with the 32-bit loader, 64 with wine64. PREFIX is the Wine
# prefix; when it has not been initialised yet it is created here (once, under
# a lock, so that tests started together do not race); --prepare only does
# that. No display is needed:
# the programs are console programs, and the prompts to install Mono or Gecko
# are turned off.
#
# The program's standard output has its carriage returns removed, so that
# text-mode output reads the same as on Linux (CMake parses the test list
# that GoogleTest prints). The exit status is the program's.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 32|64 PREFIX PROGRAM [ARGS...] | --prepare" >&2
    exit 2
fi
bits=$1
prefix=$2
shift 2

case $bits in
    32)
        if [ -x /usr/lib/wine/wine ]; then loader=/usr/lib/wine/wine; else loader=wine; fi
        ;;
    64)
        if [ -x /usr/lib/wine/wine64 ]; then loader=/usr/lib/wine/wine64; else loader=wine64; fi
        ;;
    *)
        echo "$0: the first argument must be 32 or 64, not '$bits'" >&2
        exit 2
        ;;
esac
# wine64 also creates and runs 32-bit programs in a 64-bit prefix; the plain
# 32-bit loader would do as well when wine64 is missing.
if [ -x /usr/lib/wine/wine64 ]; then boot_loader=/usr/lib/wine/wine64; else boot_loader=$loader; fi

export WINEPREFIX="$prefix"
export WINEDEBUG="${TOLVANE_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/system.reg" ]; then
            "$boot_loader" wineboot -i >"$prefix.boot.log" 2>&1
            wineserver -w
        fi
    ) 9>"$prefix.lock"
fi
if [ "$1" = --prepare ]; then
    exit 0
fi

# A pipe loses the program's status in POSIX sh; keep it in a file instead.
status_file=$(mktemp)
trap 'rm -f "$status_file"' EXIT
{ rc=0; "$loader" "$@" || rc=$?; echo "$rc" >"$status_file"; } | tr -d '\r'
exit "$(cat "$status_file")"
