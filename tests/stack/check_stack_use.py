#!/usr/bin/env python3
"""Adds up the stack each entry point of the plug-in can take, from the call
graph and frame sizes GCC writes with -fcallgraph-info=su (one .ci file per
object), and fails when one takes more than the limit.

    check_stack_use.py --limit BYTES OBJECT...

An entry point is a function that code outside the plug-in may call: every
virtual function (the host's and the cloud library's calls come through the
contract's interfaces), the std::function bodies the utility library's task
pumper runs, thread bodies and the library's exported entry. Calls into other
libraries (libyuv, the utility library, the C and C++ runtimes) and into the
host's and the cloud's objects are not counted: the limit leaves them the
rest of a thread's stack. An indirect call inside the plug-in counts the
deepest of the plug-in's own functions it can reach, as listed in DISPATCH.
"""
import argparse
import os
import re
import sys

# Indirect calls that stay inside the plug-in: (caller, callee) patterns on
# the functions' names.
DISPATCH = [
    # The scaler asks its strip source for rows: the camera paths' and the
    # pulled path's sources.
    (re.compile(r"\bScaleStrips\b"), re.compile(r"Strips::Load\(int, int, Service::NV12Strip\*\)")),
]

ROOT = re.compile(r"^virtual |\b_M_invoke\(|\b_M_run\(\)|\bGetLiveService\(")

NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')


class Function:
    def __init__(self, title, name, where, size, kind):
        self.title = title
        self.name = name
        self.where = where
        self.size = size
        self.kind = kind  # static, dynamic,bounded or dynamic
        self.callees = set()


def plain(title):
    return title.rsplit(":", 1)[-1]


def read_graph(ci_files):
    functions = {}
    by_symbol = {}
    edges = []
    for path in ci_files:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                node = NODE.match(line)
                if node:
                    title, label = node.groups()
                    parts = label.split("\\n")
                    if len(parts) < 3:
                        continue  # the placeholder of indirect calls
                    size = re.match(r"(\d+) bytes \(([^)]*)\)", parts[2])
                    if not size:
                        continue
                    function = Function(title, parts[0], parts[1], int(size.group(1)), size.group(2))
                    known = functions.get(title)
                    if known is None or known.size < function.size:
                        functions[title] = function
                    by_symbol.setdefault(plain(title), []).append(title)
                    continue
                edge = EDGE.match(line)
                if edge:
                    edges.append(edge.groups())
    for source, target in edges:
        caller = functions.get(source)
        if caller is None:
            continue
        if target == "__indirect_call":
            for caller_pattern, callee_pattern in DISPATCH:
                if caller_pattern.search(caller.name):
                    caller.callees.update(t for t, f in functions.items() if callee_pattern.search(f.name))
            continue
        if target in functions:
            caller.callees.add(target)
        else:
            # Defined in another object: by its symbol.
            for title in by_symbol.get(plain(target), []):
                caller.callees.add(title)
    return functions


def worst_paths(functions):
    """The deepest chain from each function: (bytes, [titles])."""
    memo = {}
    problems = []

    def visit(title, on_stack):
        if title in memo:
            return memo[title]
        function = functions[title]
        if function.kind == "dynamic":
            problems.append(f"{function.name} ({function.where}): stack use not bounded")
        on_stack.add(title)
        best = (0, [])
        for callee in function.callees:
            if callee in on_stack:
                problems.append(f"{function.name} ({function.where}) calls itself back through {functions[callee].name}")
                continue
            below = visit(callee, on_stack)
            if below[0] > best[0]:
                best = below
        on_stack.discard(title)
        memo[title] = (function.size + best[0], [title] + best[1])
        return memo[title]

    sys.setrecursionlimit(100000)
    for title in functions:
        visit(title, set())
    return memo, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--limit", type=int, required=True)
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()

    ci_files = []
    for obj in args.objects:
        ci = os.path.splitext(obj)[0] + ".ci"
        if not os.path.exists(ci):
            print(f"FAILED: no call graph for {obj} (expected {ci}; built with -fcallgraph-info=su?)")
            return 1
        ci_files.append(ci)
    functions = read_graph(ci_files)
    memo, problems = worst_paths(functions)
    roots = sorted((t for t, f in functions.items() if ROOT.search(f.name)), key=lambda t: -memo[t][0])
    if not roots:
        print("FAILED: no entry point found in the call graph")
        return 1
    over = [t for t in roots if memo[t][0] > args.limit]
    print(f"{len(roots)} entry points in {len(ci_files)} objects; limit {args.limit} bytes.")
    for title in roots[:12] + [t for t in over if t not in roots[:12]]:
        total, chain = memo[title]
        print(f"{total:7d} bytes  {functions[title].name}")
        for step in chain[1:]:
            print(f"           {functions[step].size:7d}  {functions[step].name}")
    for problem in sorted(set(problems)):
        print("PROBLEM:", problem)
    if over:
        print(f"FAILED: {len(over)} entry point(s) can take more than {args.limit} bytes of their caller's stack")
        return 1
    if problems:
        print("FAILED: the stack use of some entry point is not bounded")
        return 1
    print(f"every entry point takes at most {memo[roots[0]][0]} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
