#!/bin/sh
# sessinfo.exe's import against Wine's own importers, `regedit /s` and
# `reg import`, on files of 500 and 5,000 sessions (the hives of
# sessinfo_scaling.sh), all three into the registry of one Wine prefix.
#
#   bench/sessinfo_import_wine.sh [--sessions "500 5000"] [SESSINFO_EXE]
#
# Without SESSINFO_EXE it builds the sessinfo target of the
# mingw-x86_64-release preset. Work files and the prefix go to
# build/sessinfo-import-wine/ (TOLVANE_BENCH_BUILD overrides). Every import
# starts from a registry without the file's keys; one round imports with each
# tool in turn and the rounds repeat (REPEATS, 3), so the three see the same
# load. Each figure is the median wall-clock time of a round's import, with
# a Wine server kept running throughout. 64-bit: the tools run under wine64
# and write the 64-bit view.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${TOLVANE_BENCH_BUILD:-$root/build/sessinfo-import-wine}
repeats=${REPEATS:-3}
sizes="500 5000"
sessinfo=""
while [ $# -gt 0 ]; do
    case $1 in
        --sessions) shift; sizes=$1 ;;
        -*) echo "usage: $0 [--sessions \"N...\"] [SESSINFO_EXE]" >&2; exit 2 ;;
        *) sessinfo=$1 ;;
    esac
    shift
done
. "$root/bench/bench_helpers.sh"
mkdir -p "$out"
if [ -z "$sessinfo" ]; then
    build_target mingw-x86_64-release sessinfo "$out/build.log"
    sessinfo=$root/build/mingw-x86_64-release/bin/sessinfo.exe
fi
sessinfo=$(cd "$(dirname "$sessinfo")" && pwd)/$(basename "$sessinfo")
cd "$out"

wine_run() { "$root/cmake/wine-run.sh" 64 "$out/wineprefix" "$@"; }
eval "$(wine_run --env)"
wine_run --serve
trap 'wine_run --stop' EXIT
trap "exit 130" INT TERM

# The Windows name of a file here (Wine's drive Z: is the root).
windows_path() {
    echo "Z:$1" | tr / '\\'
}

clear_keys() {
    "$loader" reg delete 'HKLM\Software\Velmora' /f /reg:64 >/dev/null 2>&1 || true
}

# import TOOL FILE: one import of FILE with TOOL, into a registry without its keys.
import() {
    clear_keys
    file=$(windows_path "$2")
    start=$(now_ms)
    case $1 in
        sessinfo) "$loader" "$sessinfo" import "$file" ;;
        regedit) "$loader" regedit /s "$file" ;;
        reg) "$loader" reg import "$file" /reg:64 ;;
    esac </dev/null >tool.out 2>tool.err || {
        echo "FAIL: $1 import of $2: $(cat tool.err)" >&2
        exit 1
    }
    end=$(now_ms)
    echo $((end - start))
}

# imported N: the last session of the file is in the registry.
imported() {
    "$loader" reg query "HKLM\\Software\\Velmora\\Orn\\Session\\$1\\Connection" /v ClientName \
        /reg:64 </dev/null 2>/dev/null | tr -d '\r' | grep -q "client-$(printf %06d "$1")"
}

tools="sessinfo regedit reg"
date -u '+measured %Y-%m-%d %H:%M UTC on '"$(uname -n)"", $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $("$loader" --version 2>/dev/null || echo wine)"
printf '%-10s %14s %14s %14s %18s %14s\n' sessions sessinfo regedit reg 'sessinfo/regedit' 'sessinfo/reg'
for n in $sizes; do
    sh "$root/bench/sessinfo_scaling.sh" --write-hive "$n" "$out/sessions-$n.reg"
    : >"runs-$n.txt"
    i=0
    while [ "$i" -lt "$repeats" ]; do
        for tool in $tools; do
            ms=$(import "$tool" "$out/sessions-$n.reg")
            if ! imported "$n"; then
                echo "FAIL: after $tool's import session $n is not in the registry" >&2
                exit 1
            fi
            echo "$tool $ms" >>"runs-$n.txt"
        done
        i=$((i + 1))
    done
    set --
    for tool in $tools; do
        set -- "$@" "$(median_of "$tool" "runs-$n.txt")"
    done
    awk -v n="$n" -v s="$1" -v e="$2" -v r="$3" 'BEGIN {
        printf "%-10s %11d ms %11d ms %11d ms %18.2f %14.2f\n", n, s, e, r, s / e, s / r }'
done
clear_keys
