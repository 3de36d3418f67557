#!/usr/bin/env bash
# convert's files for analysis tools read back with the tools people use
# (tests/export/read_exports.py: xarray, ncdump, Octave, h5py, NumPy,
# sigrok-cli) and compared with
# a plain decoding of the same log scan by scan (tests/export/decode_scans.py):
# a run of the simulated board with invalid words and a short transfer, the
# same log cut inside a buffer and inside a word, and with a word lost.
#   convert_exports.sh <scrivane-cli> <read_exports.py> [emulator and its arguments]
# (decode_scans.py is beside read_exports.py)
set -euo pipefail
program=$1
reader=$2
decoder=$(dirname "$reader")/decode_scans.py
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cli() { "${emulator[@]}" "$program" "$@"; }
if [ ! -x /usr/bin/python3 ]; then
    echo "skipped: no /usr/bin/python3 (scripts/deps.sh installs it)"
    exit 77
fi

mkdir "$work/run" "$work/cut" "$work/broken" "$work/check"
VOXTREL_SIM='ch=noise(4); invalid=499/3; completion=4:0:2000' \
    cli record --format raw --channels 6 --rate 20000 --range 2 --buffers 12 \
    --folder "$work/run" >/dev/null 2>"$work/record"
buffer=0x$(sed -n 's/^DMADataSize = //p' "$work/record")
name=$(cd "$work/run" && ls -- *" Raw.bin")
size=$(stat -c %s "$work/run/$name")
head -c $((size - 30720 / 3 - 2)) "$work/run/$name" >"$work/cut/$name"
# A word lost in the fourth buffer: a break in the channel sequence.
{ head -c $((3 * 30720 + 4000)) "$work/run/$name"; tail -c +$((3 * 30720 + 4005)) "$work/run/$name"; } \
    >"$work/broken/$name"

for log in run cut broken; do
    raw="$work/$log/$name"
    base="$work/check/$log"
    status=0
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
    # The log's time stamp in local time with its UTC offset.
    start=$(date -d "${name:0:4}-${name:4:2}-${name:6:2} ${name:9:2}:${name:11:2}:${name:13:2}" \
        +%Y-%m-%dT%H:%M:%S%:z)
    printf 'rate=20000\nrange_code=2\nrange=±2.5V\nchannels=0,1,2,8,9,10\nstart_time=%s\nsource=%s\n' \
        "$start" "$name" >"$base.meta"
    /usr/bin/python3 "$decoder" "$raw" "$buffer" 6 "$base"
done

# The logger's own names: the second log of a second ("-2") and a rate with a
# decimal comma, as the logger writes it in a German locale; every format.
mkdir "$work/names"
stamp=${name:0:15}
for named in "$stamp-2 20000 Hz @ 2 Raw.bin=20000" "$stamp 20000,5 Hz @ 2 Raw.bin=20000.5"; do
    file=${named%=*}
    cp "$work/run/$name" "$work/names/$file"
    for format in hdf5 npy npz sr; do
        status=0
        env LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 "${emulator[@]}" "$program" convert \
            --buffer-size "$buffer" --format "$format" \
            --output "$work/names/out.$format" --force "$work/names/$file" >/dev/null \
            2>"$work/err" || status=$?
        if [ "$status" != 0 ] && ! grep -q "cannot write $format files" "$work/err"; then
            echo "convert --format $format of '$file' ended with $status:"
            cat "$work/err"
            exit 1
        fi
    done
    if [ -f "$work/names/out.npz" ]; then
        /usr/bin/python3 -c 'import sys, numpy as np
rate = float(np.load(sys.argv[1])["rate"])
sys.exit(0 if rate == float(sys.argv[2]) else "rate %r, not %s" % (rate, sys.argv[2]))' \
            "$work/names/out.npz" "${named##*=}"
    fi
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
