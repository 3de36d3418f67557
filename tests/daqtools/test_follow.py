"""Following a log while a run started from Python writes it, on the
simulated board's pattern source: every scan arrives once, in order, and
holds the words the board made."""

import signal
import subprocess
import sys
import time

import numpy as np

import daqtools
from logmaker import make_words, pattern_counts


def open_when_written(run, deadline):
    """The run's log, once it holds its first words."""
    while time.monotonic() < deadline:
        if run.log is not None:
            try:
                return daqtools.open(run.log, buffer_size=run.buffer_size)
            except daqtools.LogError:
                pass
        time.sleep(0.05)
    raise AssertionError('the run wrote no log')


def test_follow_a_run_while_it_writes(tmp_path):
    # 8 channels at 20 kHz in buffers of 30720 bytes: a buffer every 48 ms.
    with daqtools.record(format='raw', channels=8, rate=20000, seconds=2,
                         folder=tmp_path) as run:
        log = open_when_written(run, time.monotonic() + 30)
        pieces = list(log.follow(start=0, quiet=1.5, timeout=60))
        assert run.wait(60)
    assert run.end.kind == daqtools.EndKind.STOPPED
    assert len(pieces) > 5, pieces
    assert pieces[0][0] == 0
    assert all(a[1] == b[0] for a, b in zip(pieces, pieces[1:]))
    assert pieces[-1][1] == log.scans == run.written.buffers * 30720 // 4 // 8
    assert np.array_equal(log.counts(), pattern_counts(0, log.scans, 8))
    assert not np.any(log.flags())


def test_follow_a_finished_log_ends_when_quiet(tmp_path):
    path = tmp_path / '20261216_030502 62500 Hz @ 1 Raw.bin'
    path.write_bytes(np.arange(1, 4097, dtype='<u4').tobytes())
    log = daqtools.open(path)
    assert list(log.follow(quiet=0.3)) == []
    assert list(log.follow(start=0, quiet=0.2)) == [(0, log.scans)]
    # The timeout ends it before the quiet time would.
    with log.follow(quiet=600, timeout=0.2) as following:
        assert list(following) == []


def test_refresh_takes_what_the_log_gained(tmp_path):
    path = tmp_path / '20261216_030502 62500 Hz @ 1 Raw.bin'
    words, _ = make_words(4, 3000)
    path.write_bytes(words[:4000].astype('<u4').tobytes())
    log = daqtools.open(path)
    assert log.scans == 1000
    with open(path, 'ab') as out:
        out.write(words[4000:].astype('<u4').tobytes())
    assert log.scans == 1000
    assert log.refresh() == log.scans == 3000
    assert np.array_equal(log.counts(0, 3000)[:, 0].view(np.uint16) & 0xFFFF,
                          (words[::4] & 0xFFFF).astype(np.uint16))


def test_ctrl_c_ends_the_wait(tmp_path):
    """Ctrl+C (SIGINT) while follow() waits for a log that does not grow
    raises KeyboardInterrupt at once, and the interpreter goes on."""
    path = tmp_path / '20261216_030502 62500 Hz @ 1 Raw.bin'
    path.write_bytes(np.arange(1, 4097, dtype='<u4').tobytes())
    script = (
        'import sys, time, daqtools\n'
        'log = daqtools.open(sys.argv[1])\n'
        'print("following", flush=True)\n'
        'started = time.monotonic()\n'
        'try:\n'
        '    list(log.follow(quiet=120))\n'
        'except KeyboardInterrupt:\n'
        '    print("interrupted after %.1f s" % (time.monotonic() - started), flush=True)\n'
        'print(log.scans)\n')
    child = subprocess.Popen([sys.executable, '-c', script, str(path)], stdout=subprocess.PIPE,
                             text=True)
    assert child.stdout.readline() == 'following\n'
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=30)
    assert child.returncode == 0
    lines = out.splitlines()
    assert lines[0].startswith('interrupted after') and float(lines[0].split()[2]) < 10
    assert int(lines[1]) == daqtools.open(path).scans
