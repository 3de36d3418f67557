#!/usr/bin/env bash
# The paths the companion prints are in the system's own form, whichever
# separator the user typed: the log's name after a run, convert's output and
# check's "Log:" line, each given with "/" here (on Windows printed with "\").
#   printed_paths.sh <scrivane-cli> <the system's separator> [emulator and its arguments]
set -euo pipefail
program=$1
sep=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p logs/run
# (On Windows a line ends in CR LF.)
cli() { "${emulator[@]}" "$program" "$@" 2>"$work/err" | tr -d '\r'; }
# The separator in a glob, where "\" escapes.
s=${sep//\\/\\\\}
failures=0
expect() { # what, line, the line expected (a glob)
    # shellcheck disable=SC2053
    if [[ $2 != $3 ]]; then
        echo "$1: '$2', expected '$3'"
        failures=$((failures + 1))
    fi
}

out=$(cli record --format raw --buffers 2 --folder logs/run) ||
    { echo "record failed: $(cat "$work/err")"; exit 1; }
name=$(cd logs/run && ls -- *" Raw.bin")
expect "record's log" "$out" "'*${s}logs${s}run${s}${name}': 2 buffers of *"
[ "$sep" = / ] || expect "record's log" "$out" "'[A-Z]:*"

buffer=0x$(sed -n 's/^DMADataSize = //p' "$work/err")
out=$(cli check --buffer-size "$buffer" "logs/run/$name") ||
    { echo "check failed: $(cat "$work/err")"; exit 1; }
expect "check" "$(head -1 <<<"$out")" "Log: 'logs${s}run${s}${name}'"

out=$(cli convert --buffer-size "$buffer" --output logs/out.csv "logs/run/$name") ||
    { echo "convert failed: $(cat "$work/err")"; exit 1; }
expect "convert --output" "$out" "'logs${s}out.csv': * sample words converted"
out=$(cli convert --buffer-size "$buffer" "logs/run/$name") ||
    { echo "convert failed: $(cat "$work/err")"; exit 1; }
expect "convert" "$out" "'logs${s}run${s}${name% Raw.bin} *.csv': * sample words converted"

exit $((failures != 0))
