#!/usr/bin/env python3
"""Times build commands on the generated projects, interleaved, and measures
the peak resident memory of every process of each run.

    bench/harness.py <plan.json> <results.json>

The plan is a JSON object:
    {"sizes": [{"n": 10, "project": "/abs/dir", "rounds": 15}, ...],
     "commands": [{"name": "ours", "argv": ["...", "{project}"]}, ...]}

Each size gets one untimed warm-up run per command, then `rounds` rounds; a
round runs every command once, starting one command further along each time
(A B C, B C A, C A B, ...), so no command always follows the same other one.
The file system is synced between runs (untimed), so every run starts with no
dirty pages from the one before.

Memory: the harness makes itself a child subreaper, so a process that its
parent leaves behind (a bundler service that outlives the program that
started it) is handed to the harness and reaped here. Each reaped process's
own peak (ru_maxrss from wait4) is recorded under its command name: the
program's own figure therefore leaves out such a child. Children that the
program itself waits for (the shell reference's) count towards its figure as
the largest of them, not the sum, which is what the kernel reports.
"""

import ctypes
import json
import os
import statistics
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def comm_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def run_once(argv, log_path):
    """Runs argv; returns (seconds, exit status, {process name: peak KiB})."""
    with open(log_path, "ab") as log:
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
            (os.POSIX_SPAWN_DUP2, log.fileno(), 1),
            (os.POSIX_SPAWN_DUP2, log.fileno(), 2),
        ]
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    seconds = None
    status = None
    peaks = {}
    # Reap the program, then whatever it left behind, until no child is left.
    while True:
        try:
            info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT)
        except ChildProcessError:
            break
        if info is None:
            continue
        child = info.si_pid
        name = comm_of(child)  # a zombie still has its name
        _, wait_status, usage = os.wait4(child, 0)
        if child == pid:
            seconds = time.perf_counter() - start
            status = os.waitstatus_to_exitcode(wait_status)
            name = "main"
        peaks[name] = max(peaks.get(name, 0), usage.ru_maxrss)
    return seconds, status, peaks


def main():
    plan_path, results_path = sys.argv[1], sys.argv[2]
    with open(plan_path) as f:
        plan = json.load(f)
    become_subreaper()
    log_path = os.path.join(os.path.dirname(os.path.abspath(results_path)), "harness.log")
    open(log_path, "wb").close()
    commands = plan["commands"]
    results = []
    for size in plan["sizes"]:
        n, project, rounds = size["n"], size["project"], size["rounds"]
        samples = {c["name"]: {"seconds": [], "peaks": []} for c in commands}

        def run(command):
            argv = [arg.replace("{project}", project) for arg in command["argv"]]
            with open(log_path, "ab") as log:
                log.write(f"\n=== {command['name']} N={n}\n".encode())
            seconds, status, peaks = run_once(argv, log_path)
            os.sync()
            if status != 0:
                sys.exit(f"harness: {command['name']} failed on N={n} (status {status}); see {log_path}")
            return seconds, peaks

        for command in commands:
            run(command)
        for r in range(rounds):
            for k in range(len(commands)):
                command = commands[(r + k) % len(commands)]
                seconds, peaks = run(command)
                samples[command["name"]]["seconds"].append(seconds)
                samples[command["name"]]["peaks"].append(peaks)
            sys.stderr.write(f"\rN={n}: round {r + 1}/{rounds}")
            sys.stderr.flush()
        sys.stderr.write("\n")
        for name, s in samples.items():
            main_peaks = [p.get("main", 0) for p in s["peaks"]]
            bundler_peaks = [p.get("esbuild", 0) for p in s["peaks"]]
            results.append(
                {
                    "n": n,
                    "name": name,
                    "seconds": s["seconds"],
                    "median": statistics.median(s["seconds"]),
                    "min": min(s["seconds"]),
                    "max": max(s["seconds"]),
                    "mainPeakKiB": max(main_peaks),
                    "bundlerPeakKiB": max(bundler_peaks),
                }
            )
    with open(results_path, "w") as f:
        json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
