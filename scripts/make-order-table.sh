#!/bin/sh
# Makes the stand-in's order table, platform/standin/case_order_table.cpp, by
# measuring the registry under Wine: builds tests/conformance/order_table.cpp
# for 64-bit Windows in the mingw-x86_64 preset's tree and runs it there.
#
#   scripts/make-order-table.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/mingw-x86_64
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset mingw-x86_64
fi
cmake --build "$build" --target order_table
table=platform/standin/case_order_table.cpp
"$root/cmake/wine-run.sh" 64 "$root/$build/wineprefix" "$build/bin/order_table.exe" >"$table.new"
mv "$table.new" "$table"
echo "wrote $table"
