#!/usr/bin/env bash
# convert's files for analysis tools read back with the tools people use
# (tests/export/read_exports.py: xarray, ncdump, Octave, h5py, NumPy,
# sigrok-cli) and compared with
# convert's all-channel CSV of the same log: a run of the simulated board with
# invalid words and a short transfer, and the same log cut inside a buffer
# and inside a word.
#   convert_exports.sh <scrivane-cli> <read_exports.py> [emulator and its arguments]
set -euo pipefail
program=$1
reader=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cli() { "${emulator[@]}" "$program" "$@"; }
if [ ! -x /usr/bin/python3 ]; then
    echo "skipped: no /usr/bin/python3 (scripts/deps.sh installs it)"
    exit 77
fi

mkdir "$work/run" "$work/cut" "$work/check"
VOXTREL_SIM='ch=noise(4); invalid=499/3; completion=4:0:2000' \
    cli record --format raw --channels 6 --rate 20000 --range 2 --buffers 12 \
    --folder "$work/run" >/dev/null 2>"$work/record"
buffer=0x$(sed -n 's/^DMADataSize = //p' "$work/record")
name=$(cd "$work/run" && ls -- *" Raw.bin")
size=$(stat -c %s "$work/run/$name")
head -c $((size - 30720 / 3 - 2)) "$work/run/$name" >"$work/cut/$name"

for log in run cut; do
    raw="$work/$log/$name"
    base="$work/check/$log"
    status=0
    cli convert --buffer-size "$buffer" --output "$base.csv" "$raw" >/dev/null 2>&1 || status=$?
    # The cut log ends inside a word: status 4, and its whole words converted.
    [ "$status" = 0 ] || { [ "$log" = cut ] && [ "$status" = 4 ]; } ||
        { echo "convert to the CSV ended with $status"; exit 1; }
    for export in "hdf5 .h5" "hdf5 .counts.h5 --counts" "hdf5 .gzip.h5 --compress" \
        "npy .npy" "npy .volts.npy --volts" \
        "npz .npz" "npz .volts.npz --volts" "sr .sr"; do
        read -r format ending option <<<"$export"
        status=0
        cli convert --buffer-size "$buffer" --format "$format" ${option:+"$option"} \
            --output "$base$ending" "$raw" >"$work/out" 2>"$work/err" || status=$?
        if [ "$status" != 0 ] && { [ "$log" != cut ] || [ "$status" != 4 ]; }; then
            echo "convert --format $format $option ended with $status:"
            cat "$work/err"
            exit 1
        fi
    done
    start=${name:0:4}-${name:4:2}-${name:6:2}T${name:9:2}:${name:11:2}:${name:13:2}
    printf 'rate=20000\nrange_code=2\nrange=±2.5V\nchannels=0,8,1,9,2,10\nstart_time=%s\nsource=%s\n' \
        "$start" "$name" >"$base.meta"
done

skipped=0
tools=(xarray netcdf octave hdf5 numpy sigrok)
for tool in "${tools[@]}"; do
    status=0
    /usr/bin/python3 "$reader" "$tool" "$work/check" || status=$?
    case "$status" in
    0) ;;
    77) skipped=$((skipped + 1)) ;;
    *) exit 1 ;;
    esac
done
[ "$skipped" -lt "${#tools[@]}" ] || exit 77
