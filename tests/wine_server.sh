#!/bin/sh
# start: keeps one wineserver and Wine's own services running for all the tests,
# making the Wine prefix on first use; stop: ends them. A run cut short never gets
# to stop, so the server also ends by itself half a minute after its last program.
# WINEPREFIX comes from the test's environment. Nothing started here may keep a
# test's output pipes open, or ctest would wait for them to close.
set -eu
case "$1" in
start)
    mkdir -p "$WINEPREFIX"
    # This fails where a server is still running, as after a run cut short a moment
    # ago; that one serves as well.
    wineserver --persistent=30 </dev/null >/dev/null 2>&1 || true
    wine wineboot --init </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver --kill
    ;;
esac
