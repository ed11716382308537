#!/bin/sh
# The manual page as a reader sees it: rendered by mandoc, each command of
# COMMANDS has its synopsis on a line of its own with its description below
# it, indented (a tag that spans several input lines runs the synopsis into
# the description, which mandoc's lint does not notice); and ENVIRONMENT
# names every variable the tool reads.
#
#   manual_page_test.sh MANDOC PAGE SOURCE_DIR...
#
# SOURCE_DIRs are the folders of the tool's sources (those that do not exist
# are passed over).
set -eu

mandoc=$1
page=$2
shift 2
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Plain text: mandoc's ASCII output without the overstrikes that make bold
# and underline.
backspace=$(printf '\b')
rendered=$("$mandoc" -T ascii -O width=200 "$page" | sed "s/.$backspace//g")
section() {
    printf '%s\n' "$rendered" | awk -v name="$1" '
        /^[A-Z]/ { inside = ($0 == name); next }
        inside { print }'
}
commands=$(section COMMANDS)

# Each command's synopsis, as the page must render it. A tag short enough
# to fit the indent is followed by its description on the same line.
while read -r synopsis; do
    [ -n "$synopsis" ] || continue
    name=${synopsis%% *}
    tag_line=$(printf '%s\n' "$commands" | grep -n "^       $name\( \|\$\)" || true)
    count=$(printf '%s' "$tag_line" | grep -c . || true)
    if [ "$count" -ne 1 ]; then
        fail "COMMANDS: $count tag lines for '$name', expected 1"
        continue
    fi
    number=${tag_line%%:*}
    line=${tag_line#*:}
    next=$(printf '%s\n' "$commands" | sed -n "$((number + 1))p")
    if [ "$line" = "       $synopsis" ]; then
        case $next in
            "              "[!\ ]*) ;;
            *) fail "COMMANDS: the description of '$name' does not follow indented: '$next'" ;;
        esac
    else
        case $line in
            "       $synopsis  "[!\ ]*)
                [ ${#synopsis} -lt 6 ] ||
                    fail "COMMANDS: '$name' shares its line with its description: '$line'" ;;
            *) fail "COMMANDS: the synopsis of '$name' renders as '$line', expected '$synopsis'" ;;
        esac
    fi
done <<'SYNOPSES'
show [--scope SCOPE] [--stored] [--name PATTERN] [SESSION]
get [--scope SCOPE] [--value] NAME [SESSION]
set [--scope SCOPE] [--session N] NAME VALUE ...
suppress [--scope SCOPE] [--session N] NAME [VALUE]
delete [--scope SCOPE] [--session N] NAME [SESSION]
remove-session SESSION
sessions
describe NAME
where
export [--all] [--with-defaults] [-o FILE [--force]] [SESSION]
import [--dry-run] [--lenient] [--any-key] FILE
SYNOPSES

# Every variable the tool's sources read is described under ENVIRONMENT.
environment=$(section ENVIRONMENT)
variables=$(for folder in "$@"; do
    [ -d "$folder" ] && cat "$folder"/*.cpp
done | grep -o 'getenv("[A-Za-z_]*")' | sed 's/getenv("\(.*\)")/\1/' | sort -u)
[ -n "$variables" ] || fail "no getenv calls found in $*"
for variable in $variables; do
    printf '%s\n' "$environment" | grep -q "^       $variable\( \|\$\)" ||
        fail "ENVIRONMENT does not describe $variable"
done

[ "$failures" -eq 0 ] || exit 1
echo "manual page renders as expected"
