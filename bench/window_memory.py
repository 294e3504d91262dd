#!/usr/bin/env python3
"""Private memory (USS) of the client at its sign-in view next to a bare WebKitGTK window, each left idle.

    python3 bench/window_memory.py [BUILD_DIR] [--runs N] [--idle S] [--shots DIR]

Runs by hand, never in the test run; under its own display and session bus as bench/startup.py. The client is
pointed at the stand-in panel (test-bin/panel-standin) on loopback, so it shows the sign-in view as a first start
with a reachable panel does. Each run alternates the two programs, each with a fresh home, in its own process
group: once the page has sent its first message (the client's page: and has asked the panel for its sign-in
settings, as the sign-in view does) the program is left alone for --idle seconds (10), then the private bytes
(Private_Clean + Private_Dirty of /proc/PID/smaps_rollup) of every process of the group are summed: the program,
its web process and its network process. A library page counts as private while no other process maps it, so the
figures would follow whatever else runs on the machine: a third bare window stays open through the whole bench,
and the bench maps every file that window's processes map, whole, so the engine's and GTK's libraries are shared
for both sides, whichever of their pages each runs. Files only the client maps (its own program, the libraries of
its back end) count as its own. The dirty pages alone follow no other program. Prints each run per process kind,
then the min and median of each program and their ratios per process kind, for the dirty pages and for the whole.
With --shots the screen is saved after each idle wait (ImageMagick's `import`), to see which view was measured.
"""
import argparse
import json
import mmap
import os
import re
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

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


class Panel:
    """The stand-in panel on a free loopback port, serving the remote configuration that names it."""

    def __init__(self, build):
        program = next(p for p in (os.path.join(build, d, "panel-standin") for d in ("test-bin", "bin"))
                       if os.access(p, os.X_OK))
        self.proc = subprocess.Popen([program, "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, start_new_session=True)
        found = re.search(r"listening on (127\.0\.0\.1:\d+)", self.proc.stdout.readline())
        if not found:
            self.stop()
            raise RuntimeError("the stand-in panel did not start")
        self.base = "http://" + found.group(1)
        self.post("/__standin/routes", {"path": "/oss/config", "body": {"domain": ["{{base}}"]},
                                        "body_base64": True, "content_type": "text/plain"})

    def post(self, path, body):
        request = urllib.request.Request(self.base + path, data=json.dumps(body).encode(),
                                         headers={"content-type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.read()

    def asked(self, suffix):
        with urllib.request.urlopen(self.base + "/__standin/log", timeout=10) as reply:
            return any(r.get("path", "").endswith(suffix) for r in json.load(reply))

    def clear_log(self):
        urllib.request.urlopen(urllib.request.Request(self.base + "/__standin/log", method="DELETE"), timeout=10).read()

    def client_env(self, env):
        env.update(TESSAVORN_AUTOMATION="1", TESSAVORN_TEST_OSS_LINK=self.base + "/oss/config",
                   TESSAVORN_TEST_IP_ECHO=self.base + "/ip", TESSAVORN_PROXY_DESKTOPS="none",
                   TESSAVORN_PROXY_STORE=os.path.join(env["HOME"], "proxy-store.txt"),
                   LANG="en_US.UTF-8", LANGUAGE="en")
        return env

    def stop(self):
        startup.stop_group(self.proc)


def screenshot(shots, name):
    if shots:
        os.makedirs(shots, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(shots, name + ".png")], check=False)


def idle_usage(argv, env, ready, idle_s, shot=lambda: None):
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
        usage = group_usage(proc.pid)
        shot()
        return usage
    finally:
        startup.stop_group(proc)


def bare_usage(program, idle_s, shot):
    with tempfile.TemporaryDirectory(prefix="tv-bench-bare-") as home:
        return idle_usage([program, "--stay"], startup.private_env(home),
                          lambda proc: proc.stdout.readline().startswith("first-message "), idle_s, shot)


# The sign-in view asks the panel for its settings (invitation, registration) as it shows.
SIGN_IN_REQUEST = "/guest/comm/config"


def client_usage(program, logread, panel, idle_s, shot):
    with tempfile.TemporaryDirectory(prefix="tv-bench-client-") as home:
        env = panel.client_env(startup.private_env(home))
        env["TESSAVORN_LOG"] = "info,tessavorn::shell=debug"
        log_dir = os.path.join(env["XDG_CONFIG_HOME"], "com.lumeth.Tessavorn", "logs")
        panel.clear_log()
        return idle_usage([program], env, lambda proc: startup.first_message_time(logread, log_dir) is not None
                          and panel.asked(SIGN_IN_REQUEST), idle_s, shot)


def main():
    startup.relaunch_under_display(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(root, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--shots", help="save the screen after each idle wait into this folder")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bin_dir = os.path.join(build, "bin")
    client, bare, logread = (os.path.join(bin_dir, n) for n in ("Tessavorn", "bare-webview", "tessavorn-logread"))
    panel = Panel(build)
    try:
        with tempfile.TemporaryDirectory(prefix="tv-bench-anchor-") as home:
            anchor = subprocess.Popen([bare, "--stay"], env=startup.private_env(home), stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True, start_new_session=True)
            try:
                anchor.stdout.readline()
                held = hold_libraries(anchor.pid)
                measure_alternated(args, client, bare, logread, panel)
                del held
            finally:
                startup.stop_group(anchor)
    finally:
        panel.stop()


def hold_libraries(pgid):
    """Maps every file the bare window's processes map, whole, and reads each page: a library page is then shared
    whichever part of the library a program runs. The open bare window alone shares only the pages its own small
    page touches, so the client's other pages of the same engine counted as its own or not by whether some other
    program on the machine (another client, a test) ran them too: its whole figure moved by some 20 MiB."""
    paths = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                if int(f.read().rsplit(") ", 1)[1].split()[2]) != pgid:
                    continue
            with open("/proc/%s/maps" % entry) as f:
                for line in f:
                    fields = line.split(None, 5)
                    if len(fields) == 6 and fields[5].startswith("/") and not fields[5].rstrip().endswith("(deleted)"):
                        paths.add(fields[5].rstrip("\n"))
        except (OSError, ValueError, IndexError):
            continue  # gone meanwhile
    held = []
    for path in sorted(paths):
        try:
            with open(path, "rb") as f:
                if not stat.S_ISREG(os.fstat(f.fileno()).st_mode) or os.fstat(f.fileno()).st_size == 0:
                    continue
                whole = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
        except (OSError, ValueError):
            continue
        for offset in range(0, len(whole), mmap.PAGESIZE):
            whole[offset]
        held.append(whole)
    return held


def measure_alternated(args, client, bare, logread, panel):
    runs = {"bare": [], "client": []}
    for i in range(args.runs):
        order = [("bare", lambda: bare_usage(bare, args.idle, lambda: screenshot(args.shots, "bare-%d" % (i + 1)))),
                 ("client", lambda: client_usage(client, logread, panel, args.idle,
                                                 lambda: screenshot(args.shots, "client-%d" % (i + 1))))]
        if i % 2:
            order.reverse()
        for name, measure in order:
            usage = measure()
            usage["total"] = sum(v for k, v in usage.items() if k != "dirty")
            runs[name].append(usage)
            parts = "  ".join("%s %.1f" % (k, v / 1024) for k, v in sorted(usage.items()) if k != "total")
            print("run %d %-6s %7.1f MiB  (%s)" % (i + 1, name, usage["total"] / 1024, parts), flush=True)
    # Each process kind and the dirty part alone (pages no file backs, which other programs' use of the same
    # libraries cannot move), then the whole.
    for kind in ("program", "web", "network", "dirty"):
        print("-- %s" % kind)
        startup.report(*[[u.get(kind, 0) / 1024 / 1000 for u in runs[n]] for n in ("bare", "client")], "MiB", 1000)
    print("-- total")
    startup.report(*[[u["total"] / 1024 / 1000 for u in runs[n]] for n in ("bare", "client")], "MiB", 1000)


if __name__ == "__main__":
    main()
