"""log.measure(): timing and spectrum per channel, against NumPy's over the
same samples (the volts as float32, as the log gives them)."""

import numpy as np
import pytest

import daqtools
from logmaker import INVALID, make_words

RATE = 62500
VOLTS_PER_COUNT = 5 / 32768  # range 1
SCANS = 8192                  # one transform: no segments averaged
PERIOD, HIGH, RAMP = 200, 60, 10
SINE_BIN, SINE_COUNTS = 37, 12000


def trapezoid(scans):
    """-8000 low, +8000 high, ramps of RAMP samples placed half a step off
    the levels (no sample on the 10 %, 50 % or 90 % level)."""
    ramp = -8000 + 16000 * (np.arange(RAMP) + 0.5) / RAMP
    cycle = np.concatenate([ramp, np.full(HIGH, 8000.0), ramp[::-1],
                            np.full(PERIOD - HIGH - 2 * RAMP, -8000.0)])
    # Starts on the low plateau.
    cycle = np.roll(cycle, 30)
    return np.tile(cycle, -(-scans // PERIOD))[:scans].round().astype(np.int64)


@pytest.fixture(scope='module')
def made(tmp_path_factory):
    """A log of 4 channels (0, 1, 8, 9): a trapezoid wave on 0, a sine at a
    bin's frequency on 8, a constant on 1 and 9."""
    counts = np.zeros((SCANS, 4), np.int64)
    counts[:, 0] = trapezoid(SCANS)
    counts[:, 2] = (SINE_COUNTS * np.sin(2 * np.pi * SINE_BIN * np.arange(SCANS) / SCANS)).round()
    counts[:, 1] = 1000
    counts[:, 3] = -3
    words, _ = make_words(4, SCANS, counts)
    path = tmp_path_factory.mktemp('measure') / '20261216_030502 62500 Hz @ 1 Raw.bin'
    path.write_bytes(words.astype('<u4').tobytes())
    return daqtools.open(path, buffer_size=30720)


def crossings(x, level, rising):
    """Where the samples cross a level, linearly interpolated, in samples."""
    a, b = x[:-1], x[1:]
    at = np.flatnonzero((a < level) & (b >= level) if rising else (a > level) & (b <= level))
    return at + (level - a[at]) / (b[at] - a[at])


def numpy_timing(x):
    low, high = x.min(), x.max()
    middle = (low + high) / 2
    up, down = crossings(x, middle, True), crossings(x, middle, False)
    level10, level90 = low + 0.1 * (high - low), low + 0.9 * (high - low)
    rises = crossings(x, level90, True) - crossings(x, level10, True)
    falls = crossings(x, level10, False) - crossings(x, level90, False)
    period = np.diff(up).mean()
    # High time over period, over whole cycles: rise, fall, next rise.
    whole = up[:-1]
    high_time = np.array([down[down > u][0] - u for u in whole]).mean()
    return dict(low=low, high=high, period=period / RATE, frequency=RATE / period,
                duty_cycle=high_time / period, rise_time=rises.mean() / RATE,
                fall_time=falls.mean() / RATE, rising_edges=len(up), falling_edges=len(down))


def numpy_spectrum(x):
    n = len(x)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)  # periodic Hann
    magnitude = np.abs(np.fft.rfft(x * window)) / window.sum()
    rms = magnitude * np.sqrt(2)
    rms[0] = magnitude[0]
    if n % 2 == 0:
        rms[-1] = magnitude[-1]
    with np.errstate(divide='ignore'):
        return np.fft.rfftfreq(n, 1 / RATE), 20 * np.log10(rms)


def test_timing_and_spectrum_as_numpy_finds_them(made):
    result = made.measure()
    assert result['channels'] == [0, 1, 8, 9]
    volts = made.volts().astype(np.float64)
    assert list(result['samples']) == [SCANS] * 4 and not np.any(result['missing'])

    wave = numpy_timing(volts[:, 0])
    for key, expected in wave.items():
        assert result[key][0] == pytest.approx(expected, rel=1e-9), key
    assert wave['frequency'] == pytest.approx(RATE / PERIOD)
    assert wave['rise_time'] == pytest.approx(0.8 * RAMP / RATE)
    # A constant has no edges and no timing.
    assert np.all(np.isnan(result['frequency'][[1, 3]]))
    assert list(result['rising_edges'][[1, 3]]) == [0, 0]
    assert result['low'][1] == result['high'][1] == pytest.approx(1000 * VOLTS_PER_COUNT)

    spectrum = result['spectrum']
    assert spectrum['window'] == 'hann' and spectrum['segments'] == 1
    assert spectrum['segment_length'] == SCANS
    frequency, level = numpy_spectrum(volts[:, 2])
    assert np.allclose(spectrum['frequency'], frequency)
    assert spectrum['level_db'].shape == (4, len(frequency))
    audible = level > level.max() - 120
    assert np.allclose(spectrum['level_db'][2][audible], level[audible], atol=1e-6)
    # The sine's peak: its bin, its RMS level.
    assert spectrum['peak_frequency'][2] == pytest.approx(SINE_BIN * RATE / SCANS, rel=1e-6)
    assert spectrum['peak_db'][2] == pytest.approx(
        20 * np.log10(SINE_COUNTS * VOLTS_PER_COUNT / np.sqrt(2)), abs=1e-3)


def test_a_range_channels_and_windows(made):
    whole = made.measure(channels=[8, 0])
    assert whole['channels'] == [8, 0]
    assert whole['frequency'][1] == made.measure()['frequency'][0]
    part = made.measure(1000, 3000, channels=[0])
    wave = numpy_timing(made.volts(1000, 3000, channels=[0])[:, 0].astype(np.float64))
    assert part['samples'][0] == 2000
    assert part['duty_cycle'][0] == pytest.approx(wave['duty_cycle'], rel=1e-9)
    for window in ('rectangular', 'hann', 'blackman-harris', 'flat-top'):
        spectrum = made.measure(window=window, channels=[8])['spectrum']
        assert spectrum['window'] == window
        # Every window reads a sine at a bin's frequency at its own level.
        assert spectrum['peak_db'][0] == pytest.approx(
            20 * np.log10(SINE_COUNTS * VOLTS_PER_COUNT / np.sqrt(2)), abs=0.01), window
    assert made.measure(spectrum=False)['spectrum'] is None
    # Nothing to measure: no timing, no spectrum.
    empty = made.measure(100, 100)
    assert list(empty['samples']) == [0] * 4 and empty['spectrum'] is None
    assert np.all(np.isnan(empty['frequency']))


def test_missing_samples_are_counted(tmp_path):
    counts = np.zeros((4096, 2), np.int64)
    counts[:, 0] = trapezoid(4096)
    words, _ = make_words(2, 4096, counts)
    words[[100, 102, 2000]] |= np.uint32(INVALID)  # channel 0's samples of three scans
    path = tmp_path / '20261216_030502 62500 Hz @ 1 Raw.bin'
    path.write_bytes(words.astype('<u4').tobytes())
    log = daqtools.open(path)
    result = log.measure()
    flags = log.flags()
    assert list(result['missing']) == [int(np.sum(flags >> j & 1)) for j in range(2)] == [3, 0]
    assert result['spectrum']['level_db'].shape[0] == 2


@pytest.mark.parametrize('arguments, message', [
    (dict(window='hamming'),
     r"^unknown window 'hamming': give rectangular, hann, blackman-harris, flat-top$"),
    (dict(channels=[2]), r'^channel 2 is not one of the log'),
    (dict(channels=[]), r'^channels is empty'),
    (dict(start=-1), r'^start -1 is not a scan'),
    (dict(start=10, stop=5), r'^stop 5 is before start 10$'),
])
def test_bad_input(made, arguments, message):
    with pytest.raises(ValueError, match=message):
        made.measure(**arguments)
