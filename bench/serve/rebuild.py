#!/usr/bin/env python3
"""Rebuilds inside `serve` on the generated projects, against a cold `bundle`.

    bench/serve/rebuild.py <build-dir> [N ...]       (default N: 100 500)

For each N, on a copy of bench/projects/n<N> (made beside it, so the
packages resolve from bench/node_modules):
  - cold: `quillmere-cli bundle` of the project, start to exit (median of
    BENCH_ROUNDS runs, default 5);
  - one-source save: append a line to one source's main.ts (another source
    each round) while `serve` runs, and time
      * from the watcher's report ("watcher: typescript files changed") to
        the build's "generated versioning file" line, and
      * from the save to the first answer of a versioning.json with the new
        build time;
  - qmconfig.ts save: the same for one source's configuration;
  - helper save: the same for src/shared/text.ts, which every source imports;
  - console `r`: a full rebuild inside serve, for comparison.
Log lines are timed as they arrive on the pipe (the log's own stamps have
whole seconds). Port 8080 must be free.
"""

import http.client
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))


class Serve:
    def __init__(self, program, cwd):
        self.lines = []  # (monotonic time, text)
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([program, "serve"], cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            now = time.monotonic()
            with self.cond:
                self.lines.append((now, raw.decode("utf-8", "replace").rstrip("\n")))
                self.cond.notify_all()

    def wait_for(self, needle, after_index, timeout=600):
        """Index and time of the first line holding needle at or after after_index."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(after_index, len(self.lines)):
                    if needle in self.lines[i][1]:
                        return i, self.lines[i][0]
                if not self.cond.wait(deadline - time.monotonic()):
                    raise SystemExit(f"rebuild.py: no '{needle}' in time")

    def count(self):
        with self.cond:
            return len(self.lines)

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def stop(self):
        self.send("s\n")
        self.proc.wait(600)


def build_time():
    try:
        conn = http.client.HTTPConnection("127.0.0.1", 8080, timeout=5)
        conn.request("GET", "/versioning.json")
        response = conn.getresponse()
        body = response.read()
        conn.close()
        if response.status != 200:
            return None
        match = re.search(rb'"buildTime":(\d+)', body)
        return int(match.group(1)) if match else None
    except OSError:
        return None


def timed_save(serve, path, text):
    """Appends text to path; returns (watcher->done, save->new versioning.json) in seconds."""
    before = build_time()
    start_index = serve.count()
    saved = time.monotonic()
    with open(path, "a") as f:
        f.write(text)
    watch_index, watched = serve.wait_for("watcher: typescript files changed", start_index)
    _, done = serve.wait_for("bundler: generated versioning file", watch_index)
    while True:
        current = build_time()
        if current is not None and current != before:
            answered = time.monotonic()
            break
        time.sleep(0.005)
    return done - watched, answered - saved


def median(values):
    return statistics.median(values) if values else float("nan")


def working_copy(n):
    """A fresh copy of bench/projects/n<N> beside it, for serve to edit; its path."""
    source_project = os.path.join(ROOT, "bench", "projects", f"n{n}")
    work = os.path.join(ROOT, "bench", "projects", f"serve-n{n}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copytree(os.path.join(source_project, "src"), os.path.join(work, "src"))
    shutil.copy(os.path.join(source_project, "package.json"), work)
    return work


def start_serve(program, work):
    """`serve` on work, its first build done and its clock moved on; it and the sources."""
    serve = Serve(program, work)
    serve.wait_for("serve: r = restart; s = stop;", 0)
    sources = sorted(d for d in os.listdir(os.path.join(work, "src")) if d != "shared")
    # Lets the first build's files settle, so the first save is no coarse-clock case.
    time.sleep(1.5)
    return serve, sources


def bench(program, n):
    work = working_copy(n)
    cold = []
    for _ in range(ROUNDS + 1):
        start = time.monotonic()
        subprocess.run([program, "bundle", "--cwd", work], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        cold.append(time.monotonic() - start)
        os.sync()
    cold = cold[1:]  # the first one warms the page cache

    serve, sources = start_serve(program, work)
    one_build, one_answer = [], []
    for r in range(ROUNDS):
        main = os.path.join(work, "src", sources[(r * 37) % len(sources)], "main.ts")
        b, a = timed_save(serve, main, f"\nexport const benchEdit{r} = {r};\n")
        one_build.append(b)
        one_answer.append(a)
        time.sleep(1.5)
    config_build = []
    for r in range(ROUNDS):
        config = os.path.join(work, "src", sources[(r * 41 + 7) % len(sources)], "qmconfig.ts")
        b, _ = timed_save(serve, config, f"\nexport const benchConfig{r} = {r};\n")
        config_build.append(b)
        time.sleep(1.5)
    helper_build, helper_answer = [], []
    for r in range(max(2, ROUNDS // 2)):
        b, a = timed_save(serve, os.path.join(work, "src", "shared", "text.ts"),
                          f"\nexport const benchHelper{r} = {r};\n")
        helper_build.append(b)
        helper_answer.append(a)
        time.sleep(1.5)
    full = []
    for r in range(max(2, ROUNDS // 2)):
        index = serve.count()
        start = time.monotonic()
        serve.send("r\n")
        _, done = serve.wait_for("bundler: generated versioning file", index)
        full.append(done - start)
        time.sleep(1.5)
    serve.stop()
    shutil.rmtree(work, ignore_errors=True)
    return {
        "cold": median(cold), "one_build": median(one_build), "one_answer": median(one_answer),
        "config_build": median(config_build),
        "helper_build": median(helper_build), "helper_answer": median(helper_answer),
        "full": median(full),
        "spread": (min(one_build), max(one_build)),
    }


def main():
    build_dir = os.path.abspath(sys.argv[1])
    sizes = [int(n) for n in sys.argv[2:]] or [100, 500]
    program = os.path.join(build_dir, "bin", "quillmere-cli")
    print(f"load average before the run: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print()
    print("| N | cold bundle | one-source save: watcher → done | ÷ cold | save → new versioning.json "
          "| qmconfig.ts save: watcher → done | ÷ cold "
          "| helper save: watcher → done | ÷ cold | save → answer | console r (full) | ÷ cold |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n in sizes:
        m = bench(program, n)
        print(f"| {n} | {m['cold']:.3f} s | {m['one_build']:.3f} s "
              f"({m['spread'][0]:.3f} – {m['spread'][1]:.3f}) | {m['one_build'] / m['cold']:.3f} "
              f"| {m['one_answer']:.3f} s | {m['config_build']:.3f} s | "
              f"{m['config_build'] / m['cold']:.3f} | {m['helper_build']:.3f} s | "
              f"{m['helper_build'] / m['cold']:.2f} | {m['helper_answer']:.3f} s | {m['full']:.3f} s "
              f"| {m['full'] / m['cold']:.2f} |",
              flush=True)
    print()
    print(f"load average after the run: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print(f"medians of {ROUNDS} rounds (cold, one-source) and {max(2, ROUNDS // 2)} (helper, r)")


if __name__ == "__main__":
    main()
