#!/usr/bin/env python3
"""Private memory (USS) of the client next to a bare WebKitGTK window, each left idle after its page's first message.

    python3 bench/window_memory.py [BUILD_DIR] [--runs N] [--idle S]

Runs by hand, never in the test run; under its own display and session bus as bench/startup.py. Each run
alternates the two programs, each with a fresh home, in its own process group: once the page has sent its first
message the program is left alone for --idle seconds (10), then the private bytes (Private_Clean + Private_Dirty of
/proc/PID/smaps_rollup) of every process of the group are summed: the program, its web process and its network
process. A library page counts as private while no other process maps it, so the figures would follow whatever
else runs on the machine: a third bare window stays open through the whole bench and maps the engine's libraries
for both sides. Prints each run per process kind, the min and median of each program and their ratios.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402


def private_kib(pid, fields=("Private_Clean:", "Private_Dirty:")):
    total = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith(fields):
                total += int(line.split()[1])
    return total


def group_usage(pgid):
    """Private KiB per process kind of the group: program, web, network (and anything else by name)."""
    usage = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            with open("/proc/%d/stat" % pid) as f:
                head, rest = f.read().rsplit(") ", 1)
            if int(rest.split()[2]) != pgid or rest[0] == "Z":
                continue
            name = head.split("(", 1)[1]
            kind = "web" if name.startswith("WebKitWebProces") else "network" if name.startswith("WebKitNetworkPr") \
                else "program" if pid == pgid else name
            usage[kind] = usage.get(kind, 0) + private_kib(pid)
            usage["dirty"] = usage.get("dirty", 0) + private_kib(pid, ("Private_Dirty:",))
        except (OSError, ValueError):
            continue  # gone meanwhile
    return usage


def idle_usage(argv, env, ready, idle_s):
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + startup.LIMIT_S
        while not ready(proc):
            if proc.poll() is not None:
                raise RuntimeError("%s ended before its page sent a message" % argv[0])
            if time.monotonic() > deadline:
                raise RuntimeError("no page message within %.0f s" % startup.LIMIT_S)
            time.sleep(0.05)
        time.sleep(idle_s)
        return group_usage(proc.pid)
    finally:
        startup.stop_group(proc)


def bare_usage(program, idle_s):
    with tempfile.TemporaryDirectory(prefix="tv-bench-bare-") as home:
        return idle_usage([program, "--stay"], startup.private_env(home),
                          lambda proc: proc.stdout.readline().startswith("first-message "), idle_s)


def client_usage(program, logread, idle_s):
    with tempfile.TemporaryDirectory(prefix="tv-bench-client-") as home:
        env = startup.private_env(home)
        env["TESSAVORN_LOG"] = "info,tessavorn::shell=debug"
        log_dir = os.path.join(env["XDG_CONFIG_HOME"], "com.lumeth.Tessavorn", "logs")
        return idle_usage([program], env, lambda proc: startup.first_message_time(logread, log_dir) is not None,
                          idle_s)


def main():
    startup.relaunch_under_display(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(root, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=10.0)
    args = parser.parse_args()
    bin_dir = os.path.join(os.path.abspath(args.build), "bin")
    client, bare, logread = (os.path.join(bin_dir, n) for n in ("Tessavorn", "bare-webview", "tessavorn-logread"))
    with tempfile.TemporaryDirectory(prefix="tv-bench-anchor-") as home:
        anchor = subprocess.Popen([bare, "--stay"], env=startup.private_env(home), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        try:
            anchor.stdout.readline()
            measure_alternated(args, client, bare, logread)
        finally:
            startup.stop_group(anchor)


def measure_alternated(args, client, bare, logread):
    bare_mib, client_mib = [], []
    for i in range(args.runs):
        order = [("bare", lambda: bare_usage(bare, args.idle)),
                 ("client", lambda: client_usage(client, logread, args.idle))]
        if i % 2:
            order.reverse()
        for name, measure in order:
            usage = measure()
            total = sum(v for k, v in usage.items() if k != "dirty") / 1024
            (bare_mib if name == "bare" else client_mib).append(total)
            parts = "  ".join("%s %.1f" % (k, v / 1024) for k, v in sorted(usage.items()))
            print("run %d %-6s %7.1f MiB  (%s)" % (i + 1, name, total, parts), flush=True)
    startup.report([v / 1000 for v in bare_mib], [v / 1000 for v in client_mib], "MiB", 1000)


if __name__ == "__main__":
    main()
