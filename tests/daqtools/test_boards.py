import os
import subprocess
import sys


def boards(simulated):
    """daqtools.boards() in a fresh interpreter on a simulated board's settings."""
    env = dict(os.environ, VOXTREL_SIM=simulated)
    result = subprocess.run([sys.executable, '-c', 'import daqtools; print(daqtools.boards())'],
                            capture_output=True, text=True, env=env, check=True)
    return eval(result.stdout)


def test_the_board_list_as_the_windows_show_it():
    assert boards('') == ['[0] Simulated DAQ board 0', '[1] Simulated DAQ board 1']
    assert boards('board1.name=Bench') == ['[0] Simulated DAQ board 0', '[1] Bench']
    # A name that cannot be read keeps its line.
    assert boards('fault=BRD_GetNameA@1:31') == ['[0] <Error 31 from BRD_GetName>',
                                                 '[1] Simulated DAQ board 1']
