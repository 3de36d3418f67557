"""What the module reads, against the tests' own decoding of logs made word
by word: counts, volts, flags, envelopes and statistics, blocks, marks."""

import warnings

import numpy as np
import pytest

import daqtools
from logmaker import (FLAG_INVALID_WORD, FLAG_SEQUENCE_BREAK, FLAG_SHORT_TRANSFER, make_log,
                      run_channels)

NAME = '20261216_030502 62500 Hz @ 1 Raw.bin'
SCALE = 5 / 32768  # range 1

# Random logs: channel counts, buffer sizes (whole scans or not), faults.
CASES = [
    dict(channels=16, buffers=12, buffer_size=30720, seed=1, invalid=40, breaks=6, fill=3),
    dict(channels=6, buffers=20, buffer_size=2400, seed=2, invalid=15, breaks=4, fill=4,
         tail_bytes=3),
    dict(channels=2, buffers=9, buffer_size=2048, seed=3, invalid=9, partial_words=77),
    dict(channels=14, buffers=10, buffer_size=8192, seed=4, invalid=3, breaks=3, fill=2,
         partial_words=1001, tail_bytes=1),
]


def case_id(case):
    return f"{case['channels']}ch-{case['buffer_size']}B"


@pytest.fixture(params=CASES, ids=case_id)
def made(request, tmp_path):
    made = make_log(**request.param)
    made.path = made.write(tmp_path / NAME)
    made.buffer_size = request.param['buffer_size']
    return made


def expected_volts(counts, present):
    volts = np.float32(counts.astype(np.float64) * SCALE)
    volts[~present] = np.nan
    return volts


@pytest.mark.parametrize('given_buffer_size', [True, False], ids=['buffer-size', 'no-buffer-size'])
def test_scans_as_decoded_word_by_word(made, given_buffer_size):
    counts, present, flags = made.decode(given_buffer_size)
    breaks = sorted(made.break_scans())
    maybe = sorted(made.maybe_break_scans())
    log = daqtools.open(made.path, buffer_size=made.buffer_size if given_buffer_size else None)
    assert log.scans == made.scans
    got_counts, got_volts, got_flags = log.counts(), log.volts(), log.flags()
    assert got_counts.dtype == np.int16 and got_volts.dtype == np.float32
    assert got_flags.dtype == np.uint32
    assert got_counts.shape == got_volts.shape == (made.scans, made.channels)
    # A break puts a sample in the lane of the channel it carries: the scans
    # it touches are compared by their flags only.
    clean = np.ones(made.scans, bool)
    clean[maybe] = False
    assert np.array_equal(got_counts[clean], counts[clean])
    assert np.array_equal(got_volts[clean], expected_volts(counts, present)[clean],
                          equal_nan=True)
    assert np.array_equal(got_flags[clean], flags[clean])
    assert np.all(got_flags[breaks] & FLAG_SEQUENCE_BREAK)
    assert np.all(got_flags[clean] & FLAG_SEQUENCE_BREAK == 0)
    # The flags' kinds are where the faults were made.
    assert np.array_equal(np.flatnonzero(got_flags & FLAG_INVALID_WORD),
                          np.unique(np.flatnonzero(made.invalid) // made.channels))
    assert np.array_equal(np.flatnonzero(got_flags & FLAG_SHORT_TRANSFER),
                          np.unique(np.flatnonzero(made.fill) // made.channels))


def test_parts_and_channels(made):
    counts, present, flags = made.decode()
    log = daqtools.open(made.path, buffer_size=made.buffer_size)
    ids = run_channels(made.channels)
    some = [ids[-1], ids[0]]
    lanes = [ids.index(c) for c in some]
    first, end = made.scans // 3, made.scans // 3 + 517
    assert np.array_equal(log.counts(first, end, channels=some), log.counts()[first:end][:, lanes])
    assert np.array_equal(log.volts(first, end, some), log.volts()[first:end][:, lanes],
                          equal_nan=True)
    assert np.array_equal(log.flags(first, end), log.flags()[first:end])
    # Past the end: cut to the log, as slices are.
    assert log.counts(made.scans - 2, made.scans + 100).shape == (2, made.channels)
    assert log.counts(made.scans + 5).shape == (0, made.channels)
    assert log.time(first, first + 2).tolist() == [first / 62500, (first + 1) / 62500]
    assert log.at(first / 62500) == first and log.at((first + 0.5) / 62500) == first


def test_blocks_give_the_whole_log_in_pieces(made):
    log = daqtools.open(made.path, buffer_size=made.buffer_size)
    whole, flags = log.counts(), log.flags()
    pieces = list(log.blocks(1000))
    assert [p[0] for p in pieces] == list(range(0, made.scans, 1000))
    assert np.array_equal(np.concatenate([p[1] for p in pieces]), whole)
    assert np.array_equal(np.concatenate([p[2] for p in pieces]), flags)
    ids = run_channels(made.channels)
    end = min(2000, made.scans)
    volts = list(log.blocks(333, start=10, stop=2000, channels=[ids[1]], volts=True))
    assert volts[0][0] == 10 and sum(len(p[1]) for p in volts) == end - 10
    assert np.array_equal(np.concatenate([p[1] for p in volts]), log.volts(10, end, [ids[1]]),
                          equal_nan=True)
    # The flags of a piece are the scan's, whatever channels are asked for.
    assert np.array_equal(np.concatenate([p[2] for p in volts]), flags[10:end])


def column_extremes(volts, columns):
    """Each column's lowest and highest of the scans' volts, NaN without a
    sample."""
    n, width = volts.shape
    lows = np.full((columns, width), np.nan, np.float32)
    highs = np.full((columns, width), np.nan, np.float32)
    with warnings.catch_warnings():
        warnings.simplefilter('ignore', RuntimeWarning)  # all-NaN columns
        for k in range(columns):
            part = volts[k * n // columns:(k + 1) * n // columns]
            if len(part):
                lows[k], highs[k] = np.nanmin(part, axis=0), np.nanmax(part, axis=0)
    return lows, highs


def word_extremes(made, first, end, columns):
    """The same from the log's sample words (a break's sample too, in the
    lane of the channel it carries)."""
    ids = run_channels(made.channels)
    lows = np.full((columns, len(ids)), np.nan, np.float32)
    highs = np.full((columns, len(ids)), np.nan, np.float32)
    n = end - first
    for k in range(columns):
        a, b = first + k * n // columns, first + (k + 1) * n // columns
        for j, samples in enumerate(made.sample_words(a, b).values()):
            if len(samples):
                lows[k, j] = np.float32(samples.min() * SCALE)
                highs[k, j] = np.float32(samples.max() * SCALE)
    return lows, highs


@pytest.mark.parametrize('first, end, columns', [(0, None, 7), (5, 3000, 64), (100, 101, 3),
                                                 (0, None, 1), (40, 40, 2)])
def test_envelope_and_stats_against_numpy(made, first, end, columns):
    log = daqtools.open(made.path, buffer_size=made.buffer_size)
    end = made.scans if end is None else end
    minima, maxima = log.envelope(first, end, columns, exact=True)
    assert minima.dtype == np.float32 and minima.shape == maxima.shape == (columns, made.channels)
    lows, highs = word_extremes(made, first, end, columns)
    assert np.array_equal(minima, lows, equal_nan=True)
    assert np.array_equal(maxima, highs, equal_nan=True)
    ids = run_channels(made.channels)
    one = log.envelope(first, end, columns, channels=[ids[-1]], exact=True)
    assert np.array_equal(one[1][:, 0], highs[:, -1], equal_nan=True)
    if end - first < 128 * columns:
        # Columns narrower than the index's buckets are exact in any case.
        assert np.array_equal(log.envelope(first, end, columns)[0], lows, equal_nan=True)

    # Statistics count every sample word of the scans (a break's too).
    stats = log.stats(first, end)
    assert stats['channels'] == ids
    samples = made.sample_words(first, end)
    assert stats['samples'].tolist() == [len(samples[c]) for c in ids]
    for k, channel in enumerate(ids):
        volts = samples[channel].astype(np.float64) * SCALE
        if len(volts) == 0:
            assert all(np.isnan(stats[key][k]) for key in ('min', 'max', 'mean', 'rms'))
            continue
        expected = dict(min=volts.min(), max=volts.max(), peak_peak=np.ptp(volts),
                        mean=volts.mean(), rms=np.sqrt(np.mean(volts ** 2)))
        for key, value in expected.items():
            assert np.isclose(stats[key][k], value, rtol=1e-12, atol=1e-12), (key, channel)


def test_envelope_of_the_whole_log_at_any_zoom(tmp_path):
    made = make_log(channels=4, buffers=64, buffer_size=65536, seed=9, invalid=20)
    path = made.write(tmp_path / NAME)
    log = daqtools.open(path)
    volts = log.volts()
    for columns in (1, 10, 333):
        exact = column_extremes(volts, columns)
        pixel = log.envelope(columns=columns)
        # A column's edges move by a quarter of a column at most: its
        # extremes lie within those of its neighbourhood.
        n = log.scans
        for k in range(columns):
            lo = max(0, k * n // columns - n // columns // 4 - 1)
            hi = min(n, (k + 1) * n // columns + n // columns // 4 + 1)
            wide = np.nanmin(volts[lo:hi], axis=0), np.nanmax(volts[lo:hi], axis=0)
            assert np.all(pixel[0][k] >= wide[0]) and np.all(pixel[1][k] <= wide[1])
        assert np.array_equal(log.envelope(columns=columns, exact=True)[0], exact[0],
                              equal_nan=True)


def test_marks_list_what_was_made(tmp_path):
    made = make_log(channels=8, buffers=10, buffer_size=4096, seed=5, invalid=3, breaks=2,
                    fill=1, tail_bytes=2)
    path = made.write(tmp_path / NAME)
    marks = daqtools.open(path, buffer_size=4096).marks()
    kinds = {}
    for mark in marks:
        kinds.setdefault(mark.kind, []).append(mark)
        assert mark.scan == mark.word // 8 and not mark.approximate
    assert sorted(m.word for m in kinds['invalid']) == list(np.flatnonzero(made.invalid))
    fill = np.flatnonzero(made.fill)
    assert [(m.word, m.words) for m in kinds['fill']] == [(fill[0], len(fill))]
    assert {m.word for m in kinds['break']} >= set(made.breaks)
    assert all(m.found is not None and m.expected is not None for m in kinds['break'])
    assert kinds['tail'][0].word == len(made.words)
    assert 'invalid at scan' in repr(kinds['invalid'][0])
    assert len(daqtools.open(path).marks(limit=2)) == 2
    first = int(made.invalid.argmax()) // 8
    assert daqtools.open(path).marks(first + 1, None, 1)[0].scan > first


def test_xarray(made):
    xarray = pytest.importorskip('xarray')
    log = daqtools.open(made.path, buffer_size=made.buffer_size)
    array = log.to_xarray(10, 500)
    assert isinstance(array, xarray.DataArray)
    assert array.dims == ('time', 'channel')
    assert np.array_equal(array.values, log.volts(10, 500), equal_nan=True)
    assert np.array_equal(array['time'].values, log.time(10, 500))
    assert array['channel'].values.tolist() == log.channels
    assert array['name'].values.tolist() == log.names
    assert np.array_equal(array['flags'].values, log.flags(10, 500))
    attributes = array.attrs
    assert attributes['rate'] == 62500 and attributes['range'] == '±5V'
    assert attributes['conversion'] == SCALE and attributes['offset'] == 0
    assert attributes['start_time'] == log.start_time.isoformat()
    assert attributes['start_time'].startswith('2026-12-16T03:05:02')
    assert attributes['source'] == NAME
    picked = log.to_xarray(channels=[log.channels[-1]])
    assert picked['channel'].values.tolist() == [log.channels[-1]]


def test_bad_positions_and_counts(made):
    log = daqtools.open(made.path)
    cases = [
        (lambda: log.counts(-1), r"^start -1 is not a scan: give 0 or more$"),
        (lambda: log.volts(10, 5), r"^stop 5 is before start 10$"),
        (lambda: log.flags(3, 2), r"^stop 2 is before start 3$"),
        (lambda: log.counts(channels=[16]), r"^channel 16 is not one of the log's \("),
        (lambda: log.counts(channels=[-1]), r"^channel -1 is not one of the log's"),
        (lambda: log.counts(channels=[0, 0]), r"^channel 0 is asked for twice$"),
        (lambda: log.counts(channels=[]), r"^channels is empty"),
        (lambda: log.envelope(columns=0), r"^columns 0 is not a column count: give 1 to "),
        (lambda: log.envelope(columns=1 << 40), r"^columns 1099511627776 is not a column"),
        (lambda: log.marks(limit=-1), r"^limit -1 is not a count"),
        (lambda: log.at(-1), r"^seconds -1.0+ is not a time in the log"),
        (lambda: log.at(float('nan')), r"is not a time in the log"),
        (lambda: log.at(1e300), r"is past any log's end"),
        (lambda: log.blocks(0), r"^scans 0 is not a block size: give 1 or more$"),
        (lambda: log.follow(quiet=0), r"^quiet 0.0+ is not a time"),
        (lambda: log.follow(timeout=-1), r"^timeout -1.0+ is not a time"),
        (lambda: log.stats(channels=[16]), r"^channel 16 is not one of the log's"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=message):
            call()
    with pytest.raises(TypeError):
        log.counts('a')
    with pytest.raises(TypeError):
        log.counts(channels='0')
