"""What the library answers without the server: the reserved tags' status,
the debug log, the no-op entry points."""

from __future__ import annotations

import glob
import os

import pytest

import kelmapi
from kelmapi import stub


@pytest.mark.parametrize("result,role,statuses", [
    (0, 0, (0, 0)), (0, 1, (0, 1)), (0, 2, (1, 0)), (0, 3, (0, 1)), (0, 9, (1, 1)),
    (-1, 2, (0, 0)),  # a failed role query answers as role 0
])
def test_reserved_tag_status_by_role(result: int, role: int, statuses: tuple[int, int]) -> None:
    stub.set_local_role(result, role)
    try:
        got = kelmapi.query_kesto_rsvd_ftag_status()
    finally:
        stub.set_local_role(0, 0)
    assert got == kelmapi.RsvdFtagStatus(2, (kelmapi.RsvdFtagEntry(statuses[0], 1020),
                                             kelmapi.RsvdFtagEntry(statuses[1], 1019)))


def test_debug_print_writes_this_process_log() -> None:
    kelmapi.debug_print("python %d%% line\n")
    logs = glob.glob(f"/tmp/libkelm.log.*.{os.getpid()}")
    assert len(logs) == 1
    with open(logs[0]) as f:
        text = f.read()
    assert text.startswith("KELM debug file ")
    # The text is written as it is, not taken as a format.
    assert text.endswith(" python %d%% line\n")


def test_the_entry_points_that_do_no_work() -> None:
    assert kelmapi.database_update_send() == kelmapi.CalledDatabaseUpdateSend(0)
    assert kelmapi.port_bringup_request() == kelmapi.CalledPortBringupRequest(0, 1)


def test_without_the_stand_ins_the_package_says_what_to_install(tmp_path: object) -> None:
    import subprocess
    import sys

    code = ("import kelmapi\n"
            "try:\n    import kelmapi.stub\nexcept ImportError as e:\n    print(e)\n"
            "try:\n    kelmapi.get_swid_database(None)\nexcept OSError as e:\n    print(e)\n")
    env = {**os.environ, "KELMAPI_STUBDIR": str(tmp_path)}
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         check=True)
    lines = out.stdout.splitlines()
    assert len(lines) == 2 and all("install kelmapi-platform-stubs" in line for line in lines)
