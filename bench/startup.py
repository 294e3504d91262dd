#!/usr/bin/env python3
"""Start-up benchmark: launch to the page's first message, the client against a bare WebKitGTK window.

    python3 bench/startup.py [BUILD_DIR] [--runs N]

Runs by hand, never in the test run. Without a display it starts itself again under
`dbus-run-session -- xvfb-run -a`, so both programs share one display and one session bus. Each run
alternates the two programs; every client run has a fresh home (a first start: the country database
is copied). The client's mark is its DEBUG record "First page message" (read back with
tessavorn-logread); the bare window prints its own, and starts GTK as the client does (GL kept off where the
views paint on the CPU). Prints every run, the min and median of each and their ratios. The time to the sign-in
view painted is tests/e2e/startup.test.mjs's.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

LIMIT_S = 30.0


def relaunch_under_display(script=os.path.abspath(__file__)):
    if os.environ.get("DISPLAY") or os.environ.get("TV_STARTUP_BENCH_CHILD"):
        return
    env = dict(os.environ, TV_STARTUP_BENCH_CHILD="1")
    argv = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
            sys.executable, script] + sys.argv[1:]
    sys.exit(subprocess.run(argv, env=env).returncode)


def private_env(home):
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env.pop("TESSAVORN_AUTOMATION", None)
    return env


def bare_run(program):
    with tempfile.TemporaryDirectory(prefix="tv-bench-bare-") as home:
        started = time.time()
        proc = subprocess.Popen([program], env=private_env(home), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        try:
            line = proc.stdout.readline()
            proc.wait(timeout=LIMIT_S)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if not line.startswith("first-message "):
            raise RuntimeError("the bare window sent no message")
        return int(line.split()[1]) / 1e6 - started


def first_message_time(logread, log_dir):
    if not os.path.isdir(log_dir):
        return None
    for name in sorted(os.listdir(log_dir)):
        out = subprocess.run([logread, os.path.join(log_dir, name)], capture_output=True, text=True).stdout
        for line in out.splitlines():
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if record.get("fields", {}).get("message") == "First page message":
                stamp = datetime.strptime(record["timestamp"], "%Y-%m-%dT%H:%M:%S.%fZ")
                return stamp.replace(tzinfo=timezone.utc).timestamp()
    return None


def client_run(program, logread):
    with tempfile.TemporaryDirectory(prefix="tv-bench-client-") as home:
        env = private_env(home)
        env["TESSAVORN_LOG"] = "info,tessavorn::shell=debug"
        log_dir = os.path.join(env["XDG_CONFIG_HOME"], "com.lumeth.Tessavorn", "logs")
        started = time.time()
        proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            deadline = time.monotonic() + LIMIT_S
            while time.monotonic() < deadline:
                mark = first_message_time(logread, log_dir)
                if mark is not None:
                    return mark - started
                if proc.poll() is not None:
                    raise RuntimeError("the client ended before its page sent a message")
                time.sleep(0.05)
            raise RuntimeError("no page message within %.0f s" % LIMIT_S)
        finally:
            stop_group(proc)


def stop_group(proc):
    """Ends a program started in its own process group, with the web engine's processes it started."""
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def main():
    relaunch_under_display()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(root, "build"))
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    bin_dir = os.path.join(os.path.abspath(args.build), "bin")
    client = os.path.join(bin_dir, "Tessavorn")
    bare = os.path.join(bin_dir, "bare-webview")
    logread = os.path.join(bin_dir, "tessavorn-logread")
    for path in (client, bare, logread):
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build first" % path)
    if not shutil.which("Xvfb") and not os.environ.get("DISPLAY"):
        sys.exit("no display and no Xvfb")

    # One untimed run of each warms the file cache.
    bare_run(bare)
    client_run(client, logread)
    bare_times, client_times = [], []
    for i in range(args.runs):
        order = [("bare", bare_run, (bare,)), ("client", client_run, (client, logread))]
        if i % 2:
            order.reverse()
        for name, run, run_args in order:
            seconds = run(*run_args)
            (bare_times if name == "bare" else client_times).append(seconds)
            print("run %d %-6s %7.1f ms" % (i + 1, name, seconds * 1000), flush=True)
    report(bare_times, client_times, "ms", 1000)


def report(bare, client, unit, scale):
    """Min and median of each side and their ratios."""
    for name, values in (("bare", bare), ("client", client)):
        print("%-6s min %8.1f %s  median %8.1f %s" % (name, min(values) * scale, unit,
                                                       statistics.median(values) * scale, unit))
    print("ratio  min %8.2f     median %8.2f" % (min(client) / min(bare),
                                                  statistics.median(client) / statistics.median(bare)), flush=True)


if __name__ == "__main__":
    main()
