#!/bin/sh
# start: keeps one wineserver and Wine's own services running for all the tests,
# making the Wine prefix on first use; stop: ends them. A run cut short never gets
# to stop, so the server also ends by itself half a minute after its last program.
# WINEPREFIX comes from the test's environment. Nothing started here may keep a
# test's output pipes open, or ctest would wait for them to close.
set -eu
# Beside the prefix, not in it: the tests copy the prefix.
keeper=${WINEPREFIX%/}.keeper
case "$1" in
start)
    made=$(test -f "$WINEPREFIX/system.reg" && echo yes || echo no)
    mkdir -p "$WINEPREFIX"
    # This fails where a server is still running, as after a run cut short a moment
    # ago; that one serves as well.
    wineserver --persistent=30 </dev/null >/dev/null 2>&1 || true
    wine wineboot --init </dev/null >/dev/null 2>&1
    if [ "$made" = no ]; then
        # A new prefix's registry reaches its files only when the server saves it, and
        # tests copy the prefix: saved by a server's end, and the server started again.
        wineserver --kill
        wineserver --wait
        wineserver --persistent=30 </dev/null >/dev/null 2>&1
        wine wineboot --init </dev/null >/dev/null 2>&1
    fi
    # A console that is the only program of the prefix loses the keys typed into it
    # (always so on a fresh prefix, and whenever the tests happen to run one at a
    # time): a program that waits on its input keeps the prefix in use until stop,
    # or until ctest (this script's parent) has ended, whichever comes first.
    setsid sh -c 'tail -f /dev/null --pid="$1" | wine cmd /c "set /p keep="' keeper "$PPID" \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$keeper"
    ;;
stop)
    if [ -f "$keeper" ]; then
        # Its session only while it runs: a number may since have gone to another.
        pid=$(cat "$keeper")
        if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "set /p keep="; then
            kill -- "-$pid" 2>/dev/null || true
        fi
        rm -f "$keeper"
    fi
    wineserver --kill
    ;;
esac
