import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
# The simulated board's pattern source, which the runs' logs are checked
# against; read once, when the board library is first used.
os.environ['VOXTREL_SIM'] = 'ch=pattern'


@pytest.fixture
def cli():
    """Runs the companion (scrivane-cli) of the build tree."""
    program = os.environ.get('DAQ_CLI')
    if not program:
        pytest.skip('DAQ_CLI does not name scrivane-cli')

    def run(*arguments, env=None, check=True):
        environment = dict(os.environ)
        environment.update(env or {})
        result = subprocess.run([program, *map(str, arguments)], capture_output=True, text=True,
                                env=environment, timeout=120)
        if check and result.returncode != 0:
            raise AssertionError(f'scrivane-cli {arguments}: {result.returncode}\n{result.stderr}')
        return result
    return run
