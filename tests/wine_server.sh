#!/bin/sh
# start: keeps one wineserver and Wine's own services running for all the tests,
# making the Wine prefix on first use; stop: ends them. WINEPREFIX comes from the
# test's environment. Nothing started here may keep a test's output pipes open,
# or ctest would wait for them to close.
set -eu
case "$1" in
start)
    mkdir -p "$WINEPREFIX"
    wineserver --persistent </dev/null >/dev/null 2>&1
    wine wineboot --init </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver --kill
    ;;
esac
