#!/bin/sh
# Authenticode signing with a throw-away certificate made here:
#
#   signing_test.sh BUILD_DIR WORK_DIR OBJDUMP
#
# Builds the sources of BUILD_DIR (its toolchain and configuration) in
# WORK_DIR, signed, and checks that
# - a certificate or password file that is missing, a wrong password, or
#   settings given by halves stop the configure with a message naming the
#   fault, and a password that went wrong after the configure or a timestamp
#   server that does not answer stops the build;
# - the password is in no file of the signed build tree and no line of its
#   verbose log;
# - every file that ships (each program and DLL as installed for the package,
#   the DLLs of both bitnesses among them, and the package) is the signed file
#   of its build tree and verifies against the certificate, with SHA-256; a
#   signed file with one byte changed, or the package with one row added, does
#   not;
# - the signed DLL and sessinfo.exe are, byte for byte, what an unsigned
#   install ships with a certificate table appended, and the DLL still passes
#   the image checks;
# - the signed package installs, runs, upgrades and uninstalls under Wine
#   (the package test on the signed build).
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/test_helpers.sh"
need_args 3 "BUILD_DIR WORK_DIR OBJDUMP" "$@"
build=$(cd "$1" && pwd)
objdump=$3
. "$here/../support/build_tree.sh"
for tool in osslsigncode openssl msibuild; do
    command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

step() { echo "---- $*"; }
# says LOG TEXT: whether LOG holds TEXT, however CMake wrapped its lines.
says() {
    tr -s ' \n' '  ' <"$1" | grep -qF -- "$2"
}

start_checks "$2"
mkdir -p "$work/secret"
secret=$work/secret
log=$work/log
mkdir -p "$log"

step "a throw-away code-signing certificate"
password=$(openssl rand -hex 16)
printf '%s\n' "$password" >"$secret/signer.pass"
printf 'not-%s\n' "$password" >"$secret/wrong.pass"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Tolvane test signer" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$secret/signer.key" -out "$secret/signer.crt" >"$log/openssl.log" 2>&1
openssl pkcs12 -export -inkey "$secret/signer.key" -in "$secret/signer.crt" \
    -out "$secret/signer.p12" -passout "file:$secret/signer.pass" >>"$log/openssl.log" 2>&1
ca=$secret/signer.crt

configure() {
    tree=$1
    shift
    cmake -S "$source_dir" -B "$tree" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE="$config" -DTOLVANE_VERSION="$version" \
        -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=OFF "$@"
}
sign_args="-DTOLVANE_SIGN_PKCS12=$secret/signer.p12 -DTOLVANE_SIGN_PASSWORD_FILE=$secret/signer.pass"

# NAME|ARGUMENTS|what the message must say: settings the configure refuses.
step "settings that stop the configure"
while IFS='|' read -r name arguments message; do
    rm -rf "$work/refused"
    # shellcheck disable=SC2086 # the arguments are words of the table
    if configure "$work/refused" -DTOLVANE_BUILD_EXAMPLES=OFF $arguments >"$log/refused.log" 2>&1; then
        fail "$name: the configure went through"
    elif ! says "$log/refused.log" "$message"; then
        fail "$name: the configure stopped without '$message':"
        sed -n '/CMake Error/,$p' "$log/refused.log"
    else
        echo "$name: refused"
    fi
    if grep -qF -- "$password" "$log/refused.log"; then
        fail "$name: the configure printed the password"
    fi
done <<EOF
missing certificate|-DTOLVANE_SIGN_PKCS12=$secret/none.p12 -DTOLVANE_SIGN_PASSWORD_FILE=$secret/signer.pass|TOLVANE_SIGN_PKCS12: no such file: $secret/none.p12
missing password file|-DTOLVANE_SIGN_PKCS12=$secret/signer.p12 -DTOLVANE_SIGN_PASSWORD_FILE=$secret/none.pass|TOLVANE_SIGN_PASSWORD_FILE: no such file: $secret/none.pass
wrong password|-DTOLVANE_SIGN_PKCS12=$secret/signer.p12 -DTOLVANE_SIGN_PASSWORD_FILE=$secret/wrong.pass|the password in $secret/wrong.pass is not the certificate's
not a PKCS#12 file|-DTOLVANE_SIGN_PKCS12=$secret/signer.crt -DTOLVANE_SIGN_PASSWORD_FILE=$secret/signer.pass|it is not a PKCS#12 file
certificate without password file|-DTOLVANE_SIGN_PKCS12=$secret/signer.p12|TOLVANE_SIGN_PASSWORD_FILE is not
password file without certificate|-DTOLVANE_SIGN_PASSWORD_FILE=$secret/signer.pass|TOLVANE_SIGN_PKCS12 is not
timestamp server that is no address|$sign_args -DTOLVANE_SIGN_TIMESTAMP_URL=timestamp.example|TOLVANE_SIGN_TIMESTAMP_URL is not an http
EOF

step "a password file written on Windows, with CRLF line ends, is read as the password"
printf '%s\r\n' "$password" >"$secret/crlf.pass"
rm -rf "$work/refused"
configure "$work/refused" -DTOLVANE_BUILD_EXAMPLES=OFF -DTOLVANE_SIGN_PKCS12="$secret/signer.p12" \
    -DTOLVANE_SIGN_PASSWORD_FILE="$secret/crlf.pass" >"$log/crlf.log" 2>&1 ||
    { fail "the configure refused the password file with CRLF:"; cat "$log/crlf.log"; }

step "a password that went wrong after the configure stops the build"
cp "$secret/signer.pass" "$secret/changing.pass"
rm -rf "$work/refused"
configure "$work/refused" -DTOLVANE_BUILD_EXAMPLES=OFF -DTOLVANE_SIGN_PKCS12="$secret/signer.p12" \
    -DTOLVANE_SIGN_PASSWORD_FILE="$secret/changing.pass" >"$log/refused.log" 2>&1 ||
    { cat "$log/refused.log"; exit 1; }
cp "$secret/wrong.pass" "$secret/changing.pass"
if cmake --build "$work/refused" --target tolvane >"$log/refused-build.log" 2>&1; then
    fail "the build went through with a wrong password"
elif ! says "$log/refused-build.log" \
        "Cannot sign $work/refused/bin/tolvane.dll with $secret/signer.p12: the password in $secret/changing.pass is not the certificate's"; then
    fail "the build stopped without naming the wrong password:"
    cat "$log/refused-build.log"
fi

# Nothing listens on the discard port here.
step "a timestamp server that does not answer stops the build"
cp "$secret/signer.pass" "$secret/changing.pass"
cmake "$work/refused" -DTOLVANE_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/ >"$log/refused.log" 2>&1 ||
    { cat "$log/refused.log"; exit 1; }
if cmake --build "$work/refused" --target tolvane >"$log/refused-build.log" 2>&1; then
    fail "the build went through without its timestamp"
elif ! says "$log/refused-build.log" "the timestamp server http://127.0.0.1:9/ gave no timestamp"; then
    fail "the build stopped without naming the timestamp server:"
    cat "$log/refused-build.log"
fi
rm -rf "$work/refused"

step "an unsigned install and the signed build"
# Installed stripped, as the package is made.
configure "$work/unsigned" -DTOLVANE_BUILD_EXAMPLES=OFF >"$log/unsigned.log" 2>&1 &&
    cmake --build "$work/unsigned" >>"$log/unsigned.log" 2>&1 &&
    cmake -E env SOURCE_DATE_EPOCH=0 cmake --install "$work/unsigned" --prefix "$work/unsigned-stage" \
        --strip >>"$log/unsigned.log" 2>&1 ||
    { cat "$log/unsigned.log"; exit 1; }
signed=$work/signed
# shellcheck disable=SC2086
configure "$signed" -DTOLVANE_BUILD_EXAMPLES=ON $sign_args >"$log/signed.log" 2>&1 &&
    cmake --build "$signed" --verbose >>"$log/signed.log" 2>&1 &&
    cmake --build "$signed" --target msi --verbose >>"$log/signed.log" 2>&1 ||
    { cat "$log/signed.log"; exit 1; }
if grep -qF -- "$password" "$log/signed.log"; then
    fail "the password is in the build's log: $(grep -F -- "$password" "$log/signed.log" | head -3)"
fi
leaks=$(grep -rlF -- "$password" "$signed" || true)
[ -z "$leaks" ] || fail "the password is in the build tree: $leaks"

# Every program and DLL staged for the package (for the 64-bit package also
# the 32-bit ones), and the package: tolvane.dll and sessinfo.exe must be among
# them. Each staged file must be the signed one of its build tree: an
# install's strip left it alone.
package=$signed/tolvane-$version-$arch.msi
shipped=$package
stages="$signed/packaging/stage:$signed/bin"
if [ "$arch" = x64 ]; then
    stages="$stages $signed/packaging/stage-x86:$signed/packaging/x86/bin"
fi
for pair in $stages; do
    stage=${pair%%:*}/bin
    built=${pair#*:}
    for name in tolvane.dll sessinfo.exe; do
        [ -f "$stage/$name" ] || fail "$name is not staged in $stage"
    done
    for file in "$stage"/*.exe "$stage"/*.dll; do
        [ -f "$file" ] || continue
        name=$(basename "$file")
        cmp -s "$file" "$built/$name" || fail "the staged $file is not the signed $built/$name"
        shipped="$shipped $file"
    done
done

# verify FILE: osslsigncode's verdict against the certificate, with its output
# in $log/verify.out.
verify() {
    osslsigncode verify -CAfile "$ca" -in "$1" >"$log/verify.out" 2>&1
}

step "every file that ships verifies, with SHA-256"
for file in $shipped; do
    if ! verify "$file"; then
        fail "$file does not verify:"
        cat "$log/verify.out"
    elif ! grep -q "^Message digest algorithm *: SHA256" "$log/verify.out"; then
        fail "$file is not signed with SHA-256: $(grep 'digest algorithm' "$log/verify.out")"
    else
        echo "$file: $(grep -m1 '^Signature verification' "$log/verify.out")"
    fi
done

step "one changed byte, one changed row: verification fails"
mkdir -p "$work/tampered"
for file in $signed/bin/tolvane.dll $signed/bin/sessinfo.exe; do
    copy=$work/tampered/$(basename "$file")
    cp "$file" "$copy"
    offset=$(($(wc -c <"$copy") / 2))
    byte=$(od -A n -t u1 -j $offset -N 1 "$copy" | tr -d ' ')
    printf "\\$(printf '%03o' $(((byte + 1) % 256)))" |
        dd of="$copy" bs=1 seek=$offset conv=notrunc 2>/dev/null
    cmp -s "$file" "$copy" && fail "the byte at $offset of $copy did not change"
    if verify "$copy"; then
        fail "$copy verifies with its byte at $offset changed"
    fi
done
cp "$package" "$work/tampered/"
msibuild "$work/tampered/$(basename "$package")" \
    -q "INSERT INTO Property (Property, Value) VALUES ('TAMPERED', '1')"
if verify "$work/tampered/$(basename "$package")"; then
    fail "the package verifies with a row added to its Property table"
fi

step "the signed files are the unsigned ones with a certificate table"
for name in tolvane.dll sessinfo.exe; do
    cmake -DSIGNED_FILE="$signed/packaging/stage/bin/$name" -DUNSIGNED_FILE="$work/unsigned-stage/bin/$name" \
        -P "$source_dir/tests/module/CheckSignedLayout.cmake" >"$log/layout.log" 2>&1 ||
        fail "$name: $(cat "$log/layout.log")"
    grep '^--' "$log/layout.log" || true
done
cmake -DOBJDUMP="$objdump" -DMODULE="$signed/bin/tolvane.dll" -DSIGNED=ON \
    -DIMAGE_VERSION="${version%.*}" -P "$source_dir/tests/module/CheckPeImage.cmake" >"$log/image.log" 2>&1 ||
    { fail "the signed DLL fails the image checks:"; cat "$log/image.log"; }

step "the signed package under Wine"
sh "$source_dir/tests/packaging/msi_test.sh" "$signed" "$work/msi" ||
    fail "the package test failed on the signed package"

failures=$(failure_count)
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; logs in $work"
    exit 1
fi
rm -rf "$work"
echo "signing: refusals, verification, tampering, layout and the signed package passed"
