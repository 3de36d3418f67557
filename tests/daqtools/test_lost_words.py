"""A word lost in the stream: the module's scans, marks and counts as the
other readers have them, every channel in its own column after the break."""

import numpy as np

import daqtools

NAME = '20261216_030502 62500 Hz @ 1 Raw.bin'


def test_a_lost_word_leaves_every_channel_in_its_column(tmp_path):
    scans, channels = 4000, 16
    place = np.arange(scans * channels)
    slot = place % channels
    channel = slot // 2 + 8 * (slot % 2)
    # Channel k's counts 1000 k and up: a column shows whose samples it holds.
    counts = 1000 * channel + (place // channels) % 500
    words = ((slot // 2) << 20 | 1 << 16 | counts).astype('<u4')
    lost = 2500 * channels + 4  # scan 2500's channel 2
    (tmp_path / NAME).write_bytes(np.delete(words, lost).tobytes())
    log = daqtools.open(tmp_path / NAME, buffer_size=2048)
    assert log.scans == scans  # the lost word keeps its place
    breaks = [mark for mark in log.marks() if mark.kind == 'break']
    assert [(mark.scan, mark.lost) for mark in breaks] == [(2500, 1)]
    got, flags = log.counts(), log.flags()
    ids = np.array(log.channels)
    clean = (flags & daqtools.FLAG_SEQUENCE_BREAK) == 0
    assert np.flatnonzero(~clean).tolist() == [2500]
    want = 1000 * ids[None, :] + (np.arange(scans) % 500)[:, None]
    assert np.array_equal(got[clean], want[clean].astype(np.int16))
