#!/usr/bin/env bash
# SIGTERM in the first moments of record, as a service manager or a script
# sends it: the stop handling is in place before anything else, so the run
# stops as asked (status 0, the stop's lines, a complete log named on
# standard output) instead of the program ending by the signal with no line.
# The moment is made certain, not timed: a gate before the program's first
# board call (board_gate.cpp, loaded into the program) holds it there until
# the test, having sent the signal, opens the gate.
#   record_early_stop.sh <scrivane-cli> <board_gate library> [emulator and its arguments]
set -euo pipefail
program=$1
gate=$2
shift 2
emulator=("$@")
if [ ${#emulator[@]} -ne 0 ]; then
    # qemu-user loses the program's main thread after a signal (it waits for
    # ever); the test runs wherever the build runs natively.
    echo "skipped: signals are not delivered reliably under ${emulator[0]}"
    exit 77
fi
work=$(mktemp -d)
pid=
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "record_early_stop.sh: $*" >&2
    for file in out err; do
        [ -f "$work/$file" ] && { echo "--- $file:"; cat "$work/$file"; } >&2
    done
    exit 1
}

mkfifo "$work/gate"
mkdir "$work/logs"
# (The gate is no sanitized library: the address sanitizer is told not to
# mind that it comes first.)
BOARD_GATE="$work/gate" LD_PRELOAD="$gate" VOXTREL_SIM='ch=pattern' \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "${emulator[@]}" "$program" record --format raw --folder "$work/logs" \
    >"$work/out" 2>"$work/err" &
pid=$!
# Opening the gate returns once the program has come to it: its first board
# call, before anything of the run.
exec 3>"$work/gate"
kill -TERM "$pid"
exec 3>&- # open
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "record ended with status $status, not 0 (stopped as asked)"
expected_err=$'DMADataSize = 7800\nStart/Stop = FCEF/FCEE\nWorker thread was stopped.\nDone.'
[ "$(grep -v '^Worker thread runs without raised priority: ' "$work/err")" = "$expected_err" ] ||
    fail "unexpected lines on standard error"
log=$(find "$work/logs" -name '*Raw.bin')
[ -n "$log" ] || fail "no log"
buffers=$(sed -n "s/^'.*': \([0-9]*\) buffers of 30720 bytes, [0-9]* sample words$/\1/p" "$work/out")
[ -n "$buffers" ] || fail "the log is not named on standard output"
[ "$(stat -c %s "$log")" -eq $((buffers * 30720)) ] || fail "the log is not whole buffers"
echo "stopped as asked at once: $buffers buffers"
