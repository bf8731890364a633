#!/usr/bin/env python3
"""Compiles the boundary headers with clang-cl for i686-pc-windows-msvc and
checks the MSVC virtual table of every contract interface.

    check_msvc_abi.py --clang-cl CLANG_CL --headers DIR --std-stand-ins DIR
                      --slots contract_slots.txt --work DIR

The record headers' layout static_asserts hold under the MSVC ABI if the
probe compiles. From clang's vtable layout dump, every slot listed in the
slots file must hold its operation, and every table exactly one destructor.
Exit 0: all hold; 1: a check failed; 77: clang-cl is missing (skipped).
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys

HEADERS = ["host_types.h", "video_frame_types.h", "veldra_types.h", "rate_calc_types.h",
           "host_interfaces.h", "service_interfaces.h", "veldra_interfaces.h"]


def read_slots(path):
    expected = collections.OrderedDict()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) != 3 or not fields[1].isdigit():
                sys.exit(f"{path}:{number}: expected '<class> <slot> <operation>', got {line!r}")
            expected.setdefault(fields[0], {})[int(fields[1])] = fields[2]
    return expected


def write_probe(path, classes):
    # A class's table is laid out (and dumped) when an object of a class
    # derived from it is constructed.
    lines = [f'#include "{h}"' for h in HEADERS]
    lines += ["", "template <typename T>", "struct VeldraTableProbe : T { VeldraTableProbe(); };",
              "template <typename T>", "VeldraTableProbe<T>::VeldraTableProbe() {}"]
    lines += [f"template struct VeldraTableProbe<{c}>;" for c in classes]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


HEADER = re.compile(r"^VFTable for (.*) \(\d+ entr(?:y|ies)\)\.$")
ENTRY = re.compile(r"^\s*(\d+) \| (.*)$")
METHOD = re.compile(r"([A-Za-z_][\w:]*)::(~?[A-Za-z_]\w*)\(")


def parse_tables(dump):
    """{class: {index: (operation, is_destructor)}} for each class's own table."""
    tables = {}
    current = None
    for line in dump.splitlines():
        header = HEADER.match(line)
        if header:
            names = re.findall(r"'([^']+)'", header.group(1))
            owner = names[-1] if names else None
            current = None if owner is None or owner.startswith("VeldraTableProbe") else tables.setdefault(owner, {})
            continue
        if current is None:
            continue
        entry = ENTRY.match(line)
        if not entry:
            current = None
            continue
        index, text = int(entry.group(1)), entry.group(2)
        if text.endswith(" RTTI"):
            continue  # the complete object locator, before slot 0
        method = METHOD.search(text)
        name = method.group(2) if method else text
        current[index - 1] = (name, name.startswith("~"))
    return tables


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang-cl", required=True)
    parser.add_argument("--headers", required=True)
    parser.add_argument("--std-stand-ins", required=True)
    parser.add_argument("--slots", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    clang_cl = shutil.which(args.clang_cl)
    if clang_cl is None:
        print(f"SKIPPED: {args.clang_cl} not found (Debian package clang-tools-14; bash scripts/setup installs it)")
        return 77

    expected = read_slots(args.slots)
    os.makedirs(args.work, exist_ok=True)
    probe = os.path.join(args.work, "msvc_abi_probe.cpp")
    write_probe(probe, expected.keys())
    command = [clang_cl, "--target=i686-pc-windows-msvc", "/c", "/GS-", "/Zl", "/std:c++20", "/X",
               "/W4", "/WX", f"/I{args.std_stand_ins}", f"/I{args.headers}",
               "-Xclang", "-fdump-vtable-layouts", "/Fo" + os.path.join(args.work, "msvc_abi_probe.obj"),
               "--", probe]  # after "--": a path like /work/... is no option
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        print(" ".join(command))
        print(result.stdout + result.stderr)
        print("FAILED: the boundary headers do not compile under the MSVC ABI (a layout check failed?)")
        return 1

    tables = parse_tables(result.stdout)
    failures = []
    for cls, slots in expected.items():
        table = tables.get(cls)
        if table is None:
            failures.append(f"{cls}: no virtual table in the dump")
            continue
        destructors = [i for i, (_, d) in table.items() if d]
        if destructors != [0]:
            failures.append(f"{cls}: destructor slots {destructors}, expected exactly [0]")
        for slot, operation in sorted(slots.items()):
            got = table.get(slot, ("(none)", False))
            ok = got[1] if operation == "~" else got[0] == operation
            if not ok:
                failures.append(f"{cls}: slot {slot} holds {got[0]}, expected {operation}")
    checked = sum(len(s) for s in expected.values())
    if failures:
        print("\n".join(failures))
        print(f"FAILED: {len(failures)} of {checked} slot checks")
        return 1
    print(f"MSVC ABI (i686-pc-windows-msvc): record layouts hold; {checked} slots in {len(expected)} tables as the contract gives them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
