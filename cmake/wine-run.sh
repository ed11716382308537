#!/bin/sh
# The Wine environment of the cross builds, in one place: the emulator that
# CMake puts in front of every test and example, and what the scripts and
# the tests that drive Wine themselves use to pick the loader and set up
# the prefix.
#
#   wine-run.sh 32|64 PREFIX PROGRAM [ARGS...]
#   wine-run.sh 32|64 PREFIX --prepare
#   wine-run.sh 32|64 PREFIX --env
#   wine-run.sh 32|64 PREFIX --serve
#   wine-run.sh 32|64 PREFIX --stop
#
# 32 runs PROGRAM with the 32-bit loader, 64 with wine64. PREFIX is the Wine
# prefix; when it has not been initialised yet it is created here (once, under
# a lock, so that tests started together do not race); --prepare does only
# that. No display is needed:
# the programs are console programs, and the prompts to install Mono or Gecko
# are turned off.
#
# --env prints the environment as shell assignments, for a script to eval
# before it calls Wine's own programs (wineserver, or the loader with
# msiexec): loader, WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES, exported, and
# DISPLAY and WAYLAND_DISPLAY unset. A prefix created with WINEARCH=win32 in
# the environment is a 32-bit prefix, booted with the 32-bit loader.
#
# --serve creates the prefix when it is new and starts a persistent server
# for it with the prefix's services booted in it, so that each program
# started later finds Wine ready. A server that is still running for the
# prefix refuses a second one: a passing one (the emulator's outlives its
# last program by a while) is waited for; one that stays is used as it is.
# --stop ends the prefix's server.
#
# The program's standard output has its carriage returns removed, so that
# text-mode output reads the same as on Linux (CMake parses the test list
# that GoogleTest prints). The exit status is the program's.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 32|64 PREFIX PROGRAM [ARGS...] | --prepare | --env | --serve | --stop" >&2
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
if [ -x /usr/lib/wine/wine64 ] && [ "${WINEARCH:-}" != win32 ]; then
    boot_loader=/usr/lib/wine/wine64
else
    boot_loader=$loader
fi

export WINEPREFIX="$prefix"
export WINEDEBUG="${TOLVANE_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

case $1 in
    --env)
        # Single quotes keep a prefix path with blanks or quotes whole.
        quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
        echo "loader=$(quote "$loader")"
        echo "WINEPREFIX=$(quote "$WINEPREFIX")"
        echo "WINEDEBUG=$(quote "$WINEDEBUG")"
        echo "WINEDLLOVERRIDES=$(quote "$WINEDLLOVERRIDES")"
        echo "export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES"
        echo "unset DISPLAY WAYLAND_DISPLAY"
        exit 0
        ;;
    --stop)
        wineserver -k 2>/dev/null || true
        exit 0
        ;;
esac

# Each run takes the prefix's lock for a moment: the first creates the prefix
# (wineboot -i), and whoever finds no server running starts one that outlives
# each program by a while and boots the prefix in it, so that the next test
# finds Wine ready instead of starting it anew. The boot's output goes to a
# file: Wine's background processes keep the files they were started with,
# and a test's own output pipe would stay open (and ctest wait) until they
# end. When a server runs already (the scripts start a persistent one), the
# new one refuses to start and that is fine.
mkdir -p "$(dirname "$prefix")"
# The block stops at its first failure (set -e within it), and its failure
# is told rather than ending this script without a word.
set +e
(
    set -e
    flock 9
    # Wine's processes must not inherit the lock: an open descriptor of the
    # lock file would hold the lock for as long as they live.
    if [ ! -f "$prefix/system.reg" ]; then
        "$boot_loader" wineboot -i >"$prefix.boot.log" 2>&1 </dev/null 9>&-
        wineserver -w 9>&-
    fi
    if [ "$1" = --serve ]; then
        if ! wineserver -p >/dev/null 2>&1 </dev/null 9>&-; then
            echo "waiting for the Wine server of an earlier run to end" >&2
            timeout 45 wineserver -w 9>&- || true
            wineserver -p >/dev/null 2>&1 </dev/null 9>&- ||
                echo "note: using the Wine server already running for $prefix" >&2
        fi
        "$boot_loader" wineboot >"$prefix.wineboot.log" 2>&1 </dev/null 9>&-
    elif [ "$1" != --prepare ] &&
       wineserver -p"${TOLVANE_WINESERVER_LINGER:-30}" >/dev/null 2>&1 </dev/null 9>&-; then
        # The program starts Wine itself if this fails: say so, and go on.
        "$boot_loader" wineboot >"$prefix.wineboot.log" 2>&1 </dev/null 9>&- ||
            echo "$0: note: wineboot exited $? (see $prefix.wineboot.log)" >&2
    fi
) 9>"$prefix.lock"
prepared=$?
set -e
if [ "$prepared" -ne 0 ]; then
    echo "$0: preparing the Wine prefix $prefix failed (exit $prepared; see $prefix.boot.log)" >&2
    exit "$prepared"
fi
case $1 in
    --prepare|--serve) exit 0 ;;
esac

# A pipe loses the program's status in POSIX sh; keep it in a file instead.
status_file=$(mktemp)
trap 'rm -f "$status_file"' EXIT
{ rc=0; "$loader" "$@" || rc=$?; echo "$rc" >"$status_file"; } | tr -d '\r'
exit "$(cat "$status_file")"
