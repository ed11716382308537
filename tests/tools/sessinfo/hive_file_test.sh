#!/bin/sh
# The hive file on Linux: where sessinfo writes it, whose it stays, its lock
# and temporary files, and the errors it gives. Run as root, and again as an
# unprivileged user (nobody, through setpriv) for what root may always do.
#   hive_file_test.sh SESSINFO WORKDIR
. "$(dirname "$0")/../../support/test_helpers.sh"
need_args 2 "SESSINFO WORKDIR" "$@"
sessinfo=$1
tests=$(cd "$(dirname "$0")" && pwd)
start_checks "$2"
unset TOLVANE_HIVE TOLVANE_PROCESS_SESSION XDG_STATE_HOME
export HOME="$work/home"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the hive file cases run as root and as another user (run as root to drop to nobody)"
    exit 77
fi
chmod 755 "$work"

# as_user COMMAND...: the command as nobody, without root's groups.
as_user() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}

# nobody must reach the work folder, sessinfo and the library it loads. A
# build tree below a folder only root may enter (a private temporary folder,
# say) is out of its reach: the cases then run in a folder of their own
# under /tmp, with a copy of sessinfo and of the project's library.
if ! as_user sh -c 'cd "$1" && "$2" --version' sh "$work" "$sessinfo" >/dev/null 2>&1; then
    work=$(mktemp -d /tmp/tolvane-hive-file.XXXXXX) || exit 1
    trap 'rm -rf "$work"' EXIT
    chmod 755 "$work"
    mkdir "$work/bin"
    cp "$sessinfo" "$work/bin/"
    ldd "$sessinfo" | awk '/libtolvane/ { print $3 }' | xargs -r cp -t "$work/bin/"
    sessinfo=$work/bin/sessinfo
    export LD_LIBRARY_PATH="$work/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    export HOME="$work/home"
    cd "$work" || exit 1
    : >"$work/failures"
    echo "The build tree is out of nobody's reach: the cases run in $work"
fi

# run EXPECTED ARGS...: sessinfo as root.  urun EXPECTED ARGS...: as nobody.
run() {
    expected_of_run=$1
    shift
    expect_status "$expected_of_run" "$sessinfo" "$@"
}
urun() {
    expected_of_run=$1
    shift
    expect_status "$expected_of_run" as_user "$sessinfo" "$@"
}

# holds HIVE VALUE: the hive stores ClientName VALUE for session 1.
holds() {
    "$sessinfo" --hive "$1" get ClientName 1 --value >value.txt 2>&1
    [ "$(cat value.txt)" = "$2" ] || fail "$1 holds ClientName '$(cat value.txt)', not '$2'"
}

mode_of() {
    stat -c %a "$1"
}

"$sessinfo" --hive seed.reg set ClientName seed --session 1 || fail "the seed hive"

# ---- A symbolic link is followed to the file it names, which is replaced -------
# Rows: target mode before, target mode after (never set-user-ID, set-group-ID
# or sticky).
for row in 644:644 666:666 4755:755 2750:750 1600:600; do
    before=${row%%:*}
    after=${row#*:}
    rm -rf link && mkdir -p link/data
    cp seed.reg link/data/real.reg
    chmod "$before" link/data/real.reg
    ln -s data/real.reg link/hive.reg
    run 0 --hive link/hive.reg set ClientName "through-$before" --session 1
    [ -L link/hive.reg ] || fail "mode $before: the link was replaced by a file"
    holds link/data/real.reg "through-$before"
    [ "$(mode_of link/data/real.reg)" = "$after" ] ||
        fail "mode $before: the target has mode $(mode_of link/data/real.reg), not $after"
    [ -e link/data/real.reg.lock ] || fail "the lock is not beside the data"
done
# A chain of links, and a dangling one (the data is made where it points).
rm -rf chain && mkdir -p chain/data
ln -s data/last.reg chain/middle.reg
ln -s middle.reg chain/hive.reg
run 0 --hive chain/hive.reg set ClientName chained --session 1
[ -L chain/hive.reg ] && [ -L chain/middle.reg ] || fail "a link of the chain was replaced"
holds chain/data/last.reg chained
run 0 --hive chain/hive.reg where
has out.txt "chain/hive.reg (a link to chain/data/last.reg)"

# ---- Another user's link in a sticky, world-writable folder is not followed -----
# As the kernel's rule for such folders: a link there is followed only when
# it is the caller's or the folder owner's. Rows: the folder's owner, the
# link's owner, where it points (a dangling link into a folder only root may
# enter, or the link owner's own 0666 file), and whether root's set follows it.
mkdir -p rootonly && chmod 700 rootonly
for row in root:nobody:rootonly:refused root:nobody:own:refused \
    nobody:nobody:own:followed root:root:own:followed; do
    IFS=: read -r folder_owner link_owner points outcome <<EOF_ROW
$row
EOF_ROW
    case_name="folder $folder_owner, link $link_owner, to $points"
    rm -rf sticky rootonly/hive.reg rootonly/hive.reg.lock && mkdir sticky &&
        chown "$folder_owner" sticky && chmod 1777 sticky
    if [ "$points" = rootonly ]; then
        target=$work/rootonly/hive.reg
    else
        target=$work/sticky/own.reg
        cp seed.reg "$target" && chown "$link_owner" "$target" && chmod 666 "$target"
    fi
    if [ "$link_owner" = root ]; then
        ln -s "$target" sticky/hive.reg
    else
        as_user ln -s "$target" sticky/hive.reg || fail "$case_name: nobody could not plant the link"
    fi
    if [ "$outcome" = refused ]; then
        run 1 --hive sticky/hive.reg set ClientName by-root --session 1
        has err.txt "sticky/hive.reg: refusing to follow the link sticky/hive.reg: it belongs to user $(id -u nobody)"
        has err.txt "sticky, world-writable folder sticky; nothing was changed"
        [ -e rootonly/hive.reg ] || [ -e rootonly/hive.reg.lock ] &&
            fail "$case_name: root created $(ls rootonly) through the link"
        [ -e "$target.lock" ] && fail "$case_name: root made a lock beside the link's target"
        [ "$points" = own ] && holds "$target" seed
        run 1 --hive sticky/hive.reg show 1
        has err.txt "refusing to follow the link"
    else
        run 0 --hive sticky/hive.reg set ClientName by-root --session 1
        holds "$target" by-root
    fi
done
# The same link outside such a folder is the user's to give, and followed.
mkdir -p plain && chown nobody plain && chmod 755 plain
as_user ln -s "$work/rootonly/hive.reg" plain/hive.reg || fail "nobody could not make the link"
run 0 --hive plain/hive.reg set ClientName by-root --session 1
holds rootonly/hive.reg by-root

# ---- Root writing a user's hive keeps its owner, group and mode ----------------
mkdir -p users && chown nobody:nogroup users
cp seed.reg users/hive.reg && chown nobody:nogroup users/hive.reg && chmod 600 users/hive.reg
run 0 --hive users/hive.reg set ClientName by-root --session 1
[ "$(stat -c %U:%G:%a users/hive.reg)" = nobody:nogroup:600 ] ||
    fail "root's set left the user's hive $(stat -c %U:%G:%a users/hive.reg)"
urun 0 --hive users/hive.reg get ClientName 1 --value
has out.txt by-root
# ... and the user can still take the lock root made beside it.
urun 0 --hive users/hive.reg set ClientName by-user --session 1
holds users/hive.reg by-user

# ---- The lock and the temporary file never follow a link -----------------------
mkdir -p planted
cp seed.reg planted/hive.reg
ln -s "$work/planted/victim" planted/hive.reg.lock
run 1 --hive planted/hive.reg set ClientName x --session 1
has err.txt "planted/hive.reg: cannot open the lock planted/hive.reg.lock: it is a symbolic link"
[ -e planted/victim ] && fail "root created a file through the planted link"
holds planted/hive.reg seed
rm planted/hive.reg.lock
mkfifo planted/hive.reg.lock
run 1 --hive planted/hive.reg set ClientName x --session 1
has err.txt 'is not a regular file'
rm planted/hive.reg.lock

# ---- A hive the caller may not write is refused, with the reason ---------------
cp seed.reg readonly.reg && chmod 444 readonly.reg
run 1 --hive readonly.reg set ClientName x --session 1
has err.txt 'readonly.reg: the hive may not be written (mode 0444): Permission denied; nothing was changed'
holds readonly.reg seed
[ "$(mode_of readonly.reg)" = 444 ] || fail "the read-only hive's mode changed"
run 0 --hive readonly.reg show 1
mkdir -p shared && chmod 777 shared
cp seed.reg shared/readonly.reg && chmod 444 shared/readonly.reg && chown nobody shared/readonly.reg
urun 1 --hive shared/readonly.reg set ClientName x --session 1
has err.txt 'the hive may not be written (mode 0444): Permission denied'
# Root's hive that the user may write (0666): replacing it would hand it to
# the user, so it is refused.
cp seed.reg shared/roots.reg && chmod 666 shared/roots.reg
urun 1 --hive shared/roots.reg set ClientName x --session 1
has err.txt "shared/roots.reg: cannot keep the hive's owner 0:0: Operation not permitted; nothing was changed"
holds shared/roots.reg seed
[ -z "$(find shared -name '*.tmp.*')" ] || fail "a refused write left a temporary file: $(ls shared)"
# Unreadable, and a folder the user may not write in: the system's reason.
cp seed.reg shared/secret.reg && chmod 600 shared/secret.reg
urun 1 --hive shared/secret.reg show 1
has err.txt 'shared/secret.reg: cannot read the hive: Permission denied'
mkdir -p closed && cp seed.reg closed/hive.reg && chmod 666 closed/hive.reg && chown nobody closed/hive.reg
urun 1 --hive closed/hive.reg set ClientName x --session 1
has err.txt 'closed/hive.reg: cannot open the lock'
has err.txt 'Permission denied'
has err.txt "in the hive's folder closed: run it as a user who may write there, or as root"
holds closed/hive.reg seed

# ---- Folders are made only for the default hive; --hive "" is refused -----------
run 1 --hive "$work/nowhere/deeper/hive.reg" set ClientName x --session 1
has err.txt "the hive's folder $work/nowhere/deeper is missing (No such file or directory)"
[ -e nowhere ] && fail "an explicit --hive made its folders"
(export TOLVANE_HIVE="$work/absent/hive.reg"; run 1 set ClientName x --session 1)
[ -e absent ] && fail "TOLVANE_HIVE made its folders"
run 0 set ClientName x --session 1
[ -f home/.local/state/tolvane/registry.reg ] || fail "the default hive's folders were not made"
run 2 --hive "" set ClientName x --session 1
has err.txt 'sessinfo: --hive needs the hive file'
run 2 --hive "" show 1

# ---- Leftovers of a killed writer are removed; a held lock is waited for --------
mkdir -p left && cp seed.reg left/hive.reg
cp seed.reg left/hive.reg.tmp.Ab12Cd
cp seed.reg left/other.reg.tmp.Ab12Cd
run 0 --hive left/hive.reg show 1
[ -e left/hive.reg.tmp.Ab12Cd ] || fail "a reader removed a file (it takes no lock)"
run 0 --hive left/hive.reg set ClientName x --session 1
[ -e left/hive.reg.tmp.Ab12Cd ] && fail "a killed writer's temporary file was left"
[ -e left/other.reg.tmp.Ab12Cd ] || fail "another hive's file was removed"

mkdir -p held && cp seed.reg held/hive.reg && : >held/hive.reg.lock
# -o: the lock is the flock process's alone, gone when it is killed.
flock -o held/hive.reg.lock sleep 10 &
holder=$!
sleep 0.3
start=$(date +%s)
run 1 --hive held/hive.reg --wait 1 set ClientName x --session 1
took=$(($(date +%s) - start))
[ "$took" -le 4 ] || fail "--wait 1 took $took s"
has err.txt "held/hive.reg: waiting for the lock held/hive.reg.lock, held by process $holder (flock)"
has err.txt "gave up after 1 s waiting for the lock"
run 1 --hive held/hive.reg --wait 0 set ClientName x --session 1
has err.txt "gave up after 0 s"
lacks err.txt ": waiting for"
holds held/hive.reg seed
kill "$holder"
wait "$holder" 2>/dev/null
flock -o held/hive.reg.lock sleep 1 &
holder=$!
sleep 0.3
run 0 --hive held/hive.reg --wait 20 set ClientName waited --session 1
has err.txt "held by process $holder"
holds held/hive.reg waited
wait "$holder"

# ---- Read-only commands create nothing beside the hive --------------------------
mkdir -p quiet && cp seed.reg quiet/hive.reg
cp "$tests/../../../tools/sessinfo/sample-hive.reg" quiet/sample.reg
for command in "show 1" "get ClientName 1" "sessions" "export --all" "where" \
    "describe HRes" "import --dry-run quiet/sample.reg"; do
    # shellcheck disable=SC2086
    run 0 --hive quiet/hive.reg $command
done
[ "$(ls quiet)" = "hive.reg
sample.reg" ] || fail "read-only commands left files: $(ls quiet)"

finish_checks "hive file"
