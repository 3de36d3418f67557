#!/usr/bin/python3
"""Reads exports back with the tools people use (h5py, NumPy, sigrok-cli)
and compares them with the rows they were written from.

    read_exports.py hdf5|numpy|sigrok FOLDER

FOLDER holds, per export, NAME.counts.i2 and NAME.flags.u4 (the rows: int16
counts row by row in channel order, and a uint32 flags word per row, as the
machine holds them), NAME.meta (key=value lines: rate, range_code, range,
channels, start_time, source) and the exports: NAME.h5, NAME.gzip.h5,
NAME.npy, NAME.volts.npy, NAME.npz, NAME.volts.npz, NAME.sr, NAME.chunked.sr.
Counts and flags must be the rows'; float32 volts the rows' volts within
float32's precision, NaN where a column is empty. Exit status 0 when all
agree, 1 with the differences, 77 when the tool is missing.
"""
import glob
import math
import os
import shutil
import subprocess
import sys
import zipfile

EMPTY_COLUMNS = 0xFFFF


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


def read_rows(base, meta):
    """The rows the exports were written from: counts (rows x columns) and
    flags."""
    import numpy as np
    counts = np.fromfile(base + ".counts.i2", "<i2").reshape(-1, len(meta["channels"]))
    flags = np.fromfile(base + ".flags.u4", "<u4")
    if len(flags) != len(counts):
        fail("%s: %d rows of counts, %d of flags" % (base, len(counts), len(flags)))
    return counts, flags


def empty_cells(flags, columns):
    import numpy as np
    bits = np.arange(columns, dtype=np.uint32)
    return (flags[:, None].astype(np.uint32) >> bits) & 1 == 1


def check_rows(name, rows, flags, values, kind, conversion, offset):
    """values: rows of counts (kind 'counts') or of float volts ('volts')."""
    import numpy as np
    counts, expected_flags = rows
    if values.shape != counts.shape or len(flags) != len(expected_flags):
        fail("%s: %s values, %d flags, the rows %s" %
             (name, values.shape, len(flags), counts.shape))
    flags = np.asarray(flags, dtype=np.uint32)
    if not (flags == expected_flags).all():
        i = int(np.argmax(flags != expected_flags))
        fail("%s row %d: flags %#x, the row's %#x" % (name, i, flags[i], expected_flags[i]))
    empty = empty_cells(expected_flags, counts.shape[1])
    values = np.asarray(values)
    if kind == "counts":
        wrong = values != np.where(empty, 0, counts)
        if wrong.any():
            i, j = np.argwhere(wrong)[0]
            fail("%s row %d column %d: counts %d, the row's %d" % (name, i, j, values[i, j],
                                                                 counts[i, j]))
        return
    exact = counts.astype(np.float64) * conversion + offset
    nan = np.isnan(values)
    if (nan != empty).any():
        i, j = np.argwhere(nan != empty)[0]
        fail("%s row %d column %d: %r, empty %s" % (name, i, j, values[i, j], empty[i, j]))
    off = ~empty & (np.abs(values.astype(np.float64) - exact) > np.abs(exact) * 2.0 ** -23)
    if off.any():
        i, j = np.argwhere(off)[0]
        fail("%s row %d column %d: %r V, the row's %r V" % (name, i, j, values[i, j],
                                                            exact[i, j]))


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


def check_hdf5(base, meta, rows):
    checked = []
    for path in (base + ".h5", base + ".gzip.h5"):
        if os.path.exists(path):
            check_hdf5_file(path, meta, rows, path.endswith(".gzip.h5"))
            checked.append(path)
    return checked


def check_hdf5_file(path, meta, rows, compressed):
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
        check_rows(path, rows, f["flags"][:], counts[:], "counts", conversion, offset)


def check_numpy(base, meta, rows):
    import numpy as np
    checked = []
    conversion, offset = conversion_of(meta)
    flags = rows[1]  # a .npy holds none: its rows' flags then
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
            values = z[kind]
            if values.dtype != ("<i2" if kind == "counts" else "<f4"):
                fail("%s: %s are %s" % (archive, kind, values.dtype))
            check_rows(archive, rows, flags, values, kind, conversion, offset)
        checked.append(archive)
        if os.path.exists(path):
            # Memory-mapped, as large arrays are opened.
            values = np.load(path, mmap_mode="r")
            check_rows(path, rows, flags, values, kind, conversion, offset)
            checked.append(path)
    return checked


def check_sigrok(base, meta, rows):
    import numpy as np
    path = base + ".sr"
    counts, flags = rows
    checked = [path]
    names = ["Ch%X" % c for c in meta["channels"]]
    # sigrok-cli of Debian 12 reads a session of several channels only while
    # each has one chunk (up to 262144 rows).
    if len(counts) <= 262144:
        run = subprocess.run(["sigrok-cli", "-i", path, "-O", "csv"], capture_output=True,
                             text=True, check=False)
        if run.returncode != 0:
            fail("%s: sigrok-cli ended with %d: %s" % (path, run.returncode, run.stderr.strip()))
        lines = run.stdout.splitlines()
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
        got = np.array([[float(v) for v in line.split(",")] for line in lines[start:]])
        if got.shape != counts.shape:
            fail("%s: %s values, the rows %s" % (path, got.shape, counts.shape))
        conversion, offset = conversion_of(meta)
        exact = counts.astype(np.float64) * conversion + offset
        empty = empty_cells(flags, counts.shape[1])
        if (np.isnan(got) != empty).any():
            i, j = np.argwhere(np.isnan(got) != empty)[0]
            fail("%s row %d column %d: %r, empty %s" % (path, i, j, got[i, j], empty[i, j]))
        # sigrok-cli prints six significant digits.
        off = ~empty & (np.abs(got - exact) > 5e-6 + np.abs(exact) * 6e-6)
        if off.any():
            i, j = np.argwhere(off)[0]
            fail("%s row %d column %d: %r V, the row's %r V" % (path, i, j, got[i, j],
                                                                exact[i, j]))
    # A log in several chunks: the chunks of each channel follow one another
    # (sigrok-cli's CSV output takes one chunk per channel only).
    chunked = base + ".chunked.sr"
    if os.path.exists(chunked):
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
            import numpy  # noqa: F401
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
        checked += check(base, meta, read_rows(base, meta))
    if not checked:
        fail("no export in " + folder)
    for path in checked:
        print("agrees with its rows: " + os.path.basename(path))


if __name__ == "__main__":
    main()
