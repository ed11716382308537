#!/bin/sh
# The output a document shows for a command, and whether a run printed it.
#
#   scripts/shown-output.sh run DOC COMMAND [ARGS...]
#   scripts/shown-output.sh block DOC LABEL
#   scripts/shown-output.sh labels DOC
#   scripts/shown-output.sh compare SHOWN_FILE OUTPUT_FILE
#
# A document marks the output it shows for a command with a comment line
# right before the fenced block that holds it:
#
#   <!-- output of: scripts/sessinfo-sample.sh sessions -->
#   ```
#   ...the lines the command prints...
#   ```
#
# The text after "output of:" is the block's label, the command as a reader
# types it. A line "..." in a block stands for any number of lines the
# document leaves out; the other lines must appear in the output as shown,
# in that order, those between two "..." lines one after another, and the
# first and last line at the start and the end of the output unless a "..."
# comes before or after them.
#
#   run      runs COMMAND ARGS from the top of the source tree, shows what it
#            prints on standard output and compares that with the block of
#            DOC labelled "COMMAND ARGS" (words joined by single spaces)
#   block    prints the block of DOC labelled LABEL
#   labels   prints the label of every block of DOC, one a line
#   compare  compares an output with a shown block, both as files
#
# Exit status: 0 the output is the one shown; 1 it is not, or the command
# failed; 2 usage error, or DOC shows no such block.
set -u

usage() {
    sed -n '4,7p' "$0" | sed 's/^# */usage: /'
}

die_usage() {
    echo "$0: $*" >&2
    usage >&2
    exit 2
}

# labels DOC
labels() {
    sed -n 's/^<!-- output of: \(.*\) -->$/\1/p' "$1"
}

# block DOC LABEL: the fenced block after the label's comment line. Fails
# (status 1) when DOC has no such block, or the block has no closing fence.
block() {
    awk -v label="$2" '
        BEGIN { state = 0; found = 0 }
        state == 0 && $0 == "<!-- output of: " label " -->" { state = 1; next }
        state == 1 {
            if ($0 ~ /^```/) { state = 2; next }
            if ($0 != "") exit 1
            next
        }
        state == 2 {
            if ($0 ~ /^```[ \t]*$/) { found = 1; exit 0 }
            print
        }
        END { if (!found) exit 1 }
    ' "$1"
}

# compare SHOWN OUTPUT: reports the first shown line the output lacks.
compare() {
    tr -d '\r' <"$2" | awk -v shown_file="$1" '
        BEGIN {
            n = 0
            while ((getline line < shown_file) > 0) shown[++n] = line
            close(shown_file)
        }
        { out[++m] = $0 }
        # Does segment [a, b] of the shown lines stand at output line p?
        function at(a, b, p,    i) {
            if (p < 1 || p + (b - a) > m) return 0
            for (i = a; i <= b; i++)
                if (out[p + i - a] != shown[i]) return 0
            return 1
        }
        # The shown lines [a, b] should have stood at output line p.
        function differs(a, b, p,    i) {
            for (i = a; i <= b; i++)
                if (p + i - a > m || out[p + i - a] != shown[i]) break
            printf "shown line %d is not output line %d:\n  shown:   %s\n", i, p + i - a, shown[i]
            if (p + i - a > m) printf "  printed: (nothing more)\n"
            else printf "  printed: %s\n", out[p + i - a]
            exit 1
        }
        function missing(a, b, p) {
            printf "shown lines %d to %d are not in the output after output line %d; the first:\n  %s\n", a, b, p - 1, shown[a]
            exit 1
        }
        END {
            p = 1          # first output line not yet matched
            i = 1
            gap = 0        # a "..." stands before the segment
            while (i <= n) {
                if (shown[i] == "...") { gap = 1; i++; continue }
                j = i
                while (j < n && shown[j + 1] != "...") j++
                last = (j == n)
                if (!gap) {
                    if (!at(i, j, p)) differs(i, j, p)
                } else if (last) {
                    # The closing lines stand at the end of the output.
                    q = m - (j - i)
                    if (q < p) missing(i, j, p)
                    if (!at(i, j, q)) differs(i, j, q)
                    p = q
                } else {
                    for (q = p; q + (j - i) <= m; q++)
                        if (at(i, j, q)) break
                    if (q + (j - i) > m) missing(i, j, p)
                    p = q
                }
                p += j - i + 1
                i = j + 1
                gap = 0
            }
            if (!gap && p <= m) {
                printf "the output goes on after the last shown line, with line %d:\n  %s\n", p, out[p]
                exit 1
            }
        }
    '
}

root=$(cd "$(dirname "$0")/.." && pwd)

[ $# -ge 1 ] || die_usage "no command given"
command=$1
shift
case $command in
    -h|--help)
        usage
        exit 0
        ;;
    labels)
        [ $# -eq 1 ] || die_usage "labels takes one DOC"
        labels "$1"
        ;;
    block)
        [ $# -eq 2 ] || die_usage "block takes DOC and LABEL"
        if ! block "$1" "$2"; then
            echo "$0: $1 shows no output for '$2'" >&2
            exit 2
        fi
        ;;
    compare)
        [ $# -eq 2 ] || die_usage "compare takes SHOWN_FILE and OUTPUT_FILE"
        compare "$1" "$2"
        ;;
    run)
        [ $# -ge 2 ] || die_usage "run takes DOC and a COMMAND"
        doc=$1
        shift
        label=$*
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
        if ! block "$doc" "$label" >"$work/shown"; then
            echo "$0: $doc shows no output for '$label'" >&2
            exit 2
        fi
        echo "==== $label"
        status=0
        (cd "$root" && "$@") >"$work/output" || status=$?
        cat "$work/output"
        if [ "$status" -ne 0 ]; then
            echo "$0: '$label' failed (exit $status)" >&2
            exit 1
        fi
        if ! compare "$work/shown" "$work/output" >"$work/report"; then
            echo "$0: '$label' did not print what $doc shows:" >&2
            cat "$work/report" >&2
            exit 1
        fi
        echo "==== '$label' printed what $doc shows"
        ;;
    *)
        die_usage "unknown command '$command'"
        ;;
esac
