"""The first test of docs/python.md passes as it stands there."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from importlib.metadata import entry_points
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def test_the_first_test_of_the_docs_passes(tmp_path: Path) -> None:
    text = (ROOT / "docs/python.md").read_text()
    first = re.search(r"## A first test\n\n```python\n(.*?)```", text, re.S)
    assert first is not None
    (tmp_path / "test_first.py").write_text(first.group(1))
    # Installed, the entry point brings the plugin; from the tree it is named.
    installed = not os.environ.get("PYTEST_DISABLE_PLUGIN_AUTOLOAD") and any(
        ep.name == "kelmapi" for ep in entry_points(group="pytest11"))
    plugin = [] if installed else ["-p", "kelmapi.pytest_plugin"]
    out = subprocess.run([sys.executable, "-m", "pytest", "-q", *plugin, "-p", "no:cacheprovider",
                          str(tmp_path)], capture_output=True, text=True, cwd=tmp_path)
    assert out.returncode == 0 and re.search(r"^1 passed", out.stdout, re.M), out.stdout + out.stderr
