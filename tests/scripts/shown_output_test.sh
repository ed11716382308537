#!/bin/sh
# Test of scripts/shown-output.sh, with which CI and the document tests hold
# a command's output to the output a document shows: a comparison that let a
# wrong output pass would let the documents drift unnoticed.
#
#   shown_output_test.sh SOURCE_DIR WORK_DIR
. "$(dirname "$0")/../support/test_helpers.sh"
need_args 2 "SOURCE_DIR WORK_DIR" "$@"
source_dir=$(cd "$1" && pwd)
tool="$source_dir/scripts/shown-output.sh"
start_checks "$2"

# compare: SHOWN | OUTPUT | EXPECTED STATUS, lines separated by "/"; the
# output is "a b c d" in every case but the last few.
while IFS='|' read -r shown output expected; do
    [ -n "$shown" ] || continue
    printf '%s\n' "$shown" | tr '/' '\n' >"$work/shown"
    printf '%s\n' "$output" | tr '/' '\n' >"$work/output"
    status=0
    sh "$tool" compare "$work/shown" "$work/output" >"$work/report" 2>&1 || status=$?
    if [ "$status" -ne "$expected" ]; then
        fail "compare '$shown' with '$output': status $status, expected $expected"
        cat "$work/report"
    fi
done <<'CASES'
a/b/c/d|a/b/c/d|0
a/.../d|a/b/c/d|0
.../c/d|a/b/c/d|0
a/b/...|a/b/c/d|0
.../b/...|a/b/c/d|0
.../b/c/.../d|a/b/c/d|0
.../a/.../d|a/b/c/d|0
a/.../b/.../c/.../d|a/b/c/d|0
a/b/c|a/b/c/d|1
b/c/d|a/b/c/d|1
a/c|a/b/c/d|1
a/.../c|a/b/c/d|1
.../c|a/b/c/d|1
b/...|a/b/c/d|1
.../b/d|a/b/c/d|1
.../c/b/...|a/b/c/d|1
.../x/...|a/b/c/d|1
a/b/c/d/e|a/b/c/d|1
a/.../b/.../b|a/b/c/d|1
a/.../d/...|a/b/c/d/d|0
a/.../d|a/b/c/d/d|0
A/b|a/b|1
a /b|a/b|1
CASES

# An output with carriage returns reads as without them (Wine prints CRLF).
printf 'a\r\nb\r\n' >"$work/output"
printf 'a\nb\n' >"$work/shown"
sh "$tool" compare "$work/shown" "$work/output" >/dev/null || fail "carriage returns were not ignored"

# block and labels: the fenced block right after a label's comment line.
cat >"$work/doc.md" <<'DOC'
Text.

<!-- output of: tool one -->
```
one
...
```

<!-- output of: tool two --flag -->

```text
two
```

<!-- output of: tool three -->
Some words come before any block.

```
three
```

<!-- output of: tool four -->
```
four, never closed
DOC
expect_block() {
    label=$1
    expected_status=$2
    expected_text=$3
    status=0
    sh "$tool" block "$work/doc.md" "$label" >"$work/block" 2>/dev/null || status=$?
    if [ "$status" -ne "$expected_status" ]; then
        fail "block '$label': status $status, expected $expected_status"
    elif [ "$status" -eq 0 ] && [ "$(cat "$work/block")" != "$expected_text" ]; then
        fail "block '$label': got '$(cat "$work/block")'"
    fi
}
nl='
'
expect_block "tool one" 0 "one${nl}..."
expect_block "tool two --flag" 0 "two"
expect_block "tool two" 2 ""
expect_block "tool three" 2 ""
expect_block "tool four" 2 ""
expect_block "tool five" 2 ""
labels=$(sh "$tool" labels "$work/doc.md" | tr '\n' ',')
[ "$labels" = "tool one,tool two --flag,tool three,tool four," ] || fail "labels: '$labels'"

# run: the command runs from the top of the source tree; its failure, a
# different output and a missing block each fail the run.
cat >"$work/run.md" <<'DOC'
<!-- output of: sh -c pwd -->
```
SOURCE
```

<!-- output of: sh -c false -->
```
```

<!-- output of: echo hello -->
```
hello there
```
DOC
sed -i "s|^SOURCE\$|$source_dir|" "$work/run.md"
expect_run() {
    expected_status=$1
    shift
    status=0
    sh "$tool" run "$work/run.md" "$@" >"$work/run.out" 2>&1 || status=$?
    if [ "$status" -ne "$expected_status" ]; then
        fail "run '$*': status $status, expected $expected_status"
        cat "$work/run.out"
    fi
}
expect_run 0 sh -c pwd
expect_run 1 sh -c false
expect_run 1 echo hello
expect_run 2 echo goodbye
expect_run 2

finish_checks shown-output
