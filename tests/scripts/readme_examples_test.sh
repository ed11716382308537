#!/bin/sh
# The README's examples of scripts/sessinfo-sample.sh, run against this
# build's sessinfo and a fresh copy of the sample hive, in the order the
# README shows them: each must print the output the README shows for it.
# Nothing is built here, so the note of the build that opens each block is
# not looked for; CI's run of the README's first command, which builds,
# holds that line. The
# README's other examples (scripts/run-example.sh) need a Windows build and
# Wine; CI checks them the same way.
#
#   readme_examples_test.sh SOURCE_DIR SESSINFO WORK_DIR
. "$(dirname "$0")/../support/test_helpers.sh"
need_args 3 "SOURCE_DIR SESSINFO WORK_DIR" "$@"
source_dir=$(cd "$1" && pwd)
TOLVANE_SAMPLE_SESSINFO=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
start_checks "$3"
TOLVANE_SAMPLE_COPY=$work/sessinfo-sample.reg
export TOLVANE_SAMPLE_SESSINFO TOLVANE_SAMPLE_COPY

readme="$source_dir/README.md"
labels=$(sh "$source_dir/scripts/shown-output.sh" labels "$readme" |
         grep -E '^scripts/sessinfo-sample\.sh( |$)')
if [ -z "$labels" ]; then
    fail "README.md shows no output of scripts/sessinfo-sample.sh"
    finish_checks "README example"
fi

checked=0
# One label a line; a label's words are the command's arguments.
set -f
while IFS= read -r label; do
    sh "$source_dir/scripts/shown-output.sh" block "$readme" "$label" |
        sed "1{/^Building release (log in build\/sessinfo-sample.log)\$/d}" >shown.txt
    status=0
    # shellcheck disable=SC2086
    (cd "$source_dir" && sh $label) >output.txt 2>err.txt || status=$?
    cat output.txt
    if [ "$status" -ne 0 ]; then
        fail "$label exited $status: $(cat err.txt)"
    elif ! sh "$source_dir/scripts/shown-output.sh" compare shown.txt output.txt; then
        fail "$label"
    fi
    checked=$((checked + 1))
done <<LABELS
$labels
LABELS

failures=$(failure_count)
if [ "$failures" -ne 0 ]; then
    echo "$failures of $checked examples of README.md failed"
    exit 1
fi
echo "the $checked examples of README.md print what it shows"
