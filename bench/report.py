#!/usr/bin/env python3
"""Turns the harness's results into the Markdown table of bench/RESULTS.md.

    bench/report.py <results.json> <machine.txt>

Prints the report: the machine, one table row per project size and
implementation, and the goals checked against the medians.
"""

import json
import sys
import time

LABELS = {
    "ours": "quillmere-cli bundle",
    "floor": "floor (the two bundler runs alone)",
    "node": "reference: Node.js script (esbuild API + node:vm)",
    "cli": "reference: shell script (esbuild CLI + node -e)",
}


def mib(kib):
    return f"{kib / 1024:.0f} MiB" if kib else "–"


def main():
    with open(sys.argv[1]) as f:
        results = json.load(f)
    with open(sys.argv[2]) as f:
        machine = f.read().strip()
    by = {(r["n"], r["name"]): r for r in results}
    sizes = sorted({r["n"] for r in results})
    names = [name for name in LABELS if any((n, name) in by for n in sizes)]

    out = []
    out.append(f"Run of {time.strftime('%Y-%m-%d %H:%M %Z')}.")
    out.append("")
    out.append("Machine:")
    out.append("")
    out.extend(f"    {line}" for line in machine.splitlines())
    out.append("")
    out.append(
        "| N | implementation | median | min – max | ours ÷ it | per source | peak RSS (process) | peak RSS (esbuild) |"
    )
    out.append("|---:|---|---:|---:|---:|---:|---:|---:|")
    for n in sizes:
        ours = by.get((n, "ours"))
        for name in names:
            r = by.get((n, name))
            if not r:
                continue
            ratio = "" if name == "ours" or not ours else f"{ours['median'] / r['median']:.2f}"
            runs = len(r["seconds"])
            out.append(
                f"| {n} | {LABELS[name]} | {r['median']:.3f} s | {r['min']:.3f} – {r['max']:.3f} s ({runs} runs) "
                f"| {ratio} | {r['median'] / n * 1000:.1f} ms | {mib(r['mainPeakKiB'])} | {mib(r['bundlerPeakKiB'])} |"
            )
    out.append("")
    out.append(
        "\"ours ÷ it\" is our median divided by that implementation's: below 1 is faster than it. "
        "Peak RSS (process) is the program's own peak; the shell script's figure is its largest "
        "child's (the esbuild command line or node), which it waits for itself. Peak RSS (esbuild) "
        "is the bundler service that the program started and left behind."
    )
    out.append("")

    def ratio(n, other):
        a, b = by.get((n, "ours")), by.get((n, other))
        return a["median"] / b["median"] if a and b else None

    goals = []
    for n in sizes:
        r = ratio(n, "node")
        if r is not None:
            limit = 0.7 if n == min(sizes) else 1.0
            goals.append((f"N={n}: ours ÷ Node.js reference ≤ {limit}", r, r <= limit))
        r = ratio(n, "cli")
        if r is not None:
            goals.append((f"N={n}: ours ÷ shell reference ≤ 0.5", r, r <= 0.5))
        r = ratio(n, "floor")
        if r is not None and n >= 100:
            goals.append((f"N={n}: ours ÷ floor ≤ 1.25", r, r <= 1.25))
    if (100, "ours") in by and (500, "ours") in by:
        r = by[(500, "ours")]["median"] / by[(100, "ours")]["median"]
        goals.append(("ours, N=500 ÷ N=100 ≤ 5.5 (linear growth)", r, r <= 5.5))
    if (500, "ours") in by:
        peak = by[(500, "ours")]["mainPeakKiB"] / 1024
        goals.append(("ours, peak RSS at N=500 < 100 MiB", peak, peak < 100))
    if goals:
        out.append("| goal | measured | met |")
        out.append("|---|---:|:---:|")
        for text, value, met in goals:
            out.append(f"| {text} | {value:.2f} | {'yes' if met else 'NO'} |")
    print("\n".join(out))


if __name__ == "__main__":
    main()
