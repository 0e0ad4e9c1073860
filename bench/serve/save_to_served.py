#!/usr/bin/env python3
"""Save to served: how long after a save the server hands out the new script.

    bench/serve/save_to_served.py <build-dir> [N ...]      (default N: 10 100 500)

For each N, `serve` runs on a copy of bench/projects/n<N> (see rebuild.py);
BENCH_SAVES times (default 10), a line is appended to one source's main.ts
(another source each time) and the source's index.js is fetched from the
server over and over until it holds the new line. Printed per N, as medians
with their spread:
  - save -> served: from the write to the first answer holding the line;
  - save -> report: from the write to the log's "watcher: typescript files
    changed", the part that waiting for the watcher takes.
Port 8080 must be free: run it in a network namespace of its own when other
programs may use the port.
"""

import http.client
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rebuild import start_serve, working_copy  # noqa: E402

SAVES = int(os.environ.get("BENCH_SAVES", "10"))
GOALS_MS = {10: 50, 100: 100, 500: 200}


def fetch(path):
    """The body the server answers for path, or None."""
    try:
        conn = http.client.HTTPConnection("127.0.0.1", 8080, timeout=5)
        conn.request("GET", path)
        response = conn.getresponse()
        body = response.read()
        conn.close()
        return body if response.status == 200 else None
    except OSError:
        return None


def bench(program, n):
    work = working_copy(n)
    serve, sources = start_serve(program, work)
    served, reported = [], []
    for r in range(SAVES):
        source = sources[(r * 37) % len(sources)]
        marker = f"benchSave{r}".encode()
        index = serve.count()
        start = time.monotonic()
        with open(os.path.join(work, "src", source, "main.ts"), "a") as f:
            f.write(f"\nexport const benchSave{r} = {r};\n")
        while True:
            body = fetch(f"/{source}/index.js")
            if body is not None and marker in body:
                served.append(time.monotonic() - start)
                break
            # Leaves the build the machine's cores; costs the figure 2 ms at most.
            time.sleep(0.002)
        _, seen = serve.wait_for("watcher: typescript files changed", index)
        reported.append(seen - start)
        # The previous repository is removed beside the next build (seconds
        # at N = 500); each save is timed on a disk that removal leaves alone.
        serve.wait_for("bundler: generated versioning file", index)
        while os.path.exists(os.path.join(work, ".bundles.build.retired")):
            time.sleep(0.05)
        time.sleep(0.5)
    serve.stop()
    shutil.rmtree(work, ignore_errors=True)
    return served, reported


def ms(seconds):
    return f"{seconds * 1000:.0f}"


def main():
    build_dir = os.path.abspath(sys.argv[1])
    sizes = [int(n) for n in sys.argv[2:]] or [10, 100, 500]
    program = os.path.join(build_dir, "bin", "quillmere-cli")
    print(f"load average before the run: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print()
    print("| N | save → served (median) | min – max | save → report (median) | min – max | goal |")
    print("|---:|---:|---:|---:|---:|---:|")
    for n in sizes:
        served, reported = bench(program, n)
        goal = f"≤ {GOALS_MS[n]} ms" if n in GOALS_MS else "–"
        print(f"| {n} | {ms(statistics.median(served))} ms | {ms(min(served))} – {ms(max(served))} ms "
              f"| {ms(statistics.median(reported))} ms | {ms(min(reported))} – {ms(max(reported))} ms "
              f"| {goal} |", flush=True)
    print()
    print(f"load average after the run: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print(f"medians of {SAVES} saves per N")


if __name__ == "__main__":
    main()
