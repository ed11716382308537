#!/bin/sh
# Makes one of the stand-in's case tables by measuring the registry under
# Wine: builds tests/standin/conformance/TABLE_table.cpp for 64-bit Windows in the
# mingw-x86_64 preset's tree, runs it there and writes its output to
# platform/standin/case_TABLE_table.cpp.
#
#   scripts/make-case-table.sh fold    which units name alike
#   scripts/make-case-table.sh order   the order names are enumerated in
set -eu

case ${1:-} in
    fold | order) table=$1 ;;
    -h | --help)
        sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "usage: $0 fold|order" >&2
        exit 2
        ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/mingw-x86_64
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset mingw-x86_64
fi
cmake --build "$build" --target "${table}_table"
output=platform/standin/case_${table}_table.cpp
"$root/cmake/wine-run.sh" 64 "$root/$build/wineprefix" "$build/bin/${table}_table.exe" >"$output.new"
mv "$output.new" "$output"
echo "wrote $output"
