import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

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


def build_library(tmp_path_factory, source):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip(f"no C compiler (cc or gcc) to build {source.name} with")
    library = tmp_path_factory.mktemp(source.stem) / f"lib{source.stem}.so"
    built = subprocess.run(
        [compiler, "-shared", "-fPIC", "-O2", "-Wall", "-o", str(library), str(source)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert built.returncode == 0, built.stderr
    return library


@pytest.fixture(scope="session")
def failing_malloc(tmp_path_factory):
    """The LD_PRELOAD allocator of failing_malloc.c, built for the session."""
    return build_library(tmp_path_factory, Path(__file__).with_name("failing_malloc.c"))


@pytest.fixture(scope="session")
def tls_image(tmp_path_factory):
    """An image with thread-local data that glibc allocates for each thread."""
    return build_library(tmp_path_factory, Path(__file__).parents[1] / "fixtures" / "tls_image.c")
