#!/bin/sh
# The README's examples of scripts/sessinfo-sample.sh, run against this
# build's sessinfo and a fresh copy of the sample hive, in the order the
# README shows them: each must print the output the README shows for it. The
# README's other examples (scripts/run-example.sh) need a Windows build and
# Wine; CI checks them the same way.
#
#   readme_examples_test.sh SOURCE_DIR SESSINFO WORK_DIR
set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 SOURCE_DIR SESSINFO WORK_DIR" >&2
    exit 2
fi
source_dir=$1
work=$3
rm -rf "$work"
mkdir -p "$work"
TOLVANE_SAMPLE_SESSINFO=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
TOLVANE_SAMPLE_COPY=$(cd "$work" && pwd)/sessinfo-sample.reg
export TOLVANE_SAMPLE_SESSINFO TOLVANE_SAMPLE_COPY

readme="$source_dir/README.md"
labels=$(sh "$source_dir/scripts/shown-output.sh" labels "$readme" |
         grep -E '^scripts/sessinfo-sample\.sh( |$)')
if [ -z "$labels" ]; then
    echo "FAIL: README.md shows no output of scripts/sessinfo-sample.sh"
    exit 1
fi

failures=0
checked=0
# One label a line; a label's words are the command's arguments.
set -f
while IFS= read -r label; do
    # shellcheck disable=SC2086
    if ! sh "$source_dir/scripts/shown-output.sh" run "$readme" $label; then
        echo "FAIL: $label"
        failures=$((failures + 1))
    fi
    checked=$((checked + 1))
done <<LABELS
$labels
LABELS

if [ "$failures" -ne 0 ]; then
    echo "$failures of $checked examples of README.md failed"
    exit 1
fi
echo "the $checked examples of README.md print what it shows"
