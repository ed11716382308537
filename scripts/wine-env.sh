# Shell functions shared by the scripts that run the cross builds under Wine.
# Source it after setting $root to the source tree.

# wine_env_for_preset PRESET: sets the Wine environment of a cross-build
# preset: $bits, $loader, $WINEPREFIX and the variables that keep Wine quiet
# and free of prompts.
wine_env_for_preset() {
    case $1 in
        mingw-i686|mingw-i686-*) bits=32 ;;
        mingw-x86_64|mingw-x86_64-*) bits=64 ;;
        *) echo "not a cross-build preset: $1" >&2; return 2 ;;
    esac
    if [ "$bits" = 32 ]; then
        if [ -x /usr/lib/wine/wine ]; then loader=/usr/lib/wine/wine; else loader=wine; fi
    else
        if [ -x /usr/lib/wine/wine64 ]; then loader=/usr/lib/wine/wine64; else loader=wine64; fi
    fi
    WINEPREFIX="$root/build/$1/wineprefix"
    WINEDEBUG="${TOLVANE_WINEDEBUG:--all}"
    WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
    unset DISPLAY WAYLAND_DISPLAY
}

# wine_prepare_prefix: creates the prefix when it is new (the same way the
# emulator script does, under the same lock).
wine_prepare_prefix() {
    "$root/cmake/wine-run.sh" "$bits" "$WINEPREFIX" --prepare
}

# wine_start_server: a persistent server for the prefix, and the prefix's
# services started in it. A server that is still running for the prefix
# refuses a second one: a passing one (the emulator's outlives its last
# program by 30 seconds) is waited for; one that stays is used as it is.
wine_start_server() {
    if ! wineserver -p 2>/dev/null; then
        echo "waiting for the Wine server of an earlier run to end" >&2
        timeout 45 wineserver -w || true
        wineserver -p 2>/dev/null || echo "note: using the Wine server already running for $WINEPREFIX" >&2
    fi
    "$loader" wineboot >"$WINEPREFIX.wineboot.log" 2>&1
}

wine_stop_server() {
    wineserver -k 2>/dev/null || true
}
