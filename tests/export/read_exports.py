#!/usr/bin/python3
"""Reads the exports of raw logs back with the tools people use (h5py,
NumPy, sigrok-cli) and compares them with the logger's all-channel CSV of
the same log.

    read_exports.py hdf5|numpy|sigrok FOLDER

FOLDER holds, per log, NAME.csv (the all-channel CSV the logger's converter
made of it, '.' as the decimal separator), NAME.meta (key=value lines: rate,
range_code, range, channels, start_time, source) and its exports: NAME.h5,
NAME.gzip.h5, NAME.npy, NAME.volts.npy, NAME.npz, NAME.volts.npz, NAME.sr,
NAME.chunked.sr. Counts must
give exactly the CSV's volts text; float32 volts must be the CSV's volts
within float32's precision; empty columns and invalid words as the CSV has
them. Exit status 0 when all agree, 1 with the differences, 77 when the
tool is missing.
"""
import decimal
import glob
import math
import os
import shutil
import subprocess
import sys
import zipfile

EMPTY_COLUMNS = 0xFFFF
INVALID_WORD = 1 << 16


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_meta(path):
    meta = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            meta[key] = value
    meta["channels"] = [int(c) for c in meta["channels"].split(",")]
    meta["rate"] = float(meta["rate"])
    meta["range_code"] = int(meta["range_code"])
    return meta


def read_csv(path):
    """Rows of the all-channel CSV: (None, word) for an INVALID line, else
    (16 fields, None) with '' for an empty field."""
    rows = []
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    assert lines[-1] == ""
    for number, line in enumerate(lines[1:-1]):
        fields = line.split(",")
        if int(fields[0]) != number:
            fail("%s: line %d numbered %s" % (path, number, fields[0]))
        if fields[1] == "INVALID":
            rows.append((None, fields[2]))
        else:
            rows.append((fields[1:], None))
    return rows


def exact_volts(counts, conversion, offset):
    return decimal.Decimal(int(counts)) * decimal.Decimal(conversion) + decimal.Decimal(offset)


def volts_text(counts, conversion, offset):
    """The CSV's text of the counts: five decimals, halves away from zero."""
    value = exact_volts(counts, conversion, offset)
    return str(value.quantize(decimal.Decimal("0.00001"), rounding=decimal.ROUND_HALF_UP))


def check_rows(name, csv_rows, meta, flags, values, kind, conversion, offset):
    """values: rows of counts (kind 'counts') or of float volts ('volts')."""
    channels = meta["channels"]
    if len(flags) != len(csv_rows) or len(values) != len(csv_rows):
        fail("%s: %d rows, %d flags, the CSV %d rows" %
             (name, len(values), len(flags), len(csv_rows)))
    for i, (fields, invalid) in enumerate(csv_rows):
        row_flags = int(flags[i])
        row = values[i]
        if invalid is not None:
            if not row_flags & INVALID_WORD or row_flags & EMPTY_COLUMNS != (1 << len(channels)) - 1:
                fail("%s row %d: the CSV's INVALID line, flags %#x" % (name, i, row_flags))
            continue
        if row_flags & INVALID_WORD:
            fail("%s row %d: flagged invalid, the CSV has data" % (name, i))
        for c in range(16):
            if c not in channels and fields[c] != "":
                fail("%s row %d: the CSV has channel %d, not a column" % (name, i, c))
        for j, c in enumerate(channels):
            empty = bool(row_flags >> j & 1)
            field = fields[c].strip()
            if empty != (field == ""):
                fail("%s row %d column %d: empty %s, the CSV's field '%s'" %
                     (name, i, j, empty, field))
            if empty:
                if kind == "volts" and not math.isnan(row[j]):
                    fail("%s row %d column %d: %r where there is no sample" % (name, i, j, row[j]))
                continue
            if kind == "counts":
                text = volts_text(row[j], conversion, offset)
                if text != field:
                    fail("%s row %d column %d: counts %d are %s V, the CSV has %s" %
                         (name, i, j, row[j], text, field))
            else:
                expected = decimal.Decimal(field)
                if abs(decimal.Decimal(float(row[j])) - expected) > \
                        decimal.Decimal("0.000005") + abs(expected) * decimal.Decimal(2.0 ** -23):
                    fail("%s row %d column %d: %r V, the CSV has %s" % (name, i, j, row[j], field))


def check_metadata(name, meta, got):
    expected = {
        "rate": meta["rate"], "range_code": meta["range_code"], "range": meta["range"],
        "unit": "V", "start_time": meta["start_time"], "source": meta["source"],
        "channels": meta["channels"],
        "names": ["Ch%X" % c for c in meta["channels"]],
    }
    for key, value in expected.items():
        if got[key] != value:
            fail("%s: %s is %r, not %r" % (name, key, got[key], value))


def conversion_of(meta):
    scales = {0: 12.0, 1: 5.0, 2: 2.5, 3: 1.25, 4: 0.625, 5: 0.3125, 7: 10.0}
    if meta["range_code"] in scales:
        return scales[meta["range_code"]] / 32768, 0.0
    return 0.0, 666.0


def check_hdf5(base, meta, csv_rows):
    checked = []
    for path in (base + ".h5", base + ".gzip.h5"):
        if os.path.exists(path):
            check_hdf5_file(path, meta, csv_rows, path.endswith(".gzip.h5"))
            checked.append(path)
    return checked


def check_hdf5_file(path, meta, csv_rows, compressed):
    import h5py
    with h5py.File(path, "r") as f:
        counts = f["counts"]
        if counts.dtype != "<i2" or counts.ndim != 2 or counts.shape[1] != len(meta["channels"]):
            fail("%s: counts are %s %s" % (path, counts.dtype, counts.shape))
        a = counts.attrs
        got = {"rate": float(a["rate"]), "range_code": int(a["range_code"]), "range": a["range"],
               "unit": a["unit"], "start_time": a["start_time"], "source": a["source"],
               "channels": [int(c) for c in a["channels"]],
               "names": [str(n) for n in a["channel_names"]]}
        check_metadata(path, meta, got)
        conversion, offset = float(a["conversion"]), float(a["offset"])
        if (conversion, offset) != conversion_of(meta):
            fail("%s: conversion %r, offset %r" % (path, conversion, offset))
        if (counts.compression == "gzip") != compressed or counts.chunks is None:
            fail("%s: compression %s, chunks %s" % (path, counts.compression, counts.chunks))
        check_rows(path, csv_rows, meta, f["flags"][:], counts[:], "counts", conversion, offset)


def check_numpy(base, meta, csv_rows):
    import numpy as np
    checked = []
    conversion, offset = conversion_of(meta)
    flags = None
    for kind in ("counts", "volts"):
        path = base + (".npy" if kind == "counts" else ".volts.npy")
        archive = base + (".npz" if kind == "counts" else ".volts.npz")
        if not os.path.exists(archive):
            continue
        with np.load(archive) as z:  # no pickle: allow_pickle stays False
            got = {"rate": float(z["rate"]), "range_code": int(z["range_code"]),
                   "range": str(z["range"]), "unit": str(z["unit"]),
                   "start_time": str(z["start_time"]), "source": str(z["source"]),
                   "channels": [int(c) for c in z["channels"]],
                   "names": [str(n) for n in z["names"]]}
            check_metadata(archive, meta, got)
            if (float(z["conversion"]), float(z["offset"])) != (conversion, offset):
                fail("%s: conversion %r, offset %r" % (archive, z["conversion"], z["offset"]))
            flags = z["flags"]
            rows = z[kind]
            if rows.dtype != ("<i2" if kind == "counts" else "<f4"):
                fail("%s: %s are %s" % (archive, kind, rows.dtype))
            check_rows(archive, csv_rows, meta, flags, rows, kind, conversion, offset)
        checked.append(archive)
        if os.path.exists(path):
            # Memory-mapped, as large arrays are opened.
            rows = np.load(path, mmap_mode="r")
            if rows.shape != (len(csv_rows), len(meta["channels"])):
                fail("%s: shape %s" % (path, rows.shape))
            check_rows(path, csv_rows, meta, flags, rows, kind, conversion, offset)
            checked.append(path)
    return checked


def check_sigrok(base, meta, csv_rows):
    path = base + ".sr"
    run = subprocess.run(["sigrok-cli", "-i", path, "-O", "csv"], capture_output=True,
                         text=True, check=False)
    if run.returncode != 0:
        fail("%s: sigrok-cli ended with %d: %s" % (path, run.returncode, run.stderr.strip()))
    lines = run.stdout.splitlines()
    names = ["Ch%X" % c for c in meta["channels"]]
    header = "; Channels (%d/%d): %s" % (len(names), len(names), ", ".join(names))
    if header not in lines:
        fail("%s: no '%s' in sigrok-cli's output" % (path, header))
    rate = next(line for line in lines if line.startswith("; Samplerate: "))
    hertz = {"Hz": 1, "kHz": 1e3, "MHz": 1e6}
    number, unit = rate[len("; Samplerate: "):].split()
    # Whole hertz, halves up.
    if round(float(number) * hertz[unit]) != math.floor(meta["rate"] + 0.5):
        fail("%s: %s, not %s Hz" % (path, rate, meta["rate"]))
    # The rows follow the line of the units ("V DC,V DC,...").
    start = lines.index(",".join(["V DC"] * len(names))) + 1
    rows = [[float(v) for v in line.split(",")] for line in lines[start:]]
    flags = []
    for fields, invalid in csv_rows:
        if invalid is not None:
            flags.append(INVALID_WORD | (1 << len(names)) - 1)
        else:
            flags.append(sum(1 << j for j, c in enumerate(meta["channels"]) if fields[c] == ""))
    conversion, offset = conversion_of(meta)
    # sigrok-cli prints six significant digits.
    for i, row in enumerate(rows[:len(csv_rows)]):
        fields, invalid = csv_rows[i]
        for j, c in enumerate(meta["channels"]):
            empty = invalid is not None or fields[c] == ""
            if empty != math.isnan(row[j]):
                fail("%s row %d column %d: %r, the CSV's field '%s'" %
                     (path, i, j, row[j], "INVALID" if invalid else fields[c]))
            if not empty:
                expected = float(fields[c])
                if abs(row[j] - expected) > 5e-6 + abs(expected) * 6e-6:
                    fail("%s row %d column %d: %r V, the CSV has %s" % (path, i, j, row[j], fields[c]))
    if len(rows) != len(csv_rows):
        fail("%s: %d rows, the CSV %d" % (path, len(rows), len(csv_rows)))
    checked = [path]
    # A log in several chunks: the chunks of each channel follow one another
    # (sigrok-cli's CSV output takes one chunk per channel only).
    chunked = base + ".chunked.sr"
    if os.path.exists(chunked):
        import numpy as np
        with zipfile.ZipFile(chunked) as z, zipfile.ZipFile(path) as whole:
            if z.read("metadata") != whole.read("metadata") or z.read("version") != b"2":
                fail("%s: metadata or version differ" % chunked)
            for k in range(1, len(names) + 1):
                parts = []
                chunk = 1
                while "analog-1-%d-%d" % (k, chunk) in z.namelist():
                    parts.append(z.read("analog-1-%d-%d" % (k, chunk)))
                    chunk += 1
                if chunk < 3 or b"".join(parts) != whole.read("analog-1-%d-1" % k):
                    fail("%s: channel %d in %d chunks differs" % (chunked, k, chunk - 1))
        checked.append(chunked)
    return checked


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    try:
        if tool == "hdf5":
            import h5py  # noqa: F401
            check = check_hdf5
        elif tool == "numpy":
            import numpy  # noqa: F401
            check = check_numpy
        elif tool == "sigrok":
            if shutil.which("sigrok-cli") is None:
                raise ImportError("sigrok-cli is not installed")
            check = check_sigrok
        else:
            fail("unknown tool " + tool)
    except ImportError as error:
        print("SKIP: %s (scripts/deps.sh installs it)" % error)
        sys.exit(77)
    checked = []
    for meta_path in sorted(glob.glob(os.path.join(folder, "*.meta"))):
        base = meta_path[:-len(".meta")]
        meta = read_meta(meta_path)
        csv_rows = read_csv(base + ".csv")
        checked += check(base, meta, csv_rows)
    if not checked:
        fail("no export in " + folder)
    for path in checked:
        print("agrees with its all-channel CSV: " + os.path.basename(path))


if __name__ == "__main__":
    main()
