# The shell tests' common start and checks: sourced first thing with
#   . "$(dirname "$0")/.../support/test_helpers.sh"
# then
#   need_args COUNT "USAGE" "$@"
#   start_checks WORK_DIR
# Failures are counted in a file of the work folder, so that checks in
# subshells and pipes count too. Each failure is one line "FAIL: ..." on
# standard output: tests that run a check whose output goes to a file count
# those lines with count_failures.
set -u

# need_args COUNT USAGE ARGS...: exits 2 with the usage unless ARGS are
# COUNT arguments (a number, or MIN-MAX).
need_args() {
    least=${1%-*}
    most=${1#*-}
    usage=$2
    shift 2
    if [ $# -lt "$least" ] || [ $# -gt "$most" ]; then
        echo "usage: $(basename "$0") $usage" >&2
        exit 2
    fi
}

# start_checks DIR: DIR made anew and empty, the current folder, and $work
# its absolute path; no failure counted yet. A test may call it again to
# move to another folder.
start_checks() {
    rm -rf "$1"
    mkdir -p "$1"
    cd "$1" || exit 1
    work=$(pwd)
    : >"$work/failures"
}

# fail MESSAGE: one failed check.
fail() {
    echo "FAIL: $*"
    echo x >>"$work/failures"
}

# has FILE TEXT: FILE holds TEXT (a fixed string).
has() {
    grep -qF -- "$2" "$1" || fail "$1 lacks '$2'; it holds: $(cat "$1")"
}

# lacks FILE TEXT: FILE does not hold TEXT.
lacks() {
    if grep -qF -- "$2" "$1"; then
        fail "$1 holds '$2'"
    fi
}

# expect_status EXPECTED COMMAND...: runs the command, its output in out.txt
# and err.txt of the current folder.
expect_status() {
    expected=$1
    shift
    "$@" >out.txt 2>err.txt
    status=$?
    if [ "$status" -ne "$expected" ]; then
        fail "$* exited $status, not $expected; stderr: $(cat err.txt); stdout: $(head -c 400 out.txt)"
    fi
}

# utf16_file FILE: standard input's UTF-8 text as FILE in UTF-16LE with the
# byte order mark, as version 5 .reg files are written.
utf16_file() {
    { printf '\377\376'; iconv -f UTF-8 -t UTF-16LE; } >"$1"
}

# utf8_text FILE: a UTF-16 file as UTF-8 text without carriage returns.
utf8_text() {
    iconv -f UTF-16 -t UTF-8 "$1" | tr -d '\r'
}

# count_failures FILE: shows FILE, the output of checks that ran in a pipe
# or a subshell, and counts its FAIL lines.
count_failures() {
    if [ -s "$1" ]; then
        cat "$1"
        grep '^FAIL' "$1" | sed 's/.*/x/' >>"$work/failures"
    fi
}

# failure_count: the failures counted so far.
failure_count() {
    wc -l <"$work/failures" | tr -d ' '
}

# finish_checks NAME: the test's result from the failures counted.
finish_checks() {
    failures=$(failure_count)
    if [ "$failures" -ne 0 ]; then
        echo "$failures failures"
        exit 1
    fi
    echo "all $1 checks passed"
}
