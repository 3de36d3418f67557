"""The spectra of spectrum_samples against NumPy's FFT of the same samples:
every bin's level within 1e-6 dB where it is above -200 dB, the segments
cut and averaged as the library documents, and the peak where the sine is
(within one bin, its level within 0.1 dB)."""
import math
import sys

import numpy as np


def window(name, n):
    x = 2 * np.pi * np.arange(n) / n  # periodic windows
    terms = {
        "rectangular": [1.0],
        "hann": [0.5, 0.5],
        "blackman-harris": [0.35875, 0.48829, 0.14128, 0.01168],
        "flat-top": [0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368],
    }[name]
    return sum(((-1) ** k) * a * np.cos(k * x) for k, a in enumerate(terms))


def segment_starts(total, n):
    starts, start = [0], 0
    while True:
        nxt = start + max(n // 2, 1)
        if nxt + n <= total:
            start = nxt
        elif start + n < total:
            start = total - n
        else:
            return starts
        starts.append(start)


def main(folder):
    failures = 0
    for line in open(f"{folder}/cases.txt"):
        name, rate, win, n, segments, peak_hz, peak_db, hz, amplitude = line.split()
        rate, n, segments = float(rate), int(n), int(segments)
        x = np.fromfile(f"{folder}/{name}.f32", "<f4").astype(np.float64)
        ours = np.fromfile(f"{folder}/{name}.f64", "<f8")
        w = window(win, n)
        starts = segment_starts(len(x), n)
        power = sum(np.abs(np.fft.rfft(x[s:s + n] * w)) ** 2 for s in starts) / len(starts)
        level = np.sqrt(power) / w.sum()
        level[1:] *= math.sqrt(2)
        if n % 2 == 0:
            level[-1] /= math.sqrt(2)
        with np.errstate(divide="ignore"):
            numpy_db = np.where(level > 0, 20 * np.log10(level), -400.0)
        seen = numpy_db > -200
        worst = np.max(np.abs(numpy_db[seen] - ours[seen]))
        bin_hz = rate / n
        true_db = 20 * math.log10(float(amplitude) / math.sqrt(2))
        ok = (len(starts) == segments and worst < 1e-6
              and abs(float(peak_hz) - float(hz)) <= bin_hz
              and abs(float(peak_db) - true_db) <= 0.1)
        print(f"{name}: {len(starts)} segments of {n}, worst bin {worst:.2e} dB, "
              f"peak {float(peak_hz):.3f} Hz ({hz}) {float(peak_db):.4f} dB ({true_db:.4f})"
              f"{'' if ok else '  FAILED'}")
        failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
