#!/usr/bin/env bash
# record under a file-size limit (ulimit -f), as on a quota or a small
# partition: the write that passes the limit fails like a full disk, the run
# ends as a file failure (status 1) with the writer's line, the log is cut
# back to its last whole buffer, and the summary counts the buffers that are
# in it.
#   record_file_size_limit.sh <scrivane-cli> [emulator and its arguments]
set -euo pipefail
program=$1
shift
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "record_file_size_limit.sh: $*" >&2
    for file in out err; do
        [ -f "$work/$file" ] && { echo "--- $file:"; cat "$work/$file"; } >&2
    done
    ls -l "$work" >&2
    exit 1
}

buffer=30720
status=0
# 100 blocks of 1024 bytes: three whole buffers and part of a fourth.
(
    ulimit -f 100
    exec "${emulator[@]}" "$program" record --format raw --seconds 30 --folder "$work" \
        >"$work/out" 2>"$work/err"
) || status=$?
[ "$status" -eq 1 ] || fail "record ended with status $status, not 1 (a file failure)"
grep -q '^Logging stopped\. .*File too large\.$' "$work/err" || fail "no line for the failed write"
log=$(find "$work" -name '*Raw.bin')
[ -n "$log" ] || fail "no log"
size=$(stat -c %s "$log")
[ "$size" -eq $((3 * buffer)) ] || fail "the log holds $size bytes, not 3 whole buffers"
grep -q "^'$log': 3 buffers of $buffer bytes, 23040 sample words$" "$work/out" ||
    fail "the summary does not count the buffers in the log"
echo "cut back to 3 whole buffers, status 1"
