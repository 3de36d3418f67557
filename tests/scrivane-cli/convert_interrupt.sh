#!/usr/bin/env bash
# convert interrupted as a user interrupts it: Ctrl+C (SIGINT), SIGTERM or a
# closed terminal (SIGHUP) while the output's temporary file is there.
# The program must end by itself with its status (130 after Ctrl+C, 143
# otherwise) and one line saying nothing was written, leave no file behind,
# and leave a file that --force was to replace as it was. Every format.
#   convert_interrupt.sh <scrivane-cli> [emulator and its arguments]
set -euo pipefail
program=$1
shift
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
    echo "convert_interrupt.sh: $*" >&2
    [ -f "$work/err" ] && { echo "--- standard error:"; cat "$work/err"; } >&2
    ls -la "$work/out" >&2 || true
    exit 1
}

# A log far too long to convert before the signal comes: 512 MiB of zero words
# (a file without data blocks, so it takes no room).
log="$work/20261216_030502 62500 Hz @ 1 Raw.bin"
truncate -s 512M "$log"

# format signal status [--force]
interrupt() {
    local format=$1 signal=$2 expected=$3 force=${4:-}
    local options=(--format "$format" --buffer-size 30720 --channels 16)
    case "$format" in all | single | clearall) options=(--format "$format" --buffer-size 30720) ;; esac
    rm -rf "$work/out"
    mkdir "$work/out"
    local target="$work/out/target"
    if [ -n "$force" ]; then
        printf 'an older file' >"$target"
        options+=(--force)
    fi
    "$program" convert "${options[@]}" --output "$target" "$log" >"$work/stdout" 2>"$work/err" &
    pid=$!
    # Once the temporary file is there (up to 60 s).
    local part=
    for _ in $(seq 3000); do
        part=$(find "$work/out" -name '.*.part' | head -n 1)
        [ -z "$part" ] || break
        kill -0 "$pid" 2>/dev/null || fail "$format: convert ended before it was interrupted"
        sleep 0.02
    done
    [ -n "$part" ] || fail "$format: no temporary file after 60 s"
    kill -"$signal" "$pid"
    local status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq "$expected" ] ||
        fail "$format, SIG$signal: status $status, not $expected"
    local reason="Ctrl+C"
    [ "$signal" = INT ] || reason="SIGTERM, or the terminal closed"
    [ "$(cat "$work/err")" = "scrivane-cli convert: the conversion was interrupted ($reason); nothing was written" ] ||
        fail "$format, SIG$signal: not the one line that says so"
    [ ! -s "$work/stdout" ] || fail "$format, SIG$signal: a conversion was reported"
    if [ -n "$force" ]; then
        [ "$(ls -A "$work/out")" = target ] || fail "$format, SIG$signal: files left behind"
        [ "$(cat "$target")" = "an older file" ] || fail "$format, SIG$signal: the file was replaced"
    else
        [ -z "$(ls -A "$work/out")" ] || fail "$format, SIG$signal: files left behind"
    fi
}

formats=(all single clearall npy)
for format in hdf5 npz sr; do
    # The formats this build can write.
    if ! "$program" convert --help | grep -q "$format ([^)]*not in this build"; then
        formats+=("$format")
    fi
done
for format in "${formats[@]}"; do
    interrupt "$format" INT 130
done
interrupt single TERM 143
interrupt npy HUP 143
interrupt all INT 130 --force
interrupt npy TERM 143 --force
echo "interrupted in ${formats[*]}: nothing left behind"
