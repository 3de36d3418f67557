"""Opening logs: what the name and content tell, every format, the
overrides, and every bad input with its exception and one line."""

import datetime
import os

import numpy as np
import pytest

import daqtools
from logmaker import make_log, run_channels

NAME = '20261216_030502 62500 Hz @ 1 Raw.bin'


@pytest.fixture
def raw(tmp_path):
    made = make_log(channels=8, buffers=6, buffer_size=2048, seed=3, invalid=5)
    return made, made.write(tmp_path / NAME)


def test_properties_from_the_name_and_the_words(raw):
    made, path = raw
    with daqtools.open(path) as log:
        assert log.path == str(path)
        assert log.format == 'raw'
        assert log.rate == 62500
        assert (log.range, log.range_text) == (1, '±5V')
        assert log.channels == [0, 1, 2, 3, 8, 9, 10, 11]
        assert log.names == ['Ch0', 'Ch1', 'Ch2', 'Ch3', 'Ch8', 'Ch9', 'ChA', 'ChB']
        assert log.scans == made.scans
        assert log.duration == made.scans / 62500
        assert log.buffer_size is None
        started = log.start_time
        assert started.utcoffset() is not None
        assert started.replace(tzinfo=None) == datetime.datetime(2026, 12, 16, 3, 5, 2)
        assert started.utcoffset() == datetime.datetime(2026, 12, 16, 3, 5, 2).astimezone().utcoffset()
        assert 'raw, 8 channels, 62500 Hz, range 1' in repr(log)
    assert log.closed and 'closed' in repr(log)


@pytest.mark.parametrize('fmt, ending', [('all', ' All.csv'), ('single', ' Single.csv'),
                                          ('clearall', ' Clear All.txt')])
def test_text_formats_read_as_the_raw_log(tmp_path, cli, fmt, ending):
    made = make_log(channels=6, buffers=5, buffer_size=2400, seed=8, invalid=4)
    path = made.write(tmp_path / NAME)
    cli('convert', '--format', fmt, '--buffer-size', 2400, path)
    text = tmp_path / NAME.replace(' Raw.bin', ending)
    counts, present, flags = made.decode()
    with daqtools.open(text, buffer_size=2400) as log:
        assert log.format == fmt
        assert log.channels == run_channels(6)
        assert log.scans == made.scans
        assert np.array_equal(log.counts(), counts)
        assert np.array_equal(log.flags(), flags)
        # A format given must be the content's.
        with pytest.raises(ValueError, match=r"is an? .* by its content, not a raw log"):
            daqtools.open(text, format='raw')
    assert daqtools.open(text, format=fmt).format == fmt


def test_overrides_for_a_renamed_log(tmp_path, raw):
    made, path = raw
    renamed = tmp_path / 'experiment.bin'
    os.rename(path, renamed)
    with pytest.raises(ValueError, match=r"the name of '.*experiment.bin' does not give the rate"):
        daqtools.open(renamed)
    with pytest.raises(ValueError, match=r"does not give the input range .*: give range="):
        daqtools.open(renamed, rate=1000)
    log = daqtools.open(renamed, rate=1000.5, range=3, format='raw', buffer_size=2048)
    assert (log.rate, log.range, log.range_text, log.buffer_size) == (1000.5, 3, '±1.25V', 2048)
    assert log.start_time is None
    assert log.time(0, 3).tolist() == [0, 1 / 1000.5, 2 / 1000.5]
    # Given settings win over the name's.
    named = tmp_path / NAME
    os.rename(renamed, named)
    log = daqtools.open(named, rate=500, range=0)
    assert (log.rate, log.range, log.range_text) == (500, 0, '±12V')
    volts, counts = log.volts(), log.counts()
    present = ~np.isnan(volts)
    assert np.array_equal(volts[present], np.float32(counts[present] * (12 / 32768)))


def test_buffer_size_tells_a_partial_last_buffer(tmp_path):
    made = make_log(channels=4, buffers=3, buffer_size=2048, partial_words=100)
    path = made.write(tmp_path / NAME)
    assert [m.kind for m in daqtools.open(path).marks()] == []
    marks = daqtools.open(path, buffer_size=2048).marks()
    assert [(m.kind, m.word, m.words) for m in marks] == [('tail', 2 * 512, 100)]


def test_bad_settings(raw):
    _, path = raw
    cases = [
        (dict(rate=0), r"^rate 0 is not a rate: give the scans per second per channel in Hz$"),
        (dict(rate=-5), r"^rate -5 is not a rate"),
        (dict(rate=float('nan')), r"^rate nan is not a rate"),
        (dict(rate=float('inf')), r"^rate inf is not a rate"),
        (dict(range=8), r"^unknown range 8: give a range code \(0 ±12V, 1 ±5V, .*7 ±10V\)$"),
        (dict(range=-1), r"^unknown range -1"),
        (dict(buffer_size=12), r"^buffer_size 12 is not a run's DMA buffer size: .*from 2048 to 1048576"),
        (dict(buffer_size=2052), r"^buffer_size 2052 is not"),
        (dict(buffer_size=2 << 20), r"^buffer_size 2097152 is not"),
        (dict(format='xls'), r"^unknown format 'xls': give raw, all, single or clearall$"),
        (dict(format='all'), r"is a raw log by its content, not an all-channel CSV$"),
    ]
    for settings, message in cases:
        with pytest.raises(ValueError, match=message):
            daqtools.open(path, **settings)
    with pytest.raises(TypeError):
        daqtools.open(path, rate='fast')
    with pytest.raises(TypeError):
        daqtools.open(42)


def test_files_that_are_not_logs(tmp_path):
    missing = tmp_path / 'gone Raw.bin'
    with pytest.raises(FileNotFoundError, match=r"^cannot read '.*gone Raw.bin': no such file$"):
        daqtools.open(missing)
    empty = tmp_path / NAME
    empty.write_bytes(b'')
    noise = tmp_path / ('noise ' + NAME)
    noise.write_bytes(np.random.default_rng(5).integers(0, 256, 40000, dtype=np.uint8).tobytes())
    text = tmp_path / '20261216_030502 62500 Hz @ 1 All.csv'
    text.write_text('time,value\n1,2\n')
    fifo = tmp_path / 'fifo Raw.bin'
    os.mkfifo(fifo)
    cases = [
        (tmp_path, r"it is a folder"),
        (empty, r"is empty: it holds no sample word"),
        (noise, r"is not a log: its first words are not sample words in a channel sequence"),
        (text, r"is not a log: its name says .* but its first line is not that format's header"),
        (fifo, r"it is not a regular file"),
    ]
    for path, message in cases:
        with pytest.raises(daqtools.LogError, match=message) as caught:
            daqtools.open(path)
        assert '\n' not in str(caught.value)
    assert issubclass(daqtools.LogError, Exception)


def test_a_path_of_any_kind(tmp_path, raw):
    made, path = raw
    odd = tmp_path / 'Messgerät ±5V 62500 Hz @ 1 Raw.bin'
    os.rename(path, odd)
    for given in (odd, str(odd), os.fsencode(odd)):
        assert daqtools.open(given).scans == made.scans


def test_a_closed_log_says_so(raw):
    _, path = raw
    log = daqtools.open(path)
    log.close()
    log.close()
    for call in (log.counts, log.flags, log.envelope, log.stats, log.marks, lambda: log.scans,
                 log.refresh):
        with pytest.raises(ValueError, match=r"^the log '.*' is closed$"):
            call()


def test_help_shows_the_docstrings():
    assert daqtools.open.__doc__.startswith('open(path, *, rate=None, range=None, buffer_size=None')
    assert 'daqtools.LogError' in daqtools.open.__doc__
    assert daqtools.Log.counts.__doc__.startswith('counts(start=0, stop=None, channels=None)')
    assert 'boards()' in daqtools.boards.__doc__
