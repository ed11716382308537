#!/bin/sh
# How sessinfo's commands grow with the hive: each command on hives of 50,
# 500 and 5,000 sessions, against two floors that no command can go below:
# the read floor (reading the same file and decoding its UTF-16), for the
# commands that only read and show a part of the hive, and the round-trip
# floor (reading it, decoding, encoding it again and replacing it atomically
# with a flushed copy renamed over it), for the commands that write it back
# and for export, which writes all of it out. Also the peak
# resident memory of each command against the file's size.
#
#   bench/sessinfo_scaling.sh [--check | --check-growth LIMIT] [--sessions "50 500 5000"] [SESSINFO]
#   bench/sessinfo_scaling.sh --write-hive N FILE
#
# --write-hive only writes the hive of N sessions to FILE (what the other
# benchmarks of sessinfo import).
# Without SESSINFO it builds the sessinfo target of the release preset.
# Work files go to build/sessinfo-scaling/ (TOLVANE_BENCH_BUILD overrides).
# Each figure is the median of REPEATS runs (3); the repeats of the commands
# and the floors are interleaved, so a change in the machine's load reaches
# them alike. --check exits 1 when a command misses the goal at the largest
# hive: within 2x its floor (2.5x from 50,000 sessions), at most 11x the time
# from the second largest hive to the largest (10x the sessions), and a peak
# resident memory at most 3x the hive file. --check-growth LIMIT exits 1 only
# when a command's time grows more than LIMIT times from the second largest
# hive to the largest (a check of linear cost, whatever the build's speed).
# Needs iconv and GNU time (/usr/bin/time).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${TOLVANE_BENCH_BUILD:-$root/build/sessinfo-scaling}
repeats=${REPEATS:-3}
sizes="50 500 5000"
check=0
growth_limit=""
sessinfo=""
write_hive=""
while [ $# -gt 0 ]; do
    case $1 in
        --check) check=1 ;;
        --check-growth) shift; growth_limit=$1 ;;
        --sessions) shift; sizes=$1 ;;
        --write-hive) write_hive=$2; hive_file=$3; shift 2 ;;
        -*) echo "usage: $0 [--check | --check-growth LIMIT] [--sessions \"N...\"] [SESSINFO]" >&2; exit 2 ;;
        *) sessinfo=$1 ;;
    esac
    shift
done

# hive N FILE: a version 5 hive of N sessions, each a Connection key with
# the values a session agent stores (about 2 KB a session), and a defaults key.
hive() {
    printf '\377\376' >"$2"
    awk -v n="$1" 'BEGIN {
        printf "Windows Registry Editor Version 5.00\r\n\r\n"
        printf "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\GroupPolicy\\Defaults]\r\n"
        printf "\"ColorDepth\"=dword:00000018\r\n\"DomainName\"=\"CORP\"\r\n\r\n"
        for (s = 1; s <= n; s++) {
            printf "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\%d\\Connection]\r\n", s
            printf "\"SessionGUID\"=\"{%08d-0000-4000-8000-%012d}\"\r\n", s, s
            printf "\"ClientName\"=\"client-%06d\"\r\n\"UserName\"=\"user%06d\"\r\n", s, s
            printf "\"DomainName\"=\"CORP\"\r\n\"ClientAddress\"=\"10.%d.%d.%d\"\r\n", s % 200, (s / 200) % 250, s % 250
            printf "\"WorkDirectory\"=\"C:\\\\Users\\\\user%06d\\\\Documents\"\r\n", s
            printf "\"InitialProgram\"=\"C:\\\\Program Files\\\\Velmora\\\\shell.exe\"\r\n"
            printf "\"ClientDirectory\"=\"C:\\\\Program Files\\\\Orn Client\\\\\"\r\n"
            printf "\"ClientType\"=\"thin\"\r\n\"ClientVersion\"=\"7.3.%d\"\r\n", s % 97
            printf "\"ClientHardwareId\"=dword:%08x\r\n\"HRes\"=dword:00000780\r\n\"VRes\"=dword:00000438\r\n", s
            printf "\"ColorDepth\"=dword:00000020\r\n\"EncryptionLevel\"=dword:00000002\r\n"
            printf "\"ClientBuildNumber\"=dword:%08x\r\n\"ClientProductId\"=dword:00000001\r\n", 1000 + s % 500
            printf "\"AppNames\"=hex(7):6e,00,6f,00,74,00,65,00,70,00,61,00,64,00,00,00,63,00,61,00,6c,00,63,00,00,00,00,00\r\n"
            printf "\"TreskFarm\"=\"farm-%02d\"\r\n\"WdDLL\"=\"orndd\"\r\n\"WdPrefix\"=\"ORN\"\r\n", s % 16
            printf "\"PublishedName\"=\"Published desktop number %06d of the farm\"\r\n\r\n", s
        }
    }' | iconv -f UTF-8 -t UTF-16LE >>"$2"
}

if [ -n "$write_hive" ]; then
    hive "$write_hive" "$hive_file"
    exit 0
fi

. "$root/bench/bench_helpers.sh"
mkdir -p "$out"
if [ -z "$sessinfo" ]; then
    build_target release sessinfo "$out/build.log"
    sessinfo=$root/build/release/bin/sessinfo
fi
# The runs happen in the work folder: a path given relative to here is made
# absolute first.
case $sessinfo in
    /*) ;;
    */*) sessinfo=$(pwd)/$sessinfo ;;
esac
cd "$out"

# The read floor of HIVE: read and decode.
read_floor_once() {
    iconv -f UTF-16LE -t UTF-8 "$1" >/dev/null
}

# The round-trip floor of HIVE: read, decode, encode, and replace with a
# flushed copy.
round_trip_floor_once() {
    iconv -f UTF-16LE -t UTF-8 "$1" | iconv -f UTF-8 -t UTF-16LE >"$1.floor"
    sync "$1.floor"
    mv "$1.floor" "$1"
}

# time_floor KIND HIVE: the milliseconds of one floor run on a copy of HIVE.
time_floor() {
    cp "$2" floor.reg
    start=$(now_ms)
    "$1_floor_once" floor.reg
    end=$(now_ms)
    echo $((end - start))
}

# time_command HIVE ARGS...: the milliseconds of one run of the command on a
# fresh copy of HIVE; its peak RSS (KB) in rss.txt.
time_command() {
    source=$1
    shift
    cp "$source" work.reg
    rm -f work.reg.lock
    start=$(now_ms)
    if ! /usr/bin/time -f %M -o rss.txt "$sessinfo" --hive work.reg "$@" </dev/null >command.out 2>command.err; then
        echo "FAIL: sessinfo $* failed: $(cat command.err)" >&2
        echo "$*" >>command-failures.txt
    fi
    end=$(now_ms)
    echo $((end - start))
}

# name:floor:hive:arguments. The floor is the one the command is held to:
# "read" for the commands that only read the hive and show a part of it,
# "round_trip" for those that write it back and for export, which writes
# all of it. The hive is "sized" (the hive of the row's size) or
# "empty" (only the defaults key); @FILE in the arguments is the file of
# the row's size, so that "import-new" imports every session into a hive
# that has none and "import-over" imports them over themselves.
commands="set:round_trip:sized:set ClientName renamed --session 3
get:read:sized:get ClientName 3
show:read:sized:show 3
sessions:read:sized:sessions
export:round_trip:sized:export --all
import:round_trip:sized:import one.reg
import-new:round_trip:empty:import @FILE
import-over:round_trip:sized:import @FILE
delete:round_trip:sized:delete ClientType --session 3
remove-session:round_trip:sized:remove-session 3"
names=$(echo "$commands" | cut -d: -f1)

date -u '+measured %Y-%m-%d %H:%M UTC on '"$(uname -n)"", $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), sessinfo $("$sessinfo" --version)"
failed=0
growth_failed=0
results=$out/results.txt
: >"$results"
rm -f command-failures.txt
# A one-session file to import, and a hive of no sessions to import into.
hive 1 one.reg
hive 0 empty.reg
echo "$commands" >commands.txt
for n in $sizes; do
    hive "$n" "hive-$n.reg"
    bytes=$(stat -c %s "hive-$n.reg")
    # One round runs every floor and command once; the rounds repeat.
    : >"runs-$n.txt"
    i=0
    while [ "$i" -lt "$repeats" ]; do
        for kind in read round_trip; do
            echo "${kind}_floor $(time_floor "$kind" "hive-$n.reg")" >>"runs-$n.txt"
        done
        while IFS=: read -r name floor which args; do
            source=hive-$n.reg
            [ "$which" = empty ] && source=empty.reg
            args=$(echo "$args" | sed "s|@FILE|hive-$n.reg|g")
            # shellcheck disable=SC2086
            ms=$(time_command "$source" $args)
            echo "$name $ms $(tail -n 1 rss.txt)" >>"runs-$n.txt"
        done <commands.txt
        i=$((i + 1))
    done
    for name in read_floor round_trip_floor $names; do
        ms=$(median_of "$name" "runs-$n.txt")
        rss=$(awk -v c="$name" '$1 == c && NF > 2 { r = $3 } END { print r + 0 }' "runs-$n.txt")
        echo "$n $name $ms $rss $bytes" >>"$results"
    done
done

# A command that failed has no figure to show.
if [ -f command-failures.txt ]; then
    echo "$0: $(sort -u command-failures.txt | wc -l) commands failed (above): no figures" >&2
    exit 1
fi

# The table: milliseconds (and times the command's floor), growth between
# the two largest hives, and peak RSS over the file size at the largest.
last=$(echo "$sizes" | awk '{ print $NF }')
before=$(echo "$sizes" | awk '{ print (NF > 1 ? $(NF - 1) : $NF) }')
floor_of() {
    case $1 in
        *_floor) echo "" ;;
        *) echo "$commands" | awk -F: -v c="$1" '$1 == c { print $2 "_floor" }' ;;
    esac
}
printf '%-17s' command
for n in $sizes; do printf '%22s' "$n sessions"; done
printf '%12s %8s\n' growth 'RSS/file'
for name in read_floor round_trip_floor $names; do
    f=$(floor_of "$name")
    printf '%-17s' "$name"
    for n in $sizes; do
        awk -v n="$n" -v c="$name" -v fc="$f" '
            $1 == n && $2 == fc { f = $3 }
            $1 == n && $2 == c { m = $3 }
            END { if (fc == "") printf "%14d ms        ", m; else printf "%13d ms (%5.1fx)", m, (f > 0 ? m / f : 0) }' "$results"
    done
    awk -v a="$before" -v b="$last" -v c="$name" -v fc="$f" '
        $1 == a && $2 == c { x = $3 }
        $1 == b && $2 == c { y = $3; r = $4 * 1024 / $5 }
        END { printf "%11.1fx", (x > 0 ? y / x : 0); if (fc != "") printf " %8.1f", r; printf "\n" }' "$results"
done
for name in $names; do
    f=$(floor_of "$name")
    verdict=$(awk -v a="$before" -v b="$last" -v c="$name" -v fc="$f" '
        $1 == b && $2 == fc { f = $3 }
        $1 == a && $2 == c { x = $3 }
        $1 == b && $2 == c { y = $3; r = $4 * 1024 / $5 }
        END { floorRatio = (f > 0 ? y / f : 0); growth = (x > 0 ? y / x : 0)
              limit = (b >= 50000 ? 2.5 : 2)
              if (floorRatio > limit || growth > 11 || r > 3)
                  printf "%s misses the goal: %.1fx the floor (goal %.1fx), %.1fx growth (11x), RSS %.1fx the file (3x)",
                         c, floorRatio, limit, growth, r }' "$results")
    if [ -n "$verdict" ]; then
        echo "$verdict"
        failed=1
    fi
    if [ -n "$growth_limit" ]; then
        grew=$(awk -v a="$before" -v b="$last" -v c="$name" -v limit="$growth_limit" '
            $1 == a && $2 == c { x = $3 }
            $1 == b && $2 == c { y = $3 }
            END { if (x > 0 && y / x > limit) printf "%s grows %.1fx, more than %s", c, y / x, limit }' "$results")
        if [ -n "$grew" ]; then
            echo "FAIL: $grew"
            growth_failed=1
        fi
    fi
done
bytes=$(stat -c %s "hive-$last.reg")
echo "hive of $last sessions: $bytes bytes; figures in $results"
if [ "$check" -eq 1 ] && [ "$failed" -ne 0 ]; then
    exit 1
fi
if [ "$growth_failed" -ne 0 ] || [ -f command-failures.txt ]; then
    exit 1
fi
