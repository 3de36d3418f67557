"""Logging runs from Python on the simulated board's pattern source
(VOXTREL_SIM='ch=pattern', set by conftest): what reaches the log, word by
word; how a run ends, as the run driver tells it; the companion's checks of
the settings; stops by the script, a with block, Ctrl+C and the
interpreter's end."""

import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import daqtools
from logmaker import pattern_counts, pattern_words, run_channels

BUFFER = 30720  # the simulated board's DMA buffer (DMADataSize = 7800)
PRIORITY_NOTE = 'Worker thread runs without raised priority: '


def lines(run):
    """The run's lines but the note on the acquisition thread's priority,
    which depends on the user's rights."""
    return [line for line in run.lines if not line.startswith(PRIORITY_NOTE)]


def python(script, *arguments, env=None, **options):
    """Runs a script in a fresh interpreter with the module."""
    environment = dict(os.environ, **(env or {}))
    return subprocess.run([sys.executable, '-c', textwrap.dedent(script), *map(str, arguments)],
                          capture_output=True, text=True, env=environment, timeout=120, **options)


@pytest.mark.parametrize('channels, rate, range_code, differential', [
    (4, 20000, 2, False),
    (16, 62500, 1, False),
    (8, 12500.5, 3, True),
])
def test_a_raw_run_logs_every_word_of_the_pattern(tmp_path, channels, rate, range_code,
                                                  differential):
    run = daqtools.record(channels=channels, rate=rate, range=range_code,
                          differential=differential, format='raw', folder=tmp_path, buffers=3)
    assert run.wait(60)
    assert run.end == run.stop()
    assert run.end.kind == daqtools.EndKind.STOPPED and run.end.code == 0
    # The logger's name, in the folder given.
    suffix = f'{rate:g} Hz @ {range_code}{"D" if differential else ""} Raw.bin'
    assert os.listdir(tmp_path) == [os.path.basename(run.log)]
    assert os.path.dirname(run.log) == str(tmp_path)
    assert re.fullmatch(r'\d{8}_\d{6} ' + re.escape(suffix), os.path.basename(run.log))
    assert lines(run)[0] == 'DMADataSize = 7800' and run.buffer_size == BUFFER
    assert lines(run)[1].startswith('Start/Stop = ')
    assert lines(run)[2:] == ['Worker thread was stopped.', 'Done.']
    # Exactly the buffers asked for, every word as the board made it.
    words = np.fromfile(run.log, '<u4')
    assert run.written.buffers == 3 and run.written.bytes == os.path.getsize(run.log)
    assert run.written.sample_words == len(words) == 3 * BUFFER // 4
    expected = pattern_words(channels, len(words), range_code)
    assert np.array_equal(words, expected), np.flatnonzero(words != expected)[:5]
    log = daqtools.open(run.log, buffer_size=run.buffer_size)
    assert (log.rate, log.range, log.channels) == (rate, range_code, run_channels(channels))
    assert np.array_equal(log.counts(), pattern_counts(0, log.scans, channels))


def test_a_text_run_reads_back_as_the_pattern(tmp_path):
    with daqtools.record(channels=4, rate=20000, folder=tmp_path, buffers=2) as run:
        assert run.wait(60)
    assert run.log.endswith('20000 Hz @ 1 All.csv')
    log = daqtools.open(run.log, buffer_size=run.buffer_size)
    assert log.format == 'all' and log.scans == 2 * BUFFER // 4 // 4
    assert np.array_equal(log.counts(), pattern_counts(0, log.scans, 4))
    assert not np.any(log.flags())


@pytest.mark.parametrize('arguments, error, message', [
    (dict(board=7), ValueError, r'^No board 7 \(the list has 2\)\.$'),
    (dict(board=-1), ValueError, r'^board -1 is not a board: give its index from the board list'),
    (dict(channels=3), ValueError, r"^Can't acquire odd number of channels\.$"),
    (dict(channels=18), ValueError, r"^Can't acquire 18 channels\.$"),
    (dict(channels=0), ValueError, r"^Can't acquire 0 channels\.$"),
    (dict(channels=10, differential=True), ValueError, r"^Can't acquire 10 channels\.$"),
    (dict(channels=1 << 40), ValueError, r"^'1099511627776' is not a valid integer value$"),
    (dict(rate=0), ValueError, r"^Can't acquire at 0 Hz\.$"),
    (dict(rate=-5.5), ValueError, r"^Can't acquire at -5\.5 Hz\.$"),
    (dict(rate=float('nan')), ValueError, r"^'NAN' is not a valid floating point value$"),
    (dict(range=8), ValueError, r'^unknown range 8: give a range code'),
    (dict(range=-1), ValueError, r'^unknown range -1: give a range code'),
    (dict(format='wav'), ValueError, r"^unknown format 'wav': give raw, all, single or clearall$"),
    (dict(seconds=0), ValueError, r'^seconds 0 is not a duration: give the seconds to log, above 0$'),
    (dict(seconds=float('inf')), ValueError, r'^seconds inf is not a duration'),
    (dict(buffers=0), ValueError, r'^buffers 0 is not a buffer count: give the buffers to log, 1 '),
    (dict(folder='missing'), FileNotFoundError, r"^cannot log into '.*missing': no such folder$"),
    (dict(folder='a file'), FileNotFoundError, r"^cannot log into '.*a file': no such folder$"),
    (dict(folder='/proc'), OSError, r"^cannot log into '/proc': no file can be made there \("),
    (dict(channels='16'), TypeError, None),
    (dict(folder=None), TypeError, None),
])
def test_bad_settings_are_refused_before_a_run(tmp_path, monkeypatch, arguments, error, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / 'a file').write_text('')
    with pytest.raises(error, match=message):
        daqtools.record(**arguments)
    assert os.listdir(tmp_path) == ['a file']


@pytest.mark.parametrize('arguments, code, line', [
    (dict(range=6), 50, 'Error 50 setting the range.'),  # the reserved range
    (dict(rate=2e7), 87, 'Error 87 setting the rate.'),  # above the board's 10 MHz
])
def test_a_setting_the_board_refuses_ends_the_run_before_it_starts(tmp_path, arguments, code,
                                                                  line):
    run = daqtools.record(folder=tmp_path, seconds=5, **arguments)
    assert run.end.kind == daqtools.EndKind.NOT_STARTED and run.end.code == code
    assert lines(run) == ['DMADataSize = 7800', line]
    assert run.wait(0) and run.log is None and run.written.buffers == 0
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize('simulated, limit, kind, code, line', [
    ('ch=pattern; completion=3:1167', None, 'BOARD_FAILURE', 1167,
     'Worker thread exiting with 1167.'),
    ('ch=pattern', 100000, 'FILE_FAILURE', 112, r'Logging stopped\. .*File too large\.'),
])
def test_a_run_that_fails_ends_with_the_failure_and_its_code(tmp_path, simulated, limit, kind,
                                                            code, line):
    """A transfer failure and a file-size limit (the interpreter ignores
    SIGXFSZ): the run ends by itself, and its log holds the buffers that
    reached it whole."""
    result = python('''
        import resource, sys, daqtools
        if sys.argv[2] != 'None':
            limit = int(sys.argv[2])
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        run = daqtools.record(channels=4, rate=20000, format='raw', folder=sys.argv[1],
                              seconds=30)
        print(run.wait(60), run.end.kind.name, run.end.code, run.written.bytes)
        print(*run.lines, sep='\\n')
        ''', tmp_path, limit, env={'VOXTREL_SIM': simulated})
    assert result.returncode == 0, result.stderr
    first, *said = result.stdout.splitlines()
    ended, ended_kind, ended_code, written = first.split()
    assert (ended, ended_kind, int(ended_code)) == ('True', kind, code)
    assert any(re.fullmatch(line, text) for text in said), said
    assert said[-1] == 'Done.'
    (log,) = tmp_path.iterdir()
    assert os.path.getsize(log) == int(written) and int(written) % BUFFER == 0
    words = np.fromfile(log, '<u4')
    assert len(words) and np.array_equal(words, pattern_words(4, len(words), 1))


def test_stop_wait_and_with(tmp_path):
    run = daqtools.record(channels=4, rate=20000, format='raw', folder=tmp_path)
    assert run.end is None and not run.wait(0) and not run.wait(0.2)
    assert 'on>' in repr(run)
    with pytest.raises(ValueError, match=r'^timeout -1 is not a time'):
        run.wait(-1)
    end = run.stop()
    assert end.kind == daqtools.EndKind.STOPPED and run.wait() and run.backlog == 0
    assert run.written.buffers == os.path.getsize(run.log) // BUFFER
    assert run.stop() == end  # once ended, at once
    # A with block stops the run at its end, also when it ends by an error.
    with pytest.raises(ZeroDivisionError):
        with daqtools.record(channels=4, rate=20000, format='raw', folder=tmp_path) as inside:
            1 / 0
    assert inside.end.kind == daqtools.EndKind.STOPPED and lines(inside)[-1] == 'Done.'


def test_other_threads_run_while_wait_waits(tmp_path):
    """wait() lets the interpreter's lock go: another thread's stop ends it."""
    run = daqtools.record(channels=4, rate=20000, format='raw', folder=tmp_path)
    stopper = threading.Timer(0.3, run.stop)
    stopper.start()
    assert run.wait(60)
    stopper.join()
    assert run.end.kind == daqtools.EndKind.STOPPED


def test_a_run_goes_on_without_its_object(tmp_path):
    daqtools.record(channels=4, rate=20000, format='raw', folder=tmp_path, buffers=4)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        logs = list(tmp_path.iterdir())
        if logs and os.path.getsize(logs[0]) == 4 * BUFFER:
            break
        time.sleep(0.05)
    assert os.path.getsize(logs[0]) == 4 * BUFFER


def test_ctrl_c_in_wait_stops_the_run(tmp_path):
    """SIGINT while wait() waits for a run without an end: the run stops as
    the companion's record stops on Ctrl+C, its log complete, and the script
    gets KeyboardInterrupt and goes on."""
    child = subprocess.Popen([sys.executable, '-c', textwrap.dedent('''
        import sys, daqtools
        run = daqtools.record(channels=4, rate=20000, format='raw', folder=sys.argv[1])
        print('waiting', flush=True)
        try:
            run.wait()
        except KeyboardInterrupt:
            print('interrupted', run.end.kind.name, run.written.bytes, flush=True)
            print(run.lines[-2:])
        print('goes on')
        '''), str(tmp_path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline() == 'waiting\n'
    time.sleep(0.5)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    said = out.splitlines()
    assert said[0].startswith('interrupted STOPPED '), said
    assert said[1:] == ["['Worker thread was stopped.', 'Done.']", 'goes on']
    (log,) = tmp_path.iterdir()
    assert os.path.getsize(log) == int(said[0].split()[2]) > 0
    words = np.fromfile(log, '<u4')
    assert np.array_equal(words, pattern_words(4, len(words), 1))


def test_the_interpreter_end_stops_a_run_still_on(tmp_path):
    result = python('''
        import sys, time, daqtools
        run = daqtools.record(channels=4, rate=20000, format='raw', folder=sys.argv[1])
        time.sleep(0.3)
        ''', tmp_path)
    assert result.returncode == 0, result.stderr
    (log,) = tmp_path.iterdir()
    size = os.path.getsize(log)
    assert size > 0 and size % BUFFER == 0


def test_the_interpreter_keeps_its_locale(tmp_path):
    """Qt sets the C locale from the environment when the module makes its
    application object; the interpreter's own (LC_NUMERIC 'C') stays."""
    result = python('''
        import locale, sys, daqtools
        before = locale.setlocale(locale.LC_ALL)
        daqtools.record(folder=sys.argv[1], range=6)
        print(before == locale.setlocale(locale.LC_ALL), locale.setlocale(locale.LC_NUMERIC))
        ''', tmp_path, env={'LC_ALL': 'C.UTF-8'})
    assert result.stdout.split() == ['True', 'C'], result.stdout + result.stderr
