#!/usr/bin/env python3
"""Runaway configuration scripts against the program's real bounds: for each,
the wall time of `bundle` on a project of that one source, the time its
metadata took (the program's own "generated info" line), the line it
printed, and the peak resident memory of the program's processes (the
program and its configuration worker; the bundler is left out).

    bench/bounds.py <program> [--load]

--load runs two busy loops beside it, one per core of a 2-core machine, for
the "under load" figures. Projects are made in bench/out/bounds. Memory is
sampled every 2 ms as the sum over the processes, and also taken from each
process's own peak (ru_maxrss, the harness becomes their subreaper): the
larger of the sampled sum and the sum of the peaks is reported, an upper
bound.
"""

import ctypes
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import comm_of  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CASES = [
    ("HugeArrayLiteral",
     "const a = eval('[' + '1,'.repeat(3e7) + ']');\nexport default { n: a.length };\n"),
    ("HugeFunctionBody",
     "const f = new Function('let x = 0;' + 'x++;'.repeat(5e7) + 'return x;');\n"
     "export default { n: f() };\n"),
    ("ProxyWithTenMillionKeys",
     "const keys: string[] = [];\nfor (let i = 0; i < 1e7; i++) keys.push('k' + i);\n"
     "const p = new Proxy({}, {\n  ownKeys: () => keys,\n"
     "  getOwnPropertyDescriptor: () => ({ value: 1, enumerable: true, configurable: true }),\n"
     "});\nexport default { n: Object.keys(p).length };\n"),
    ("Loop", "while (true) {}\nexport default {};\n"),
    ("LoopInAJob", "Promise.resolve().then(() => { for (;;) {} });\nexport default { name: 'p' };\n"),
    ("Objects", "const all: object[] = [];\nfor (;;) all.push({ n: all.length });\nexport default {};\n"),
    ("LongStrings",
     "const all: string[] = [];\nfor (let i = 0;; i++) all.push('x'.repeat(2 ** 22) + i);\n"
     "export default {};\n"),
    ("Good", "export default { name: 'Good' };\n"),
]


def make_project(name, config):
    project = os.path.join(ROOT, "bench", "out", "bounds", name)
    os.makedirs(os.path.join(project, "src", name), exist_ok=True)
    with open(os.path.join(project, "src", name, "qmconfig.ts"), "w") as f:
        f.write(config)
    with open(os.path.join(project, "src", name, "main.ts"), "w") as f:
        f.write("export const ok = 1;\n")
    link = os.path.join(project, "node_modules")
    if not os.path.lexists(link):
        os.symlink(os.path.join(ROOT, "tests", "fixtures", "npm", "node_modules"), link)
    return project


def program_pids(root_pid):
    """The program and its descendants named like it (not the bundler)."""
    pids, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return [p for p in pids if comm_of(p) == "quillmere-cli"]


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024
    except (OSError, IndexError):
        return 0


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found.extend(int(c) for c in f.read().split())
    return found


def run(program, project, hogs):
    start = time.perf_counter()
    child = subprocess.Popen([program, "bundle", "--cwd", project],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    sampled = 0
    own_peaks = 0
    while True:
        pid, _, usage = os.wait4(child.pid, os.WNOHANG)
        if pid != 0:
            own_peaks += usage.ru_maxrss
            child.returncode = 0
            break
        sampled = max(sampled, sum(resident_kib(p) for p in program_pids(child.pid)))
        time.sleep(0.002)
    wall = time.perf_counter() - start
    out, err = child.stdout.read().decode(), child.stderr.read().decode()
    # What the program left behind (its worker, its bundler) comes to us.
    while True:
        try:
            info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT | os.WNOHANG)
        except ChildProcessError:
            break
        if info is None:
            # Only the busy loops of --load left: done.
            if set(children(os.getpid())) <= set(hogs):
                break
            time.sleep(0.01)
            continue
        name = comm_of(info.si_pid)  # a zombie still has its name
        _, _, usage = os.wait4(info.si_pid, 0)
        if name == "quillmere-cli":
            own_peaks += usage.ru_maxrss
    return wall, out, err, sampled, own_peaks


def main():
    program = os.path.abspath(sys.argv[1])
    load = "--load" in sys.argv[2:]
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    hogs = []
    if load:
        hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
    try:
        print(f"| configuration | wall time | metadata time | peak RSS (program + worker) | line |")
        print(f"|---|---:|---:|---:|---|")
        for name, config in CASES:
            project = make_project(name, config)
            wall, out, err, sampled, own_peaks = run(program, project, [h.pid for h in hogs])
            took = re.search(r"generated info for " + name + r": (\S+)", err)
            line = out.strip() or "(none: built)"
            peak = max(sampled, own_peaks)
            print(f"| {name} | {wall:.2f} s | {took.group(1) if took else '?'} | "
                  f"{peak / 1024:.0f} MiB | `{line}` |", flush=True)
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()


if __name__ == "__main__":
    main()
