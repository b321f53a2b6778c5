"""The pytest plugin of kelmapi (entry point pytest11 "kelmapi"): the
fixtures kelm_server, a started server stand-in, and kelm_endpoint, an
endpoint of the messaging stand-in; both are freed after the test."""

from __future__ import annotations

from collections.abc import Iterator
from typing import TYPE_CHECKING

import pytest

if TYPE_CHECKING:
    from .stub import Endpoint, Server


@pytest.fixture
def kelm_server() -> Iterator[Server]:
    """The kelm server stand-in, stopped after the test."""
    from . import stub

    with stub.Server() as server:
        yield server


@pytest.fixture
def kelm_endpoint() -> Iterator[Endpoint]:
    """An endpoint of the messaging stand-in, closed after the test."""
    from . import stub

    with stub.Endpoint() as ep:
        yield ep
