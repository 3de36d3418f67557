#!/usr/bin/env bash
# A log whose name is not UTF-8 (bytes FF FE, as a file copied from another
# system may have): check and convert open the file the user named, byte for
# byte, and an output named after it keeps those bytes, in every format.
#   non_utf8_names.sh <scrivane-cli> [emulator and its arguments]
set -euo pipefail
program=$1
shift
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cli() { "${emulator[@]}" "$program" "$@"; }
fail() {
    echo "non_utf8_names.sh: $*" >&2
    ls "$work" | od -c >&2
    exit 1
}

VOXTREL_SIM='ch=pattern' cli record --format raw --buffers 4 --folder "$work" >/dev/null 2>&1
stem=$'run\xff\xfe'
log="$work/$stem @ 1 Raw.bin"
mv "$work"/*" Raw.bin" "$log"

status=0
cli check --buffer-size 30720 --pattern "$log" >"$work/check.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/check.txt" >&2; fail "check ended with status $status"; }
grep -q '^Result: no break$' "$work/check.txt" || fail "check did not read the log"

for format in "all Ch0 @ 1 All.csv" "single @ 1 Single.csv" "clearall @ 1 Clear All.txt" \
    "hdf5 @ 1.h5" "npy @ 1.npy" "npz @ 1.npz" "sr @ 1.sr"; do
    read -r name ending <<<"$format"
    ending=${ending#Ch0 }
    options=(--format "$name" --buffer-size 30720)
    case "$name" in all | single | clearall) ;; *) options+=(--rate 62500) ;; esac
    status=0
    cli convert "${options[@]}" "$log" >"$work/out.txt" 2>&1 || status=$?
    if [ "$status" -eq 2 ] && grep -q 'this build has no' "$work/out.txt"; then
        continue # a format this build cannot write
    fi
    [ "$status" -eq 0 ] || { cat "$work/out.txt" >&2; fail "convert -f $name ended with $status"; }
    [ -s "$work/$stem $ending" ] || fail "convert -f $name wrote no '$stem $ending'"
done

# An output of the user's naming, in a folder of such a name.
mkdir "$work/$stem"
cli convert --format single --output "$work/$stem/$stem.csv" "$log" >/dev/null
[ -s "$work/$stem/$stem.csv" ] || fail "no output of the name given"
cmp -s "$work/$stem/$stem.csv" "$work/$stem @ 1 Single.csv" || fail "the outputs differ"
echo "check and convert read and wrote names that are not UTF-8"
