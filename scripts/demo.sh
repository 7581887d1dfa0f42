#!/bin/bash
# Shows the driver at work, after scripts/build-and-test.sh has built everything:
#
#   scripts/demo.sh
#
# Registers ZelkMultifunction.dll (the SDK folder's copy) in the build's Wine prefix, runs the C
# and the COM example in simulation, then starts a fake mainframe (a module in slot 3) on
# 127.0.0.253:7117 and runs both examples against it. Prints the examples' output under short
# headings and exits non-zero when any step fails. The fake mainframe is stopped on every exit
# path (and ends by itself after ZELK_DEMO_SECONDS, default 300), and so is the prefix's Wine
# server (with every program of the prefix: do not run it beside a test run of the same tree).
# The DLL stays registered (the test command leaves that registration in place).
set -uo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
WIN=$ROOT/build/windows
WINE_RUN=$WIN/wine-run.sh
SDK_BIN=$WIN/sdk/bin
C_CLIENT=$WIN/examples/c/c_client.exe
COM_CLIENT=$WIN/examples/com/com_client.exe
FAKE=$ROOT/build/native/tests/support/fake_mainframe_server
HOST=127.0.0.253
SLOT=3
SECONDS_LIMIT=${ZELK_DEMO_SECONDS:-300}

for file in "$WINE_RUN" "$SDK_BIN/ZelkMultifunction.dll" "$C_CLIENT" "$COM_CLIENT" "$FAKE"; do
    if [ ! -e "$file" ]; then
        echo "missing $file: run scripts/build-and-test.sh first" >&2
        exit 1
    fi
done

FAKE_PID=
FAKE_LOG=$(mktemp)
stop_fake() {
    if [ -n "$FAKE_PID" ]; then
        kill -TERM "$FAKE_PID" 2>/dev/null
        wait "$FAKE_PID" 2>/dev/null
        FAKE_PID=
    fi
}
cleanup() {
    stop_fake
    rm -f "$FAKE_LOG"
    "$WINE_RUN" --stop-server
}
trap cleanup EXIT
trap 'exit 130' INT TERM

FAILED=()
heading() {
    echo
    echo "== $*"
}
# Runs one step; its output goes to the terminal, a failure is remembered.
run() {
    local name=$1
    shift
    if ! "$@"; then
        echo "-- FAILED: $name"
        FAILED+=("$name")
    fi
}

# The C example finds the DLL through WINEPATH: the same file that COM finds registered.
c_client() {
    WINEPATH="Z:$SDK_BIN" "$WINE_RUN" "$C_CLIENT" "$@"
}
com_client() {
    "$WINE_RUN" "$COM_CLIENT" "$@"
}

heading "Registering $SDK_BIN/ZelkMultifunction.dll in the Wine prefix $WIN/wineprefix"
"$WINE_RUN" --start-server
if ! "$WINE_RUN" regsvr32 /s "$SDK_BIN/ZelkMultifunction.dll"; then
    echo "-- FAILED: regsvr32"
    exit 1
fi
echo "registered"

echo
echo "Each example ends with a call that fails on purpose (reference channel CH99, no such"
echo "channel), to show how a failure is reported: its \"failed as expected\" line is no fault."

heading "C example, simulated module (c_client)"
run "C example, simulated" c_client
heading "COM example, simulated module (com_client)"
run "COM example, simulated" com_client

heading "Fake mainframe on $HOST:7117"
"$FAKE" --host "$HOST" --seconds "$SECONDS_LIMIT" >>"$FAKE_LOG" 2>&1 &
FAKE_PID=$!
# Wait (at most 15 s) for its line saying that it listens.
for _ in $(seq 1 150); do
    grep -q "listening" "$FAKE_LOG" && break
    kill -0 "$FAKE_PID" 2>/dev/null || break
    sleep 0.1
done
cat "$FAKE_LOG"
if ! grep -q "listening" "$FAKE_LOG"; then
    echo "-- FAILED: the fake mainframe did not start"
    exit 1
fi

echo
echo "A simulated session has the simulation's own channel counts; on a mainframe the driver reads"
echo "the counts from the module itself, here the fake mainframe's module (counts above), so the"
echo "examples list fewer channels below."

heading "C example on the mainframe (c_client TCPIP0::$HOST::INSTR $SLOT)"
run "C example, mainframe" c_client "TCPIP0::$HOST::INSTR" "$SLOT"
heading "COM example on the mainframe (com_client TCPIP0::$HOST::INSTR $SLOT)"
run "COM example, mainframe" com_client "TCPIP0::$HOST::INSTR" "$SLOT"

heading "Stopping the fake mainframe"
stop_fake
tail -n +2 "$FAKE_LOG"

echo
if [ ${#FAILED[@]} -ne 0 ]; then
    echo "== FAILED: ${FAILED[*]}"
    exit 1
fi
echo "== demo finished: every example ran"
