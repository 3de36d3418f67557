"""Logs of the logger made word by word with NumPy, and what each scan of
them holds, known from how they were made: the tests' own decoding, apart
from the library's."""

import numpy as np

INVALID = 1 << 31
FLAG_INVALID_WORD = 1 << 16
FLAG_SEQUENCE_BREAK = 1 << 17
FLAG_SHORT_TRANSFER = 1 << 18
FLAG_PARTIAL_TAIL = 1 << 22
FLAG_BEYOND_LOG_END = 1 << 23
GAIN = 1  # the gain bits of range 1, so that no sample word is zero


def run_channels(channels):
    """The channel ids of a run, ascending: 0 .. C/2-1, 8 .. 8+C/2-1."""
    return list(range(channels // 2)) + list(range(8, 8 + channels // 2))


def slot_channel(position, channels):
    """The channel whose word the board puts at a position."""
    slot = position % channels
    return slot // 2 + 8 * (slot % 2)


def make_words(channels, scans, counts=None):
    """Words in the channel sequence; counts (scans, channels) in channel
    order, random when not given."""
    rng = np.random.default_rng(scans * 31 + channels)
    ids = run_channels(channels)
    if counts is None:
        counts = rng.integers(-32768, 32768, size=(scans, channels), dtype=np.int64)
    positions = np.arange(scans * channels)
    slots = positions % channels
    converter_channel = (slots // 2).astype(np.uint32)
    lane = np.array([ids.index(slot_channel(s, channels)) for s in range(channels)])
    values = counts[positions // channels, lane[slots]].astype(np.int64) & 0xFFFF
    words = (converter_channel << 20) | (GAIN << 16) | values.astype(np.uint32)
    return words.astype(np.uint32), counts


class Made:
    """A log made by make_log, and what each scan holds."""

    def __init__(self, words, channels, buffer_words, tail_bytes):
        self.words = words
        self.channels = channels
        self.buffer_words = buffer_words
        self.tail_bytes = tail_bytes
        self.scans = -(-len(words) // channels)
        self.invalid = np.zeros(len(words), bool)
        self.fill = np.zeros(len(words), bool)
        self.breaks = []  # positions of words given another channel

    def decode(self, buffer_size_known=True):
        """Counts (0 where missing), a mask of present samples and the
        flags, scan by scan, columns in channel order: from the words' own
        bits, the invalid words and fill as made, and where the log ends: the
        scans of a partial last buffer (when the buffer size is known) or of
        the last word before a cut one, and a last scan the log ends in."""
        ids = run_channels(self.channels)
        counts = np.zeros((self.scans, len(ids)), np.int16)
        present = np.zeros((self.scans, len(ids)), bool)
        flags = np.zeros(self.scans, np.uint32)
        positions = np.arange(len(self.words))
        scan = positions // self.channels
        sample = ~(self.invalid | self.fill)
        channel = ((self.words >> 20) & 7) + 8 * (positions % 2)
        lane = np.array([ids.index(c) if c in ids else -1 for c in range(16)])[channel]
        take = sample & (lane >= 0)
        counts[scan[take], lane[take]] = (self.words[take] & 0xFFFF).astype(np.uint16).view(np.int16)
        present[scan[take], lane[take]] = True
        np.bitwise_or.at(flags, scan[self.invalid], FLAG_INVALID_WORD)
        np.bitwise_or.at(flags, scan[self.fill], FLAG_SHORT_TRANSFER)
        for j in range(len(ids)):
            flags[~present[:, j]] |= np.uint32(1 << j)
        n = len(self.words)
        partial = n % self.buffer_words if buffer_size_known else 0
        tail = n - partial if partial else (n - 1 if self.tail_bytes else n)
        if tail < n:
            flags[tail // self.channels:] |= np.uint32(FLAG_PARTIAL_TAIL)
        if n % self.channels:
            flags[-1] |= np.uint32(FLAG_BEYOND_LOG_END)
        return counts, present, flags

    def break_scans(self):
        """The scans a break made is in: the changed word's and that of the
        next word of its converter, whose channel no longer follows."""
        scans = set()
        for p in self.breaks:
            scans.add(p // self.channels)
            scans.add((p + 2) // self.channels)
        return scans

    def maybe_break_scans(self):
        """Those and the scans where a buffer after fill starts: the words
        lost in a short transfer leave the sequence where the fill began."""
        scans = self.break_scans()
        ends = np.flatnonzero(self.fill[:-1] & ~self.fill[1:]) + 1
        for e in ends:
            scans.update({e // self.channels, (e + 1) // self.channels})
        return scans

    def sample_words(self, first_scan, end_scan):
        """Per channel id, the counts of the sample words (neither invalid nor
        fill) in scans [first_scan, end_scan), by their own bits."""
        positions = np.arange(len(self.words))
        scan = positions // self.channels
        keep = ~(self.invalid | self.fill) & (scan >= first_scan) & (scan < end_scan)
        channel = ((self.words >> 20) & 7) + 8 * (positions % 2)
        counts = (self.words & 0xFFFF).astype(np.uint16).view(np.int16)
        return {c: counts[keep & (channel == c)] for c in run_channels(self.channels)}

    def write(self, path):
        data = self.words.astype('<u4').tobytes()
        with open(path, 'wb') as out:
            out.write(data)
            out.write(b'\x07' * self.tail_bytes)
        return path


def make_log(channels=16, buffers=8, buffer_size=2048, seed=1, invalid=0, breaks=0,
             fill=0, partial_words=0, tail_bytes=0):
    """A raw log of whole buffers (the last cut to partial_words whole words
    when given), with invalid words, breaks and zero fill of short transfers
    at random places, and tail_bytes of a cut word at the end."""
    rng = np.random.default_rng(seed)
    buffer_words = buffer_size // 4
    total = buffers * buffer_words
    scans = -(-total // channels)
    words, _ = make_words(channels, scans)
    words = words[:total].copy()
    if partial_words:
        words = words[:(buffers - 1) * buffer_words + partial_words]
    made = Made(words, channels, buffer_words, tail_bytes)
    # Fill first, in buffers of their own; the other faults keep away from
    # them, so each buffer's channel sequence is as made.
    fill_buffers = set()
    if fill and channels > 2:
        for b in rng.choice(buffers - 1, size=min(fill, buffers - 1), replace=False):
            start = b * buffer_words
            end = start + buffer_words
            while True:
                q = int(rng.integers(start + buffer_words // 2, end))
                if (q % channels) // 2 != 0:
                    break
            made.words[q:end] = 0
            made.fill[q:end] = True
            fill_buffers.add(int(b))

    def free_positions(count):
        chosen = []
        while len(chosen) < count:
            p = int(rng.integers(channels, len(made.words) - 2 * channels))
            near = any(abs(p - c) < 4 for c in chosen)
            if p // buffer_words in fill_buffers or (p + 2) // buffer_words in fill_buffers or near:
                continue
            chosen.append(p)
        return chosen

    for p in free_positions(invalid):
        made.words[p] |= np.uint32(INVALID)
        made.invalid[p] = True
    if channels > 2:
        for p in free_positions(breaks):
            if made.invalid[p] or made.invalid[p + 2] or made.invalid[p - 2]:
                continue
            cc = (int(made.words[p]) >> 20) & 7
            wrong = (cc + 1) % (channels // 2)
            made.words[p] = (made.words[p] & ~np.uint32(7 << 20)) | np.uint32(wrong << 20)
            made.breaks.append(p)
    return made


def pattern_counts(first, end, channels):
    """The simulated board's pattern source (VOXTREL_SIM='ch=pattern'): the
    scan's number plus 4096 times the channel, modulo 65536, as counts of
    shape (scans, channels) in channel order."""
    scans = np.arange(first, end, dtype=np.int64)[:, None]
    ids = np.array(run_channels(channels), dtype=np.int64)[None, :]
    return ((scans + 4096 * ids) & 0xFFFF).astype(np.uint16).view(np.int16)


def pattern_words(channels, words, gain):
    """The first words of a run of the pattern source as the board streams
    them: slot k of a scan is converter k % 2's channel k // 2, its gain bits
    the range code."""
    positions = np.arange(words, dtype=np.int64)
    scans = positions // channels
    slots = positions % channels
    channel = slots // 2 + 8 * (slots % 2)
    counts = (scans + 4096 * channel) & 0xFFFF
    return ((slots // 2) << 20 | gain << 16 | counts).astype(np.uint32)
