# Shell functions of the benchmark scripts that time sessinfo: sourced with
#   . "$root/bench/bench_helpers.sh"
# after setting $root to the source tree.

# build_target PRESET TARGET LOG: configures PRESET and builds TARGET, the
# output in LOG; on a failure shows LOG and exits 1.
build_target() {
    if ! (cd "$root" && cmake --preset "$1" && cmake --build --preset "$1" --target "$2") \
        >"$3" 2>&1; then
        cat "$3" >&2
        exit 1
    fi
}

now_ms() {
    date +%s%3N
}

# median_of NAME FILE: the median of the second words of FILE's lines whose
# first word is NAME.
median_of() {
    awk -v name="$1" '$1 == name { print $2 }' "$2" | sort -n |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
