#!/bin/sh
# Runs sessinfo natively (the stand-in, no Wine) on a copy of the sample
# hive tools/sessinfo/sample-hive.reg: three sessions with values of their
# own, suppression markers, and a defaults key.
#
#   scripts/sessinfo-sample.sh [SESSINFO ARGS...]    (default: show 2)
#
# Builds the sessinfo target of the `release` preset first (log in
# build/sessinfo-sample.log, shown only when the build fails). The copy,
# build/sessinfo-sample.reg, is made on the first run and kept, so that
# changes made with set, suppress, delete or import stay for the next run;
# remove it to start again from the sample.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
log=build/sessinfo-sample.log
if ! { cmake --preset release && cmake --build --preset release --target sessinfo; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "$0: the build failed (log in $log)" >&2
    exit 1
fi
hive=build/sessinfo-sample.reg
if [ ! -f "$hive" ]; then
    cp tools/sessinfo/sample-hive.reg "$hive"
fi
if [ $# -eq 0 ]; then
    set -- show 2
fi
exec build/release/bin/sessinfo --hive "$hive" "$@"
