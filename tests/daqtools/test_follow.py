"""Following a log while a run of the companion writes it, on the
simulated board's pattern source: every scan arrives once, in order, and
holds the words the board made."""

import glob
import os
import subprocess
import time

import numpy as np
import pytest

import daqtools
from logmaker import run_channels


def pattern_counts(first, end, channels):
    """The pattern source's counts: the scan's number plus 4096 times the
    channel, modulo 65536."""
    scans = np.arange(first, end, dtype=np.int64)[:, None]
    ids = np.array(run_channels(channels), dtype=np.int64)[None, :]
    return ((scans + 4096 * ids) & 0xFFFF).astype(np.uint16).view(np.int16)


def open_when_written(folder, deadline):
    """The run's log, once it holds its first words."""
    while time.monotonic() < deadline:
        for path in glob.glob(os.path.join(folder, '*Raw.bin')):
            try:
                return daqtools.open(path, buffer_size=30720)
            except daqtools.LogError:
                pass
        time.sleep(0.05)
    raise AssertionError('the run wrote no log')


def test_follow_a_run_while_it_writes(tmp_path):
    program = os.environ.get('DAQ_CLI')
    if not program:
        pytest.skip('DAQ_CLI does not name scrivane-cli')
    # 8 channels at 20 kHz in buffers of 30720 bytes: a buffer every 48 ms.
    env = dict(os.environ, VOXTREL_SIM='ch=pattern')
    run = subprocess.Popen([program, 'record', '--format', 'raw', '--channels', '8', '--rate',
                            '20000', '--seconds', '2', '--folder', str(tmp_path)], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        log = open_when_written(str(tmp_path), time.monotonic() + 30)
        pieces = list(log.follow(start=0, quiet=1.5, timeout=60))
    finally:
        out, err = run.communicate(timeout=60)
    assert run.returncode == 0, err
    assert 'buffers of 30720 bytes' in out
    assert len(pieces) > 5, pieces
    assert pieces[0][0] == 0
    assert all(a[1] == b[0] for a, b in zip(pieces, pieces[1:]))
    buffers = int(out.split(': ')[-1].split()[0])
    assert pieces[-1][1] == log.scans == buffers * 30720 // 4 // 8
    assert np.array_equal(log.counts(), pattern_counts(0, log.scans, 8))
    assert not np.any(log.flags())


def test_follow_a_finished_log_ends_when_quiet(tmp_path):
    path = tmp_path / '20261216_030502 62500 Hz @ 1 Raw.bin'
    path.write_bytes(np.arange(1, 4097, dtype='<u4').tobytes())
    log = daqtools.open(path)
    started = time.monotonic()
    assert list(log.follow(quiet=0.3)) == []
    assert 0.3 <= time.monotonic() - started < 10
    assert list(log.follow(start=0, quiet=0.2)) == [(0, log.scans)]
    started = time.monotonic()
    assert list(log.follow(quiet=30, timeout=0.2)) == []
    assert time.monotonic() - started < 10
