#!/usr/bin/env bash
# The program interrupted as a user interrupts it: record on the simulated
# board's pattern source, Ctrl+C (SIGINT) once a few buffers are logged. It
# must end with the "stopped as asked" status (0) and the stop's lines, and
# check --pattern must find the log complete: whole buffers, no break, no word
# missing. With HUP, the terminal goes as an ssh session's does: SIGHUP, and
# standard output a pipe that nobody reads any more; the run still stops as
# asked, with the same log.
#   record_interrupt.sh <scrivane-cli> <INT|HUP> [emulator and its arguments]
set -euo pipefail
program=$1
signal=$2
shift 2
emulator=("$@")
if [ ${#emulator[@]} -ne 0 ]; then
    # qemu-user loses the program's main thread after a signal (it waits for
    # ever); the test runs wherever the build runs natively.
    echo "skipped: signals are not delivered reliably under ${emulator[0]}"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "record_interrupt.sh: $*" >&2
    for file in out err check; do
        [ -f "$work/$file" ] && { echo "--- $file:"; cat "$work/$file"; } >&2
    done
    exit 1
}

export VOXTREL_SIM='ch=pattern'
if [ "$signal" = HUP ]; then
    # A reader that is gone at once: what the program writes to standard
    # output fails.
    "${emulator[@]}" "$program" record --format raw --rate 25000 --folder "$work" \
        > >(exec true) 2>"$work/err" &
else
    "${emulator[@]}" "$program" record --format raw --rate 25000 --folder "$work" \
        >"$work/out" 2>"$work/err" &
fi
pid=$!

# Wait (up to 30 s) until three buffers are in the log.
for _ in $(seq 300); do
    log=$(find "$work" -name '*Raw.bin' | head -n 1)
    if [ -n "$log" ] && [ "$(stat -c %s "$log")" -ge $((3 * 30720)) ]; then
        break
    fi
    kill -0 "$pid" 2>/dev/null || fail "record ended by itself"
    sleep 0.1
done
[ -n "$log" ] || fail "no log after 30 s"
kill -"$signal" "$pid"
status=0
wait "$pid" || status=$?

[ "$status" -eq 0 ] || fail "record ended with status $status, not 0 (stopped as asked)"
expected_err=$'DMADataSize = 7800\nStart/Stop = FCEF/FCEE\nWorker thread was stopped.\nDone.'
# (but the line that says the acquisition thread runs without raised
# priority, which depends on the user's rights)
[ "$(grep -v '^Worker thread runs without raised priority: ' "$work/err")" = "$expected_err" ] ||
    fail "unexpected lines on standard error"
if [ "$signal" != HUP ]; then
    grep -q "^'$log': [0-9]* buffers of 30720 bytes" "$work/out" || fail "the log is not named"
fi

status=0
"${emulator[@]}" "$program" check --buffer-size 30720 --pattern "$log" >"$work/check" ||
    status=$?
[ "$status" -eq 0 ] || fail "check --pattern ended with status $status"
grep -q '^Trailing partial buffer: none$' "$work/check" || fail "the log ends in a partial buffer"
grep -q '^Pattern: every word as the pattern source made it' "$work/check" ||
    fail "the log is not the pattern source's stream"
echo "stopped as asked; $(grep '^Size: ' "$work/check")"
