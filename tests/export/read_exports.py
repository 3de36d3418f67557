#!/usr/bin/python3
"""Reads exports back with the tools people use and compares them with the
rows they were written from.

    read_exports.py xarray|netcdf|octave|hdf5|numpy|sigrok FOLDER

FOLDER holds, per sample, NAME.meta (key=value lines: rate, range_code,
range, channels, start_time, source), the rows the exports hold,
NAME.counts.i2 (int16, little-endian, row by row, in channel order) and
NAME.flags.u4 (uint32 per row), and its exports: NAME.h5 (volts),
NAME.counts.h5, NAME.gzip.h5, NAME.gzip.counts.h5, NAME.npy,
NAME.volts.npy, NAME.npz, NAME.volts.npz, NAME.sr, NAME.chunked.sr, those
that are there.

Counts must be the rows' counts; float32 volts exactly counts * conversion
(NaN where a sample is missing); volts that a reader makes of the counts
(scale_factor, add_offset) too, 0 V where one is missing; sigrok-cli's text
within its six digits. Exit status 0 when all agree, 1 with the first
difference, 77 when the tool is missing.
"""
import glob
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

# The flag bits beside the column bits, and their names.
ROW_FLAG_BITS = [(1 << 16, "invalid_word"), (1 << 17, "sequence_break"),
                 (1 << 18, "short_transfer_fill"), (1 << 19, "channel_outside_run"),
                 (1 << 20, "zero_buffer"), (1 << 21, "gain_change"), (1 << 22, "partial_tail"),
                 (1 << 23, "beyond_log_end")]
SCALES = {0: 12.0, 1: 5.0, 2: 2.5, 3: 1.25, 4: 0.625, 5: 0.3125, 7: 10.0}
# Rows of an HDF5 chunk, at most.
CHUNK_ROWS = 1 << 17


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Reference:
    """The rows of a sample and its metadata."""

    def __init__(self, base):
        import numpy as np
        self.base = base
        self.name = os.path.basename(base)
        meta = {}
        with open(base + ".meta", encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                meta[key] = value
        self.meta = meta
        self.channels = [int(c) for c in meta["channels"].split(",")]
        self.columns = len(self.channels)
        self.names = ["Ch%X" % c for c in self.channels]
        self.rate = float(meta["rate"])
        self.range_code = int(meta["range_code"])
        self.scaled = self.range_code in SCALES
        self.conversion = SCALES[self.range_code] / 32768 if self.scaled else 0.0
        self.offset = 0.0 if self.scaled else 666.0
        self.counts = np.fromfile(base + ".counts.i2", "<i2").reshape(-1, self.columns)
        self.flags = np.fromfile(base + ".flags.u4", "<u4")
        if len(self.flags) != len(self.counts):
            fail("%s: %d rows of counts, %d of flags" % (base, len(self.counts), len(self.flags)))
        self.rows = len(self.flags)
        self.missing = (self.flags[:, None] >> np.arange(self.columns)) & 1 == 1

    def flag_bits(self):
        return [(1 << j, "no_sample_" + name.lower()) for j, name in enumerate(self.names)] + \
            ROW_FLAG_BITS

    def chunk_rows(self):
        """The rows of an HDF5 chunk of the samples: the log's rows in equal
        chunks of at most CHUNK_ROWS."""
        chunks = max(1, -(-self.rows // CHUNK_ROWS))
        return max(1, -(-self.rows // chunks))

    def check_flags(self, name, flags):
        import numpy as np
        flags = np.asarray(flags).astype("<u8")
        if flags.shape != (self.rows,):
            fail("%s: flags of shape %s, not (%d,)" % (name, flags.shape, self.rows))
        bad = np.nonzero(flags != self.flags.astype("<u8"))[0]
        if len(bad):
            i = bad[0]
            fail("%s row %d: flags %#x, not %#x" % (name, i, flags[i], self.flags[i]))

    def check_values(self, name, kind, values, missing="nan", tolerance=0.0):
        """kind: 'counts' or 'volts'; missing: what stands where a sample is
        missing in volts ('nan', or 'zero' for volts made of counts)."""
        import numpy as np
        values = np.asarray(values)
        if values.shape != (self.rows, self.columns):
            fail("%s: shape %s, not %s" % (name, values.shape, (self.rows, self.columns)))
        if kind == "counts":
            bad = np.argwhere(values != self.counts)
        else:
            expected = self.counts.astype("f8") * self.conversion + self.offset
            if missing == "nan":
                expected[self.missing] = np.nan
            got = values.astype("f8")
            close = np.abs(got - expected) <= tolerance * (1 + np.abs(expected))
            bad = np.argwhere(~(close | (np.isnan(got) & np.isnan(expected))))
        if len(bad):
            i, j = bad[0]
            fail("%s row %d column %d: %r, the rows have counts %d (flags %#x)" %
                 (name, i, j, values[i, j], self.counts[i, j], self.flags[i]))


def hdf5_files(ref):
    """The HDF5 exports of a sample: (path, whether it holds counts)."""
    files = []
    for ending, counts in ((".h5", False), (".counts.h5", True), (".gzip.h5", False),
                           (".gzip.counts.h5", True)):
        if os.path.exists(ref.base + ending):
            files.append((ref.base + ending, counts))
    return files


def check_global(name, ref, attrs):
    expected = {"Conventions": "CF-1.8", "rate": ref.rate, "range": ref.meta["range"],
                "range_code": ref.range_code, "source": ref.meta["source"]}
    if ref.meta["start_time"]:
        expected["start_time"] = ref.meta["start_time"]
    for key, value in expected.items():
        got = attrs.get(key)
        if isinstance(got, bytes):
            got = got.decode("utf-8")
        if got != value:
            fail("%s: global attribute %s is %r, not %r" % (name, key, got, value))
    version = attrs.get("program_version", b"")
    if not (version.decode("utf-8") if isinstance(version, bytes) else version).startswith(
            "daq-tools "):
        fail("%s: program_version %r" % (name, version))


def check_flag_attributes(name, ref, masks, meanings):
    bits = ref.flag_bits()
    if [int(m) for m in masks] != [m for m, _ in bits] or meanings.split() != [n for _, n in bits]:
        fail("%s: flag_masks %s, flag_meanings '%s'" % (name, list(masks), meanings))


def check_xarray(ref):
    import numpy as np
    import xarray
    checked = []
    for path, counts in hdf5_files(ref):
        with xarray.open_dataset(path) as ds:
            check_global(path, ref, ds.attrs)
            if dict(ds.sizes) != {"time": ref.rows, "channel": ref.columns}:
                fail("%s: dimensions %s" % (path, dict(ds.sizes)))
            time = ds["time"]
            # Scan s at s / rate exactly.
            if time.attrs.get("units") != "s" or \
                    not np.array_equal(time.values, np.arange(ref.rows) / ref.rate):
                fail("%s: time %s, units %r" % (path, time.values[:5], time.attrs.get("units")))
            if list(ds["channel"].values) != ref.channels or \
                    list(ds["channel_name"].values) != ref.names:
                fail("%s: channels %s named %s" % (path, ds["channel"].values,
                                                   ds["channel_name"].values))
            if not ref.scaled:
                samples = ds["counts"]
                if samples.dtype != np.int16:
                    fail("%s: counts are %s" % (path, samples.dtype))
                ref.check_values(path, "counts", samples.values)
            else:
                samples = ds["voltage"]
                if samples.attrs.get("units") != "V" or "channel_name" not in samples.coords:
                    fail("%s: voltage's units %r, coordinates %s" %
                         (path, samples.attrs.get("units"), list(samples.coords)))
                if counts:
                    # Unpacked by xarray from scale_factor and add_offset.
                    if samples.encoding.get("dtype") != np.int16 or \
                            "_FillValue" in samples.encoding:
                        fail("%s: stored as %s, fill %r" % (path, samples.encoding.get("dtype"),
                                                            samples.encoding.get("_FillValue")))
                    ref.check_values(path, "volts", samples.values, missing="zero")
                else:
                    if samples.dtype != np.float32:
                        fail("%s: volts are %s" % (path, samples.dtype))
                    ref.check_values(path, "volts", samples.values)
            flags = ds["flags"]
            ref.check_flags(path, flags.values)
            check_flag_attributes(path, ref, flags.attrs["flag_masks"],
                                  flags.attrs["flag_meanings"])
        checked.append(path)
    return checked


def check_netcdf(ref):
    checked = []
    for path, counts in hdf5_files(ref):
        run = subprocess.run(["ncdump", "-h", path], capture_output=True, text=True, check=False)
        if run.returncode != 0:
            fail("%s: ncdump -h ended with %d: %s" % (path, run.returncode, run.stderr.strip()))
        header = run.stdout
        kind = ("short" if counts or not ref.scaled else "float")
        variable = "voltage" if ref.scaled else "counts"
        # netCDF takes a dimension of no length for one that may grow.
        expected = ["time = %d ;" % ref.rows if ref.rows else "time = UNLIMITED ; // (0 currently)",
                    "channel = %d ;" % ref.columns,
                    "double time(time) ;", "int channel(channel) ;",
                    "char channel_name(channel, name_length) ;",
                    "%s %s(time, channel) ;" % (kind, variable), "uint flags(time) ;",
                    'time:units = "s" ;', ':Conventions = "CF-1.8" ;',
                    '%s:coordinates = "channel_name" ;' % variable,
                    'flags:flag_meanings = "%s" ;' % " ".join(n for _, n in ref.flag_bits())]
        if ref.scaled:
            expected.append('voltage:units = "V" ;')
        if counts and ref.scaled:
            expected += ["voltage:scale_factor = ", "voltage:add_offset = "]
        for line in expected:
            if line not in header:
                fail("%s: no '%s' in ncdump -h:\n%s" % (path, line, header))
        if (counts or not ref.scaled) and "_FillValue" in header:
            fail("%s: counts with a fill value:\n%s" % (path, header))
        names = subprocess.run(["ncdump", "-v", "channel_name", path], capture_output=True,
                               text=True, check=True).stdout
        got = re.findall(r'"([^"]*)"', names[names.index("channel_name ="):])
        if got != ref.names:
            fail("%s: ncdump's channel names %s" % (path, got))
        checked.append(path)
    return checked


OCTAVE_READ = """
function read_one(path, variable, out)
  v = ncread(path, variable);
  f = ncread(path, 'flags');
  fid = fopen([out '.values'], 'w'); fwrite(fid, double(v), 'double'); fclose(fid);
  fid = fopen([out '.flags'], 'w'); fwrite(fid, double(f), 'double'); fclose(fid);
  fid = fopen([out '.text'], 'w');
  fprintf(fid, '%s\\n', class(v), ncreadatt(path, '/', 'Conventions'), ...
          ncreadatt(path, '/', 'range'), ncreadatt(path, 'flags', 'flag_meanings'));
  fprintf(fid, '%.17g\\n', ncreadatt(path, '/', 'rate'));
  names = ncread(path, 'channel_name');
  for k = 1:columns(names)
    fprintf(fid, '%s\\n', deblank(names(:, k)'));
  end
  fclose(fid);
end
"""


def check_octave(refs):
    """One Octave for all samples (it starts slowly): ncread of every HDF5
    export into plain files, compared here."""
    import numpy as np
    files = [(ref, path, counts) for ref in refs for path, counts in hdf5_files(ref)]
    if not files:
        return []
    with tempfile.TemporaryDirectory() as work:
        lines = ["try\n  pkg load netcdf;\ncatch\n  exit(77);\nend", OCTAVE_READ]
        for k, (ref, path, counts) in enumerate(files):
            variable = "voltage" if ref.scaled else "counts"
            lines.append("read_one('%s', '%s', '%s');" %
                         (path.replace("'", "''"), variable, os.path.join(work, str(k))))
        script = os.path.join(work, "read.m")
        with open(script, "w", encoding="utf-8") as f:
            f.write("1;\n" + "\n".join(lines) + "\n")
        run = subprocess.run(["octave", "--no-gui", "--norc", "-q", script],
                             capture_output=True, text=True, check=False)
        if run.returncode == 77:
            print("SKIP: Octave has no netcdf package (scripts/deps.sh installs octave-netcdf)")
            sys.exit(77)
        if run.returncode != 0:
            fail("octave ended with %d: %s" % (run.returncode, run.stderr.strip()))
        checked = []
        for k, (ref, path, counts) in enumerate(files):
            out = os.path.join(work, str(k))
            # ncread gives channel x time, as MATLAB does: by time, then by
            # channel, in the order of the file's bytes.
            values = np.fromfile(out + ".values", "<f8").reshape(ref.rows, ref.columns)
            flags = np.fromfile(out + ".flags", "<f8")
            with open(out + ".text", encoding="utf-8") as f:
                text = f.read().split("\n")
            kind, conventions, range_text, meanings, rate = text[:5]
            if conventions != "CF-1.8" or range_text != ref.meta["range"] or \
                    float(rate) != ref.rate or text[5:5 + ref.columns] != ref.names:
                fail("%s: Octave read %s" % (path, text))
            check_flag_attributes(path, ref, [m for m, _ in ref.flag_bits()], meanings)
            if not ref.scaled:
                ref.check_values(path + " (Octave)", "counts", values)
            else:
                ref.check_values(path + " (Octave)", "volts", values,
                                 missing="zero" if counts else "nan")
            ref.check_flags(path + " (Octave)", flags.astype("<u4"))
            checked.append(path + " (Octave, " + kind + ")")
        return checked


def check_hdf5(ref):
    import h5py
    import numpy as np
    checked = []
    for path, counts in hdf5_files(ref):
        with h5py.File(path, "r") as f:
            check_global(path, ref, dict(f.attrs))
            variable = "voltage" if ref.scaled else "counts"
            samples = f[variable]
            dtype = "<i2" if counts or not ref.scaled else "<f4"
            if samples.dtype != dtype or samples.shape != (ref.rows, ref.columns):
                fail("%s: %s of %s %s" % (path, variable, samples.dtype, samples.shape))
            # One channel per chunk, so that one channel reads its share only.
            chunk = (ref.chunk_rows(), 1)
            for name in (variable, "time", "flags"):
                want = chunk if name == variable else chunk[:1]
                if f[name].chunks != want or \
                        (f[name].compression == "gzip") != (".gzip." in path):
                    fail("%s: %s in chunks %s, compression %s" %
                         (path, name, f[name].chunks, f[name].compression))
            # The dimension scales, that name the dimensions for netCDF.
            scales = [[s.name for s in dim.values()] for dim in samples.dims]
            if scales != [["/time"], ["/channel"]] or \
                    [s.name for s in f["flags"].dims[0].values()] != ["/time"]:
                fail("%s: %s's dimension scales %s" % (path, variable, scales))
            # Every text attribute a string of a fixed length (Octave's
            # ncreadatt refuses strings of a variable length).
            for owner in (f, samples, f["time"], f["channel"], f["channel_name"], f["flags"]):
                for key in owner.attrs:
                    kind = owner.attrs.get_id(key).get_type()
                    if isinstance(kind, h5py.h5t.TypeStringID) and kind.is_variable_str():
                        fail("%s: attribute %s of %s is a variable-length string" %
                             (path, key, owner.name))
            values = samples[:]
            if counts and ref.scaled:
                a = samples.attrs
                if a["scale_factor"] != np.float32(ref.conversion) or a["add_offset"] != 0 or \
                        "_FillValue" in a or samples.id.get_create_plist().fill_value_defined() \
                        != h5py.h5d.FILL_VALUE_UNDEFINED:
                    fail("%s: scale_factor %r, add_offset %r, attributes %s" %
                         (path, a["scale_factor"], a["add_offset"], list(a)))
                ref.check_values(path, "counts", values)
            elif ref.scaled:
                if not np.isnan(samples.attrs["_FillValue"]):
                    fail("%s: _FillValue %r" % (path, samples.attrs["_FillValue"]))
                ref.check_values(path, "volts", values)
            else:
                ref.check_values(path, "counts", values)
            ref.check_flags(path, f["flags"][:])
            # One channel alone, as it is read from a long export.
            if ref.rows:
                j = ref.columns - 1
                ref_column = values[:, j]
                if not np.array_equal(samples[:, j], ref_column, equal_nan=True):
                    fail("%s: channel column %d read alone differs" % (path, j))
        checked.append(path)
    return checked


def check_numpy(ref):
    import numpy as np
    checked = []
    for kind in ("counts", "volts"):
        archive = ref.base + (".npz" if kind == "counts" else ".volts.npz")
        if os.path.exists(archive):
            with np.load(archive) as z:  # no pickle: allow_pickle stays False
                got = {"rate": float(z["rate"]), "range_code": int(z["range_code"]),
                       "range": str(z["range"]), "unit": str(z["unit"]),
                       "source": str(z["source"]), "channels": [int(c) for c in z["channels"]],
                       "names": [str(n) for n in z["names"]],
                       "conversion": float(z["conversion"]), "offset": float(z["offset"])}
                expected = {"rate": ref.rate, "range_code": ref.range_code,
                            "range": ref.meta["range"], "unit": "V", "source": ref.meta["source"],
                            "channels": ref.channels, "names": ref.names,
                            "conversion": ref.conversion, "offset": ref.offset}
                if got != expected or str(z["start_time"]) != ref.meta["start_time"]:
                    fail("%s: %s, not %s" % (archive, got, expected))
                check_flag_attributes(archive, ref, z["flag_masks"], " ".join(z["flag_meanings"]))
                if not str(z["program_version"]).startswith("daq-tools "):
                    fail("%s: program_version %r" % (archive, z["program_version"]))
                rows = z[kind]
                if rows.dtype != ("<i2" if kind == "counts" else "<f4"):
                    fail("%s: %s are %s" % (archive, kind, rows.dtype))
                ref.check_values(archive, kind, rows)
                ref.check_flags(archive, z["flags"])
            checked.append(archive)
        path = ref.base + (".npy" if kind == "counts" else ".volts.npy")
        if os.path.exists(path):
            # Memory-mapped, as large arrays are opened.
            rows = np.load(path, mmap_mode="r")
            if rows.dtype != ("<i2" if kind == "counts" else "<f4"):
                fail("%s: %s" % (path, rows.dtype))
            ref.check_values(path, kind, rows)
            checked.append(path)
    return checked


def sigrok_entries(path, ref):
    """Each channel's samples of a session, its chunks one after the other."""
    import numpy as np
    columns = []
    with zipfile.ZipFile(path) as z:
        if z.read("version") != b"2":
            fail("%s: version %r" % (path, z.read("version")))
        names = set(z.namelist())
        for k in range(1, ref.columns + 1):
            parts = []
            chunk = 1
            while "analog-1-%d-%d" % (k, chunk) in names:
                parts.append(np.frombuffer(z.read("analog-1-%d-%d" % (k, chunk)), "<f4"))
                chunk += 1
            columns.append(np.concatenate(parts) if parts else np.zeros(0, "<f4"))
    return np.stack(columns, axis=1) if ref.rows else np.zeros((0, ref.columns), "<f4")


def check_sigrok(ref):
    checked = []
    path = ref.base + ".sr"
    if not os.path.exists(path):
        return checked
    ref.check_values(path + " (zip)", "volts", sigrok_entries(path, ref))
    chunked = ref.base + ".chunked.sr"
    if os.path.exists(chunked):
        ref.check_values(chunked, "volts", sigrok_entries(chunked, ref))
        checked.append(chunked)
    # sigrok-cli 0.7.2 reads several channels only while each has one chunk.
    if ref.rows > 262144 and ref.columns > 1:
        checked.append(path + " (zip only: more rows than sigrok-cli reads)")
        return checked
    run = subprocess.run(["sigrok-cli", "-i", path, "-O", "csv"], capture_output=True,
                         text=True, check=False)
    if run.returncode != 0:
        fail("%s: sigrok-cli ended with %d: %s" % (path, run.returncode, run.stderr.strip()))
    lines = run.stdout.splitlines()
    header = "; Channels (%d/%d): %s" % (ref.columns, ref.columns, ", ".join(ref.names))
    if header not in lines:
        fail("%s: no '%s' in sigrok-cli's output" % (path, header))
    rate = next(line for line in lines if line.startswith("; Samplerate: "))
    hertz = {"Hz": 1, "kHz": 1e3, "MHz": 1e6}
    number, unit = rate[len("; Samplerate: "):].split()
    # Whole hertz, halves up.
    if round(float(number) * hertz[unit]) != math.floor(ref.rate + 0.5):
        fail("%s: %s, not %s Hz" % (path, rate, ref.rate))
    units = ",".join(["V DC"] * ref.columns)
    start = lines.index(units) + 1 if units in lines else len(lines)
    import numpy as np
    rows = np.array([[float(v) for v in line.split(",")] for line in lines[start:]],
                    "f8").reshape(-1, ref.columns)
    # sigrok-cli prints six significant digits.
    ref.check_values(path, "volts", rows, tolerance=6e-6)
    checked.append(path)
    return checked


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    checks = {"xarray": (["numpy", "xarray", "netCDF4"], None, check_xarray),
              "netcdf": (["numpy"], "ncdump", check_netcdf),
              "octave": (["numpy"], "octave", None),
              "hdf5": (["numpy", "h5py"], None, check_hdf5),
              "numpy": (["numpy"], None, check_numpy),
              "sigrok": (["numpy"], "sigrok-cli", check_sigrok)}
    if tool not in checks:
        fail("unknown tool " + tool)
    modules, program, check = checks[tool]
    try:
        for module in modules:
            __import__(module)
        if program is not None and shutil.which(program) is None:
            raise ImportError(program + " is not installed")
    except ImportError as error:
        print("SKIP: %s (scripts/deps.sh installs it)" % error)
        sys.exit(77)
    refs = [Reference(meta[:-len(".meta")])
            for meta in sorted(glob.glob(os.path.join(folder, "*.meta")))]
    checked = []
    if tool == "octave":
        checked = check_octave(refs)
    else:
        for ref in refs:
            checked += check(ref)
    if not checked:
        fail("no export in " + folder)
    for path in checked:
        print("agrees with its rows: " + os.path.basename(path))


if __name__ == "__main__":
    main()
