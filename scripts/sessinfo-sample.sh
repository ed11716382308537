#!/bin/sh
# Runs sessinfo natively (the stand-in, no Wine) on a copy of the sample
# hive tools/sessinfo/sample-hive.reg: three sessions with values of their
# own, suppression markers, and a defaults key.
#
#   scripts/sessinfo-sample.sh [SESSINFO ARGS...]    (default: show 2)
#
# Builds the sessinfo target of the `release` preset first, saying so on the
# first line (the first build takes a while; its log, build/sessinfo-sample.log,
# is shown only when the build fails). The copy,
# build/sessinfo-sample.reg, is made on the first run and kept, so that
# changes made with set, suppress, delete or import stay for the next run;
# remove it to start again from the sample.
#
# For the tests of the documents that show this script's output:
# TOLVANE_SAMPLE_SESSINFO names a sessinfo already built (nothing is built
# then), TOLVANE_SAMPLE_COPY another place for the copy of the sample.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
sessinfo=${TOLVANE_SAMPLE_SESSINFO:-}
if [ -z "$sessinfo" ]; then
    log=build/sessinfo-sample.log
    echo "Building release (log in $log)"
    if ! { cmake --preset release && cmake --build --preset release --target sessinfo; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "$0: the build failed (log in $log)" >&2
        exit 1
    fi
    sessinfo=build/release/bin/sessinfo
fi
hive=${TOLVANE_SAMPLE_COPY:-build/sessinfo-sample.reg}
if [ ! -f "$hive" ]; then
    cp tools/sessinfo/sample-hive.reg "$hive"
fi
if [ $# -eq 0 ]; then
    set -- show 2
fi
exec "$sessinfo" --hive "$hive" "$@"
