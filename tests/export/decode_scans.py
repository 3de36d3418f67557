#!/usr/bin/python3
"""Decodes a raw log scan by scan, plainly, word by word, as the README says
its words are taken, into the rows its exports must hold (for
read_exports.py):

    decode_scans.py LOG BUFFER_BYTES CHANNELS OUT

writes OUT.counts.i2 (int16 counts, row by row, the run's channels in
channel order: 0 .. C/2 - 1, then 8 .. 8 + C/2 - 1) and OUT.flags.u4 (a
uint32 flags word per row: bit j column j empty; the bits above as the
README's flags table).
"""
import struct
import sys
from collections import Counter

INVALID_WORD = 1 << 16
SEQUENCE_BREAK = 1 << 17
SHORT_TRANSFER = 1 << 18
OTHER_CHANNEL = 1 << 19
ZERO_BUFFER = 1 << 20
GAIN_CHANGE = 1 << 21
PARTIAL_TAIL = 1 << 22
BEYOND_LOG_END = 1 << 23


def gains_at_start(words, channels):
    """Each channel's gain: what most of its first valid words that are not
    zero carry; else what most of those words carry."""
    per_channel = [Counter() for _ in range(16)]
    every = Counter()
    for p, w in enumerate(words[:16384]):
        if w & 0x80000000 or w == 0:
            continue
        channel = ((w >> 20) & 7) + 8 * (p & 1)
        per_channel[channel][(w >> 16) & 15] += 1
        every[(w >> 16) & 15] += 1

    def most(counter):
        return max(sorted(counter), key=lambda g: counter[g]) if counter else 0
    return [most(per_channel[c]) if per_channel[c] else most(every) for c in range(16)]


def decode(data, buffer_words, channels):
    n = len(data) // 4
    cut = len(data) % 4
    words = list(struct.unpack("<%dI" % n, data[:4 * n]))
    half = channels // 2
    gains = gains_at_start(words, channels)
    # Per converter: the last valid word's converter channel (None: none
    # yet) and the places since.
    last = [None, None]
    since = [0, 0]
    kind = [None] * n  # "sample", "other", "gain", "invalid", "fill", "zeros"
    brk = [False] * n

    def due(k):
        return (last[k] + since[k] + 1) % half

    def take(p):
        w = words[p]
        k = p & 1
        if w & 0x80000000:
            kind[p] = "invalid"
            since[k] += 1
            return
        cc = (w >> 20) & 7
        brk[p] = last[k] is not None and cc != due(k)
        last[k], since[k] = cc, 0
        if cc >= half:
            kind[p] = "other"
        elif (w >> 16) & 15 != gains[cc + 8 * k]:
            kind[p] = "gain"
        else:
            kind[p] = "sample"

    for start in range(0, n, buffer_words):
        end = min(n, start + buffer_words)
        real = end
        while real > start and words[real - 1] == 0:
            real -= 1
        if real == start and end - start == buffer_words:
            for p in range(start, end):
                kind[p] = "zeros"
                since[p & 1] += 1
            continue
        for p in range(start, real):
            take(p)
        # The zeros at the buffer's end are fill from the first place where
        # the word due is not a zero word.
        ahead = [last[:], since[:]]
        fill = end
        for p in range(real, end):
            k = p & 1
            if ahead[0][k] is not None:
                d = (ahead[0][k] + ahead[1][k] + 1) % half
                if d != 0 or gains[d + 8 * k] != 0:
                    fill = p
                    break
            ahead[0][k], ahead[1][k] = 0, 0
        for p in range(real, fill):
            take(p)
        for p in range(fill, end):
            kind[p] = "fill"

    order = list(range(half)) + [8 + k for k in range(half)]
    column = {c: j for j, c in enumerate(order)}
    scans = (n + channels - 1) // channels
    counts = [[0] * channels for _ in range(scans)]
    flags = [(1 << channels) - 1] * scans
    bits = {"other": OTHER_CHANNEL, "gain": GAIN_CHANGE, "invalid": INVALID_WORD,
            "fill": SHORT_TRANSFER, "zeros": ZERO_BUFFER}
    partial = n % buffer_words
    tail = n - partial if partial else (n - 1 if cut else n)
    for p in range(n):
        s = p // channels
        if brk[p]:
            flags[s] |= SEQUENCE_BREAK
        if p >= tail:
            flags[s] |= PARTIAL_TAIL
        if kind[p] == "sample":
            j = column[((words[p] >> 20) & 7) + 8 * (p & 1)]
            if flags[s] >> j & 1:
                value = words[p] & 0xFFFF
                counts[s][j] = value - 65536 if value >= 32768 else value
                flags[s] &= ~(1 << j)
        else:
            flags[s] |= bits[kind[p]]
    if n % channels:
        flags[-1] |= BEYOND_LOG_END
    return counts, flags


def main():
    log, buffer_bytes, channels, out = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3]), \
        sys.argv[4]
    with open(log, "rb") as f:
        data = f.read()
    counts, flags = decode(data, buffer_bytes // 4, channels)
    with open(out + ".counts.i2", "wb") as f:
        for row in counts:
            f.write(struct.pack("<%dh" % channels, *row))
    with open(out + ".flags.u4", "wb") as f:
        f.write(struct.pack("<%dI" % len(flags), *flags))


if __name__ == "__main__":
    main()
