#!/usr/bin/env python3
"""Prints every refused message of a kelm capture: its number, direction,
opcode, the parser that refused it, and why.

    refused_messages.py CAPTURE.pcapng
"""

from __future__ import annotations

import sys

from kelmapi import capture


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    refused = 0
    for number, packet in enumerate(capture.read(argv[1]), start=1):
        if packet.refused is not None:
            refused += 1
            way = "received" if packet.direction == 1 else "sent"
            print(f"{number}: {way} opcode 0x{packet.opcode:05X}: {packet.refused}")
    print(f"{refused} refused")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
