#!/bin/sh
# Times sessinfo over a hive of many sessions: import into an empty hive,
# then set, sessions and export --all over the hive the import left.
#
#   bench/sessinfo_timing.sh SESSINFO [SESSIONS]   (default 5000 sessions)
#
# Each figure is the best wall-clock time of three runs, in seconds.
set -eu
if [ $# -lt 1 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
    echo "usage: $0 SESSINFO [SESSIONS]" >&2
    [ $# -ge 1 ] && exit 0
    exit 2
fi
sessinfo=$1
sessions=${2:-5000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_hive.py" "$sessions" "$work/source.reg"

# Best of three wall-clock times of a command, in seconds; before each run
# the hive is put back as the import left it.
best_of_three() {
    best=
    for run in 1 2 3; do
        [ -f "$work/hive.saved" ] && cp "$work/hive.saved" "$work/hive.reg"
        start=$(date +%s.%N)
        "$@" > /dev/null
        end=$(date +%s.%N)
        best=$(echo "$end - $start" | bc | awk -v b="$best" '{ if (b == "" || $1 < b) print $1; else print b }')
    done
    echo "$best"
}

import_time=$(best_of_three sh -c 'rm -f "$1"; "$2" --hive "$1" import "$3"' sh \
    "$work/hive.reg" "$sessinfo" "$work/source.reg")
cp "$work/hive.reg" "$work/hive.saved"
set_time=$(best_of_three "$sessinfo" --hive "$work/hive.reg" set --session 42 ClientName bench)
sessions_time=$(best_of_three "$sessinfo" --hive "$work/hive.reg" sessions)
export_time=$(best_of_three "$sessinfo" --hive "$work/hive.reg" export --all -o "$work/out.reg" --force)
printf '%s sessions: import %ss, set %ss, sessions %ss, export --all %ss\n' \
    "$sessions" "$import_time" "$set_time" "$sessions_time" "$export_time"
