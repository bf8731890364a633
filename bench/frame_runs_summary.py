#!/usr/bin/env python3
"""Summary of repeated runs of veldra_frame_bench, one or more builds side by side.

    bench/frame_runs_summary.py LABEL RUN.txt [RUN.txt ...] [-- LABEL RUN.txt ...]

Each group is one build and mode (a label, then its runs' output). For every
camera and pulled case it prints the median over the group's runs of the
ratio to the traffic limit, the spread between the runs ((max - min) /
median) and the floor (the conversion rows alone plus the scale alone, each
the median of the runs; for a pulled case the staging copy plus the
destination write) and the destination's write alone. Then, per group, the
cases within the run's target (1.5, or 2.0 with --ssse3) by that median, in
every run and in none, and the cases above it whose floor, or whose
destination write alone, is above it too.
"""
import re
import statistics
import sys

CASE = re.compile(r"^(\w+ \d+×\d+|pull I420 \d+×\d+)$")


def number(cell):
    try:
        return float(cell)
    except ValueError:
        return None


def read_run(path):
    lines = open(path, encoding="utf-8").read().splitlines()
    target = 2.0 if "(capped)" in lines[0] else 1.5
    cases = {}
    for line in lines:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 4 or not CASE.match(cells[0]) or number(cells[1]) is None:
            continue
        if cells[0].startswith("pull"):  # ratio, floor, ÷ whole copy, spread
            cases[cells[0]] = (number(cells[1]), number(cells[2]), None)
        else:  # ratio, ÷ libyuv, swscale, rows floor, scale alone, [write alone,] spread
            rows_floor = number(cells[4]) or 0.0
            scale = number(cells[5]) or 0.0
            write = number(cells[6]) if len(cells) >= 8 else None
            cases[cells[0]] = (number(cells[1]), rows_floor + scale, write)
    return target, cases


def groups(argv):
    group = []
    for arg in argv + ["--"]:
        if arg == "--":
            if group:
                yield group[0], [read_run(p) for p in group[1:]]
            group = []
        else:
            group.append(arg)


def main(argv):
    summary = []
    table = {}
    labels = []
    for label, runs in groups(argv):
        labels.append(label)
        target = runs[0][0]
        counts = {"cases": 0, "within": 0, "every": 0, "none": 0, "floor_above": 0, "write_above": 0}
        for name in runs[0][1]:
            ratios = [r[1][name][0] for r in runs if name in r[1]]
            floor = statistics.median(r[1][name][1] for r in runs if name in r[1])
            writes = [r[1][name][2] for r in runs if name in r[1] and r[1][name][2] is not None]
            write = statistics.median(writes) if writes else None
            median = statistics.median(ratios)
            spread = (max(ratios) - min(ratios)) / median if median else 0.0
            table.setdefault(name, {})[label] = (median, spread, floor, write)
            if name.startswith("pull"):
                continue
            counts["cases"] += 1
            counts["within"] += median <= target
            counts["every"] += all(x <= target for x in ratios)
            counts["none"] += all(x > target for x in ratios)
            counts["floor_above"] += median > target and floor > target
            counts["write_above"] += median > target and write is not None and write > target
        summary.append((label, target, len(runs), counts))
    header = "| case |" + "".join(f" {l}: ÷ traffic limit (spread) | floor | write alone |" for l in labels)
    print(header)
    print("|---|" + "---:|---:|---:|" * len(labels))
    for name, by_label in table.items():
        cells = []
        for label in labels:
            if label in by_label:
                median, spread, floor, write = by_label[label]
                write_cell = f"{write:.2f}" if write is not None else "—"
                cells.append(f" {median:.2f} ({spread:.2f}) | {floor:.2f} | {write_cell} |")
            else:
                cells.append(" — | — | — |")
        print(f"| {name} |" + "".join(cells))
    print()
    for label, target, runs, c in summary:
        print(f"- {label}: within {target} × by the median of {runs} runs: {c['within']} of {c['cases']} camera cases "
              f"(within in every run: {c['every']}, in none: {c['none']}); of the {c['cases'] - c['within']} above, "
              f"{c['floor_above']} have a floor above {target} × too, {c['write_above']} the destination write alone.")


if __name__ == "__main__":
    main(sys.argv[1:])
