#!/bin/sh
# Runs the workflow of a cross-build preset (configure, build, test) with a
# Wine server kept alive for the whole test run:
#
#   scripts/mingw-workflow.sh mingw-i686|mingw-x86_64
#
# The build's Wine prefix (build/<preset>/wineprefix) is created on first
# use. A persistent wineserver and a booted prefix make each test process
# start in a fraction of a second instead of booting Wine again; the server
# is stopped when the script ends, however it ends.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 mingw-i686|mingw-x86_64" >&2
    exit 2
fi
preset=$1
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
wine_env_for_preset "$preset"

wine_prepare_prefix
wine_start_server
trap wine_stop_server EXIT
# So that an interrupted run also stops the server.
trap "exit 130" INT TERM

cd "$root"
cmake --workflow --preset "$preset"
