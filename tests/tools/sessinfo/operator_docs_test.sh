#!/bin/sh
# The examples of the operator's guide, run: every ```console block of the
# document, in order, in one shell, in a folder holding a copy of the sample
# hive as sample.reg. Each "$ COMMAND" line is run (standard error joined to
# its output) and its output compared with the lines the document shows
# under it, up to the next command or the block's end.
#   operator_docs_test.sh DOC SESSINFO SAMPLE_HIVE WORKDIR
. "$(dirname "$0")/../../support/test_helpers.sh"
need_args 4 "DOC SESSINFO SAMPLE_HIVE WORKDIR" "$@"
doc=$1
sessinfo=$2
sample=$3
tests=$(cd "$(dirname "$0")" && pwd)
start_checks "$4"
mkdir -p "$work/run"
cp "$sample" "$work/run/sample.reg"

# Split the blocks into cmd.N (the command), line.N (its line in the
# document) and expected.N (what is shown).
awk -v dir="$work" '
    /^```console$/ { inside = 1; next }
    /^```/ { if (inside) { close(out) } inside = 0; next }
    inside && /^\$ / { n++; cmd = dir "/cmd." n; print substr($0, 3) >cmd; close(cmd)
                       at = dir "/line." n; print NR >at; close(at)
                       out = dir "/expected." n; printf "" >out; next }
    inside && n > 0 { print >out }
' "$doc"
count=$(find "$work" -maxdepth 1 -name 'cmd.*' | wc -l)
[ "$count" -ge 10 ] || fail "only $count examples found in $doc"

unset TOLVANE_HIVE TOLVANE_PROCESS_SESSION
export HOME="$work/home" XDG_STATE_HOME="$work/state"
PATH="$(dirname "$sessinfo"):$PATH"
export PATH
cd "$work/run" || exit 1
n=1
while [ "$n" -le "$count" ]; do
    command=$(cat "$work/cmd.$n")
    eval "$command" >"$work/actual.$n" 2>&1
    if ! cmp -s "$work/expected.$n" "$work/actual.$n"; then
        line=$(cat "$work/line.$n")
        fail "\$ $command (line $line of $doc): what the guide shows (-), what sessinfo prints (+):
$(diff -u --label "$doc:$line (the guide)" --label "sessinfo's output" \
            "$work/expected.$n" "$work/actual.$n")"
    fi
    n=$((n + 1))
done
finish_checks "operator guide ($count examples)"
