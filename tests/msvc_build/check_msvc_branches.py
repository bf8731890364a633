#!/usr/bin/env python3
"""Finds GCC-only constructs in the code that Microsoft's compiler compiles.

clang-cl accepts most GNU extensions silently, so a clean clang-cl build does
not prove that MSVC accepts the code; clang's -Wgnu warnings catch some, this
check the rest that it can see. Each translation unit of the build's
compile_commands.json that belongs to the project is preprocessed as MSVC
would see it: the build's own command, with __clang__ undefined (so that
branches for clang, clang-cl included, drop out) and MSVC 19.34's version
(what Microsoft's STL asks of a compiler that is not clang). The lines of the
project's own files that survive (line markers of the preprocessed output,
with #define lines kept) are then searched, comments and string literals
left out, for tokens that MSVC does not know: __attribute__, GNU asm,
__builtin_ functions other than those MSVC has, and the like.

  check_msvc_branches.py --source DIR --build DIR [--exclude DIR]... [--jobs N]

Exit code 1 with one line per finding, 0 when there is none.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

# Tokens of GNU C and C++ that MSVC rejects or reads differently.
GCC_ONLY = re.compile(
    r"__attribute__|__asm__|\basm\s*(?:volatile\s*)?\(|\b__asm\s+volatile|__typeof__|\btypeof\s*\(|"
    r"__extension__|__int128|\b__thread\b|__restrict__|__label__|__PRETTY_FUNCTION__|__alignof__|"
    r"__inline__|__volatile__|__const__|#\s*include_next|#\s*warning|\b__builtin_\w+")
# The __builtin_ functions MSVC implements too.
MSVC_BUILTINS = {
    "__builtin_addressof", "__builtin_bit_cast", "__builtin_is_constant_evaluated", "__builtin_launder",
    "__builtin_offsetof", "__builtin_FILE", "__builtin_LINE", "__builtin_FUNCTION", "__builtin_COLUMN",
    "__builtin_source_location", "__builtin_assume_aligned",
}
MARKER = re.compile(r'^#(?:line)?\s+(\d+)\s+"((?:[^"\\]|\\.)*)"')


def preprocess_command(entry):
    command = entry.get("arguments") or shlex.split(entry["command"])
    result = []
    skip_next = False
    for argument in command:
        if skip_next:
            skip_next = False
            continue
        if argument in ("-o", "/Fo"):
            skip_next = True
            continue
        if re.match(r"^[/-](Fo|Fd|Fe|FS$|c$|Zs$)", argument) or argument == "--":
            continue
        if argument.startswith("-fms-compatibility-version="):
            argument = "-fms-compatibility-version=19.34"
        result.append(argument)
    file = entry["file"]
    if file in result:
        result.remove(file)
    return result + ["/E", "/clang:-dD", "-U__clang__", "-Wno-builtin-macro-redefined", "--", file]


def active_lines(entry, source):
    """{file: set(line numbers)} of the project's lines that survive."""
    run = subprocess.run(preprocess_command(entry), cwd=entry["directory"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, errors="replace")
    if run.returncode != 0:
        raise RuntimeError(f"{entry['file']}: preprocessing failed: {run.stderr.strip()[:2000]}")
    active = {}
    current, line = None, 0
    for text in run.stdout.splitlines():
        m = MARKER.match(text)
        if m:
            line = int(m.group(1))
            name = m.group(2).replace("\\\\", "\\")
            current = None
            if not name.startswith("<"):  # <built-in>, <command line>
                current = os.path.realpath(os.path.join(entry["directory"], name))
                if not current.startswith(source) or not os.path.isfile(current):
                    current = None
            continue
        if current is not None and text.strip():
            active.setdefault(current, set()).add(line)
        line += 1
    return active


def code_only(lines):
    """The lines with comments and string and character literals blanked."""
    text = "\n".join(lines)
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                         re.S)

    def blank(m):
        return re.sub(r"[^\n]", " ", m.group(0))

    return pattern.sub(blank, text).split("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--exclude", action="append", default=[])
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()
    source = os.path.realpath(args.source) + os.sep
    build = os.path.realpath(args.build) + os.sep
    excluded = [os.path.realpath(e) + os.sep for e in args.exclude] + [build]

    with open(os.path.join(args.build, "compile_commands.json")) as f:
        entries = json.load(f)
    ours = lambda path: path.startswith(source) and not any(path.startswith(e) for e in excluded)
    units = [e for e in entries if ours(os.path.realpath(os.path.join(e["directory"], e["file"])))]
    if not units:
        sys.exit("no translation unit of the project in compile_commands.json")

    active = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for result in pool.map(lambda e: active_lines(e, source), units):
            for path, lines in result.items():
                if ours(path):
                    active.setdefault(path, set()).update(lines)

    findings = []
    for path in sorted(active):
        with open(path, errors="replace") as f:
            lines = code_only(f.read().split("\n"))
        for number in sorted(active[path]):
            if number - 1 >= len(lines):
                continue
            for m in GCC_ONLY.finditer(lines[number - 1]):
                token = m.group(0)
                if token in MSVC_BUILTINS:
                    continue
                findings.append(f"{os.path.relpath(path, source)}:{number}: {token.strip()} "
                                "is not MSVC's, in code that MSVC compiles")
    print(f"{len(units)} translation units, {len(active)} files of the project, "
          f"{sum(len(v) for v in active.values())} lines MSVC compiles")
    if findings:
        print("\n".join(findings))
        return 1
    print("no GCC-only construct in them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
