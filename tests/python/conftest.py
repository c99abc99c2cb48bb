# Shared fixtures of the Python package's tests: the example song and the
# engine's own programs, whose results the package's must equal. CTest
# passes their places in the environment (tests/python/CMakeLists.txt).
import os
import subprocess

import pytest


def _env(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set: run these tests through ctest" % name)
    return value


@pytest.fixture
def example_song():
    return _env("RAVLO_TEST_SONG")


@pytest.fixture
def tool():
    """Runs one of the engine's programs and returns what it wrote on standard output."""
    folder = _env("RAVLO_TEST_TOOLS")

    def run(name, *args):
        return subprocess.run([os.path.join(folder, name), *args], check=True, stdout=subprocess.PIPE).stdout

    return run
