# Shell helpers for the tests that run programs: sourced with
#   . "$(dirname "$0")/.../support/test_helpers.sh"
# after setting work (the test's folder, which they write failures to).
# Failures are counted in a file, so that checks in subshells count too.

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
        fail "$* exited $status, not $expected; stderr: $(cat err.txt)"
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

# finish_checks NAME: the test's result from the failures counted.
finish_checks() {
    failures=$(wc -l <"$work/failures")
    if [ "$failures" -ne 0 ]; then
        echo "$failures failures"
        exit 1
    fi
    echo "all $1 checks passed"
}

: >"$work/failures"
