#!/bin/sh
# Builds the benchmarks (release, -O2) and runs them: natively against the
# stand-in registry (the store against the bare calls with Google Benchmark,
# heap allocation counts and, when valgrind is there, instructions per call;
# then the readers on several threads), then the store against the bare
# calls under Wine against its registry, 64-bit and 32-bit. Prints each program's
# summary and a table of the stand-in's bare registry calls against Wine's.
#
#   bench/run.sh [--quick] [--no-native] [--no-wine] [--no-i686]
#
# --quick runs fewer and shorter repeats, for a check that everything works.
# The build trees and logs go below build/bench-run/ (TOLVANE_BENCH_BUILD
# overrides), with a Wine prefix of their own, so that the benchmarks never
# meet the registry of a test run. JOBS sets the build's parallelism (6).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${TOLVANE_BENCH_BUILD:-$root/build/bench-run}
jobs=${JOBS:-6}
native=1
wine=1
i686=1
quick=0
for arg in "$@"; do
    case $arg in
        --quick) quick=1 ;;
        --no-native) native=0 ;;
        --no-wine) wine=0 ;;
        --no-i686) i686=0 ;;
        *) echo "usage: $0 [--quick] [--no-native] [--no-wine] [--no-i686]" >&2; exit 2 ;;
    esac
done

if [ $quick -eq 1 ]; then
    native_args="--benchmark_repetitions=3 --benchmark_min_time=0.05"
    win_args="--iterations 100 --repeats 5"
    instruction_calls=200
else
    native_args=""
    win_args="--iterations 250 --repeats 41"
    instruction_calls=2000
fi

mkdir -p "$out"
flags="-O2 -DNDEBUG"

configure() {  # build-dir [cmake args...]
    dir=$1
    shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=$flags" \
        -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_EXAMPLES=OFF -DTOLVANE_BUILD_BENCH=ON "$@" \
        >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
}

load() {
    echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# check_bench_status STATUS LOG: a benchmark that ran to its end and missed
# a limit (it says how many) is reported with the rest and fails the script
# at the end; any other failure stops it here.
limits_missed=0
check_bench_status() {
    [ "$1" -eq 0 ] && return 0
    if [ "$1" -eq 1 ] && grep -q '^[1-9][0-9]* limit(s) not met' "$2"; then
        limits_missed=1
        return 0
    fi
    cat "$2"
    exit 1
}

if [ $native -eq 1 ]; then
    configure "$out/native"
    cmake --build "$out/native" -j"$jobs" --target tolvane_bench tolvane_bench_threads \
        >"$out/native.build.log" 2>&1 ||
        { cat "$out/native.build.log"; exit 1; }
    echo "== stand-in registry (native) =="
    load
    # shellcheck disable=SC2086
    status=0
    "$out/native/bin/tolvane_bench" $native_args >"$out/native.log" 2>&1 || status=$?
    check_bench_status "$status" "$out/native.log"
    sed -n '/^The store on the stand-in registry/,$p' "$out/native.log" | grep -v '^RESULT'
    load

    if command -v valgrind >/dev/null 2>&1; then
        echo
        echo "== stand-in registry, instructions per call (callgrind, $instruction_calls calls) =="
        rm -rf "$out/callgrind"
        mkdir -p "$out/callgrind"
        valgrind --tool=callgrind --collect-atstart=no \
            --callgrind-out-file="$out/callgrind/cg.%p" \
            "$out/native/bin/tolvane_bench" --instructions=$instruction_calls \
            >"$out/callgrind.log" 2>&1 || { cat "$out/callgrind.log"; exit 1; }
        for dump in "$out"/callgrind/cg.*.*; do
            name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
            total=$(sed -n 's/^summary: //p' "$dump")
            echo "$name $((total / instruction_calls))"
        done >"$out/instructions.txt"
        "$out/native/bin/tolvane_bench" --compare="$out/instructions.txt"
    fi

    echo
    echo "== stand-in registry, readers on several threads =="
    "$out/native/bin/tolvane_bench_threads" || exit 1
fi

run_wine() {  # label bits toolchain
    label=$1
    bits=$2
    dir="$out/$label"
    configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$3.cmake" \
        -DTOLVANE_WINEPREFIX="$out/wineprefix"
    cmake --build "$dir" -j"$jobs" --target tolvane_bench_win >"$dir.build.log" 2>&1 ||
        { cat "$dir.build.log"; exit 1; }
    echo
    echo "== Wine registry ($label) =="
    load
    # shellcheck disable=SC2086
    status=0
    "$root/cmake/wine-run.sh" "$bits" "$out/wineprefix" "$dir/bin/tolvane_bench_win.exe" \
        --label "$label" $win_args >"$out/$label.log" 2>&1 || status=$?
    check_bench_status "$status" "$out/$label.log"
    grep -v '^RESULT' "$out/$label.log"
    load
}

if [ $wine -eq 1 ]; then
    run_wine wine64 64 mingw-x86_64
    if [ $i686 -eq 1 ]; then
        run_wine wine32 32 mingw-i686
    fi
fi

# The bare registry sequences: the stand-in's cost against Wine's.
logs=""
for log in native wine64 wine32; do
    if [ -f "$out/$log.log" ]; then
        logs="$logs $out/$log.log"
    fi
done
if [ -n "$logs" ]; then
    echo
    echo "== bare registry calls, ns per call (medians of the repeats) =="
    # shellcheck disable=SC2086
    cat $logs | awk '
        $1 == "RESULT" && $3 ~ /^bare_/ {
            ns[$3, $2] = $4
            if (!($3 in seen)) { seen[$3] = 1; order[++count] = $3 }
        }
        END {
            printf "%-26s %10s %10s %10s %16s\n", "case", "stand-in", "wine64", "wine32", "wine64/stand-in"
            for (i = 1; i <= count; ++i) {
                name = order[i]
                si = ns[name, "standin"]; w64 = ns[name, "wine64"]; w32 = ns[name, "wine32"]
                ratio = (si > 0 && w64 > 0) ? sprintf("%.0f", w64 / si) : "-"
                printf "%-26s %10s %10s %10s %16s\n", name, si == "" ? "-" : si,
                       w64 == "" ? "-" : w64, w32 == "" ? "-" : w32, ratio
            }
        }'
fi
if [ $limits_missed -ne 0 ]; then
    echo "$0: limits not met, see above" >&2
    exit 1
fi
