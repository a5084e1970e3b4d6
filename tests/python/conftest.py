import subprocess
import sys
import textwrap

import pytest

from tarvolin import Schema


@pytest.fixture
def movies():
    """A small schema: two labels, one without properties, two types."""
    return Schema(
        {"Person": ["name", "age"], "City": []},
        {
            "WORKS_FOR": ("Person", "Company", ["since", "role"]),
            "LIVES_IN": ("Person", "City", []),
        },
    )


@pytest.fixture
def run_python():
    """Runs a script in a fresh interpreter and returns the finished process."""

    def run(code, env=None, cwd=None):
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            timeout=120,
            env=env,
            cwd=cwd,
        )

    return run
