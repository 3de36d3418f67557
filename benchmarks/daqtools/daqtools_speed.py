#!/usr/bin/python3
"""The Python module on raw logs of the project's log maker (make_bench_logs:
16 channels, 30720-byte buffers, range 1), beside NumPy in the same run:

  (a) log.counts() of a whole 1 GB log beside the plainest NumPy reading of
      it (np.fromfile as uint32, the low 16 bits as int16, the columns put in
      channel order); goal: at least as fast;
  (b) log.volts() beside that plus NumPy's scaling to float32 volts; goal:
      as fast;
  (c) log.envelope() of 2000 columns over the whole big log (10 GB unless
      given), index cached, beside the same call on a 1 MB log; goal within
      1.5 times;
  (d) peak resident memory of a process reading the big log in blocks of
      65536 scans beside one reading a 100 MB log so; goal within 1.2 times.

Times are the best of three runs, the logs in the page cache. The index
cache goes to a folder of the run's. The big log is removed at the end
unless --keep is given (mind the disk: it takes its size).

  /usr/bin/python3 benchmarks/daqtools/daqtools_speed.py [--folder F] [--big-mb N] [--keep]
"""

import argparse
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
build = os.path.join(root, 'build', 'default')
sys.path.insert(0, os.path.join(build, 'python'))

import numpy as np  # noqa: E402

CHANNEL_ORDER = [k // 2 + 8 * (k % 2) for k in range(16)]  # the log's: 0, 8, 1, 9, ...
TO_CHANNELS = np.argsort(CHANNEL_ORDER)                      # columns in channel order
SCALE = np.float32(5 / 32768)


def make_log(folder, megabytes):
    # The size as the counter after the time stamp, which the logger gives a
    # second log of the same second.
    path = os.path.join(folder, f"20261216_030502-{megabytes} 62500 Hz @ 1 Raw.bin")
    if not os.path.exists(path):
        subprocess.run([os.path.join(build, 'bin', 'make_bench_logs'), path, os.devnull,
                        str(megabytes)], check=True)
    return path


def warm(path):
    """The log in the page cache."""
    with open(path, 'rb') as log:
        while log.read(1 << 24):
            pass


def best(call, runs=3):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - started)
        del result
    return min(times)


def numpy_counts(path):
    words = np.fromfile(path, dtype='<u4')
    words = words[:len(words) // 16 * 16]
    return (words & 0xFFFF).astype(np.uint16).view(np.int16).reshape(-1, 16)[:, TO_CHANNELS]


def numpy_volts(path):
    return numpy_counts(path).astype(np.float32) * SCALE


# The peak of the reading process alone: VmHWM (ru_maxrss would carry the
# benchmark's own peak over the fork).
PEAK_SCRIPT = '''
import sys
import daqtools
log = daqtools.open(sys.argv[1], buffer_size=30720)
total = 0
for first, data, flags in log.blocks(65536, volts=True):
    total += len(data)
assert total == log.scans
print([line.split()[1] for line in open('/proc/self/status') if line.startswith('VmHWM')][0])
'''


def peak_kb(path):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, 'python'))
    out = subprocess.run([sys.executable, '-c', PEAK_SCRIPT, path], env=env, check=True,
                         capture_output=True, text=True).stdout
    return int(out.split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--folder', default=os.path.join(root, 'build', 'daqtools-speed'))
    parser.add_argument('--big-mb', type=int, default=10000)
    parser.add_argument('--keep', action='store_true')
    arguments = parser.parse_args()
    os.makedirs(arguments.folder, exist_ok=True)
    os.environ['XDG_CACHE_HOME'] = os.path.join(arguments.folder, 'cache')
    import daqtools

    logs = {mb: make_log(arguments.folder, mb) for mb in (1, 100, 1000, arguments.big_mb)}
    print(f'daqtools {daqtools.__version__}, NumPy {np.__version__}, '
          f'{os.cpu_count()} processors, {len(os.sched_getaffinity(0))} usable')

    # (a), (b): the whole 1 GB log.
    path = logs[1000]
    warm(path)
    log = daqtools.open(path, buffer_size=30720)
    assert np.array_equal(log.counts(), numpy_counts(path))
    size = os.path.getsize(path) / 1e9
    ours, theirs = best(log.counts), best(lambda: numpy_counts(path))
    print(f'(a) counts of 1 GB: daqtools {ours:.3f} s ({size / ours:.2f} GB/s), '
          f'NumPy {theirs:.3f} s ({size / theirs:.2f} GB/s): {ours / theirs:.2f} x NumPy '
          f'(goal at most 1)')
    ours, theirs = best(log.volts), best(lambda: numpy_volts(path))
    print(f'(b) volts of 1 GB: daqtools {ours:.3f} s, NumPy {theirs:.3f} s: '
          f'{ours / theirs:.2f} x NumPy (goal at most 1)')
    log.close()

    # (c): the envelope with the index cached (the first opening builds it).
    times = {}
    for mb in (1, arguments.big_mb):
        warm(logs[mb])
        daqtools.open(logs[mb]).close()
        log = daqtools.open(logs[mb])
        times[mb] = best(lambda: log.envelope(columns=2000), runs=20)
        log.close()
    print(f'(c) envelope, 2000 columns, whole log: 1 MB {times[1] * 1e3:.2f} ms, '
          f'{arguments.big_mb} MB {times[arguments.big_mb] * 1e3:.2f} ms: '
          f'{times[arguments.big_mb] / times[1]:.2f} x (goal at most 1.5)')

    # (d): peak memory reading in blocks, both logs' indexes cached with the
    # buffer size the reading process gives, so that neither builds one.
    for mb in (100, arguments.big_mb):
        daqtools.open(logs[mb], buffer_size=30720).close()
    small, big = peak_kb(logs[100]), peak_kb(logs[arguments.big_mb])
    print(f'(d) peak resident memory reading in blocks: 100 MB log {small / 1024:.0f} MB, '
          f'{arguments.big_mb} MB log {big / 1024:.0f} MB: {big / small:.2f} x (goal at most 1.2)')

    if not arguments.keep:
        os.remove(logs[arguments.big_mb])


if __name__ == '__main__':
    main()
