"""mypy --strict passes on the package and the examples."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.skipif(shutil.which("mypy") is None, reason="mypy is not installed (apt-get install mypy)")
def test_mypy_strict_passes_on_the_package_and_examples(tmp_path: Path) -> None:
    out = subprocess.run(
        ["mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path),
         str(ROOT / "python/kelmapi"), str(ROOT / "examples/python")],
        capture_output=True, text=True, cwd=ROOT / "python")
    assert out.returncode == 0, out.stdout + out.stderr
