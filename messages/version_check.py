#!/usr/bin/env python3
"""Holds the version of messages/kelm.toml to the wire and to the files
that state it, run by CTest:

    version_check.py ROOT [--project VERSION] [--pc FILE...]

Fails, a line per problem, when
  - abi/layouts.txt differs from the last release's copy
    (abi/released/layouts.txt) in a way that the registry's version does
    not allow: a new layout or field needs a new minor version, a moved,
    resized, renamed or removed one a new major version; the line names the
    field and the version it needs;
  - the header's KELMAPI_VERSION_* macros, CMake's project() (VERSION), a
    built pkg-config file (FILE) is not the registry's version, or the
    newest entry of debian/changelog or the newest release of
    debian/libkelmapi1.symbols is newer than it (the changelog's is older
    until the release: dev/release.sh holds it to the version; the
    symbols' is the release that added the newest function).
Only Python's standard library is used (tomllib: Python 3.11 or later).
"""

import argparse
import os
import re
import sys
import tomllib

import wire_abi

REGISTRY = "messages/kelm.toml"
HEADER = "include/kelmapi.h"
CHANGELOG = "debian/changelog"
SYMBOLS = "debian/libkelmapi1.symbols"


def read(root, rel):
    with open(os.path.join(root, rel)) as f:
        return f.read()


def version_problems(root, version, project, pcs):
    problems = []
    header = read(root, HEADER)
    parts = [re.search(rf"^#define KELMAPI_VERSION_{p} +(\d+)$", header, re.M)
             for p in ("MAJOR", "MINOR", "PATCH")]
    string = re.search(r'^#define KELMAPI_VERSION_STRING +"([^"]*)"$', header, re.M)
    stated = ".".join(m.group(1) if m else "?" for m in parts)
    if stated != version or not string or string.group(1) != version:
        problems.append(f"{HEADER} states version {stated} "
                        f"({string.group(1) if string else 'no string'}), the registry {version}")
    if project is not None and project != version:
        problems.append(f"CMake's project() has version {project}, the registry {version}")
    for pc in pcs:
        with open(pc) as f:
            m = re.search(r"^Version: (.*)$", f.read(), re.M)
        if not m or m.group(1) != version:
            problems.append(f"{pc} has Version {m.group(1) if m else 'none'}, "
                            f"the registry {version}")
    # The changelog names a version when it is released (dev/release.sh
    # refuses a commit whose changelog does not start with it); until then
    # its newest entry is the last release, older than the registry's.
    m = re.match(r"\S+ \(([^)]*)\)", read(root, CHANGELOG))
    if not m or wire_abi.version_tuple(m.group(1)) > wire_abi.version_tuple(version):
        problems.append(f"{CHANGELOG}'s newest entry is {m.group(1) if m else 'none'}, "
                        f"newer than the registry's {version}")
    releases = re.findall(r"@KELMAPI_\S+ (\S+)$", read(root, SYMBOLS), re.M)
    newest = max(releases, key=wire_abi.version_tuple, default=None)
    if newest is None or wire_abi.version_tuple(newest) > wire_abi.version_tuple(version):
        problems.append(f"{SYMBOLS} names release {newest}, newer than the registry's {version}")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("root")
    ap.add_argument("--project", help="CMake's PROJECT_VERSION")
    ap.add_argument("--pc", nargs="*", default=[], help="built pkg-config files")
    args = ap.parse_args()
    with open(os.path.join(args.root, REGISTRY), "rb") as f:
        version = tomllib.load(f)["version"]
    problems = version_problems(args.root, version, args.project, args.pc)
    try:
        problems += [f"{wire_abi.PATH}: {p}" for p in
                     wire_abi.check(read(args.root, wire_abi.RELEASED),
                                    read(args.root, wire_abi.PATH))]
    except (OSError, ValueError) as e:
        problems.append(f"{wire_abi.RELEASED}: {e}")
    for p in problems:
        print(f"version_check: {p}", file=sys.stderr)
    if problems:
        return 1
    print(f"version {version}: the wire, the header, CMake, the packages and the symbols agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
