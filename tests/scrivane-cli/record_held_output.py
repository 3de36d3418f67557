"""record while its output is held up, as a user meets it: standard error a
terminal the user has paused (Ctrl+S), and a pipe that nobody reads. The run
must end after its --seconds all the same, with a complete log, while the
output still waits; then the program writes everything once the terminal goes
on, or ends at once when SIGTERM asks it to stop waiting.

    record_held_output.py <scrivane-cli> <paused-terminal|unread-pipe>
"""
import os
import pty
import signal
import subprocess
import sys
import tempfile
import termios
import time

PROGRAM, CASE = sys.argv[1], sys.argv[2]
# Failure guards, not measurements: a run of 1 s ends long before these.
GUARD_S = 60


# The program under test, ended with the test when it fails.
RUNNING = []


def fail(message):
    print(f"record_held_output.py ({CASE}): {message}", file=sys.stderr)
    for process in RUNNING:
        process.kill()
    sys.exit(1)


def wait_for(condition, what):
    deadline = time.monotonic() + GUARD_S
    while not condition():
        if time.monotonic() > deadline:
            fail(f"no {what} after {GUARD_S} s")
        time.sleep(0.02)


def log_closed(process, folder):
    """The run's log, once the program no longer holds it open: the run has
    ended (its writer has closed the file)."""
    logs = [name for name in os.listdir(folder) if name.endswith(" Raw.bin")]
    if not logs:
        return None
    log = os.path.join(folder, logs[0])
    descriptors = f"/proc/{process.pid}/fd"
    for descriptor in os.listdir(descriptors):
        try:
            if os.readlink(os.path.join(descriptors, descriptor)) == log:
                return None
        except FileNotFoundError:
            pass
    return log


def check_log(log):
    result = subprocess.run([PROGRAM, "check", "--buffer-size", "30720", "--pattern", log],
                            capture_output=True, text=True)
    if result.returncode != 0 or "Pattern: every word as the pattern source made it" not in result.stdout:
        fail(f"the log is not complete:\n{result.stdout}{result.stderr}")


def expected_lines(text):
    lines = [line for line in text.replace("\r", "\n").split("\n")
             if line.strip() and not line.startswith("Worker thread runs without raised priority: ")
             and not line.startswith("record ")]
    return lines == ["DMADataSize = 7800", "Start/Stop = FCEF/FCEE", "Worker thread was stopped.",
                     "Done."]


def record(folder, stderr):
    out = open(os.path.join(folder, "out.txt"), "wb")
    environment = dict(os.environ, VOXTREL_SIM="ch=pattern")
    process = subprocess.Popen([PROGRAM, "record", "--format", "raw", "--rate", "25000",
                                "--seconds", "1", "--folder", folder],
                               stdin=subprocess.DEVNULL, stdout=out, stderr=stderr,
                               env=environment)
    RUNNING.append(process)
    out.close()
    return process


def paused_terminal(folder):
    # A terminal whose output the user stopped: XON/XOFF flow control on, as
    # a terminal has it, and Ctrl+S typed.
    master, slave = pty.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[0] |= termios.IXON
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    os.write(master, b"\x13")
    process = record(folder, slave)
    os.close(slave)
    log = None

    def ended():
        nonlocal log
        log = log_closed(process, folder)
        return log is not None

    wait_for(ended, "end of the run while the terminal was paused")
    if process.poll() is not None:
        fail("the program ended before the terminal went on: its output was lost")
    check_log(log)
    # Ctrl+Q: the terminal goes on, and what waited comes.
    os.write(master, b"\x11")
    shown = b""
    deadline = time.monotonic() + GUARD_S
    while time.monotonic() < deadline:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the program has ended and closed the terminal
            break
        if not chunk:
            break
        shown += chunk
    status = process.wait(timeout=GUARD_S)
    os.close(master)
    if status != 0:
        fail(f"status {status}, not 0")
    if not expected_lines(shown.decode("utf-8", "replace")):
        fail(f"not the run's lines: {shown!r}")
    return log


def unread_pipe(folder):
    # A pipe that nobody reads, full already: its reader is kept open and
    # never reads.
    fifo = os.path.join(folder, "pipe")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    filler = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    try:
        while True:
            os.write(filler, b"f" * 512)
    except BlockingIOError:
        pass
    os.close(filler)
    stderr = os.open(fifo, os.O_WRONLY)
    process = record(folder, stderr)
    os.close(stderr)
    log = None

    def ended():
        nonlocal log
        log = log_closed(process, folder)
        return log is not None

    wait_for(ended, "end of the run while nobody read its standard error")
    check_log(log)
    # Nobody will read: SIGTERM ends the wait for the output, not the run's
    # status (it was stopped as asked).
    process.send_signal(signal.SIGTERM)
    try:
        status = process.wait(timeout=GUARD_S)
    except subprocess.TimeoutExpired:
        process.kill()
        fail("SIGTERM did not end the wait for the output")
    os.close(reader)
    if status != 0:
        fail(f"status {status}, not 0")
    return log


with tempfile.TemporaryDirectory() as folder:
    log = {"paused-terminal": paused_terminal, "unread-pipe": unread_pipe}[CASE](folder)
    with open(os.path.join(folder, "out.txt")) as out:
        summary = out.read()
    if not summary.startswith(f"'{log}': "):
        fail(f"the log is not named on standard output: {summary!r}")
    print(f"{CASE}: the run ended on time, its log complete; {summary.strip()}")
