#!/usr/bin/env python3
"""Prints the large-project table from harness.py's results (ours alone).

    bench/large.py <results.json>
"""

import json
import sys


def main():
    results = [r for r in json.load(open(sys.argv[1])) if r["name"] == "ours"]
    by_n = {r["n"]: r for r in results}
    print("| N | median | min – max | per source | peak RSS (process) | peak RSS (esbuild) |")
    print("|---:|---:|---:|---:|---:|---:|")
    for r in results:
        print(f"| {r['n']} | {r['median']:.2f} s | {r['min']:.2f} – {r['max']:.2f} s "
              f"({len(r['seconds'])} runs) | {1000 * r['median'] / r['n']:.1f} ms "
              f"| {r['mainPeakKiB'] / 1024:.0f} MiB | {r['bundlerPeakKiB'] / 1024:.0f} MiB |")
    if 10000 in by_n:
        print()
        peak = by_n[10000]["bundlerPeakKiB"] / 1024
        print(f"- N = 10,000 completes; esbuild peak {peak:.0f} MiB (goal < 1536 MiB: "
              f"{'met' if peak < 1536 else 'NOT met'})")
        if 1000 in by_n:
            ratio = by_n[10000]["median"] / by_n[1000]["median"]
            print(f"- time(10,000) ÷ time(1,000) = {ratio:.2f} (goal ≤ 11: "
                  f"{'met' if ratio <= 11 else 'NOT met'})")


if __name__ == "__main__":
    main()
