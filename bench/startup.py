#!/usr/bin/env python3
"""Start-up benchmark: the client against a bare WebKitGTK window, to the first painted view.

    python3 bench/startup.py [BUILD_DIR] [--runs N] [--mark painted|message]

Runs by hand, never in the test run. Without a display it starts itself again under
`dbus-run-session -- xvfb-run -a`, so both programs share one display and one session bus. Each run
alternates the two programs; every client run has a fresh home (a first start: the country database
is copied). Both sides get the same render policy (the bare window sets GTK up as the client does, GL kept off
where the views paint on the CPU) and the same web engine renderer.

--mark painted (the default) times launch to the sign-in view painted: both programs are started by
WebKitWebDriver, as in tests/e2e/startup.test.mjs, the client pointed at the stand-in panel on loopback, and
each page's "sign-in-painted" mark (two frames after the view's first commit; the bare window's first page) is
read back from its clock. The clock starts as the session is asked for, which starts the program. Also prints the
time inside the page, from its navigation's start to the mark.
--mark message times launch to the page's first message: the client's DEBUG record "First page message" (read
back with tessavorn-logread), the bare window's printed line.

Prints every run, the min and median of each and their ratios.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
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


# The page's paint mark on its own clock: the wall time it fell at, and its time since the navigation began.
MARK_SCRIPT = """const m = performance.getEntriesByName("sign-in-painted")[0];
  return m ? [performance.timeOrigin + m.startTime, m.startTime] : null;"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def webdriver(url, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url + path, data=data, method=method,
                                     headers={"content-type": "application/json"})
    with urllib.request.urlopen(request, timeout=LIMIT_S) as reply:
        return json.load(reply)["value"]


def painted_run(program, env):
    """Launch to the page's paint mark, the program started by WebKitWebDriver: (whole, in page) seconds."""
    port = free_port()
    url = "http://127.0.0.1:%d" % port
    driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port, "--host=local"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    session = None
    try:
        deadline = time.monotonic() + LIMIT_S
        while True:
            try:
                webdriver(url, "GET", "/status")
                break
            except OSError:
                if driver.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.02)
        options = {"webkitgtk:browserOptions": {"binary": program, "args": []}}
        started = time.time()
        session = webdriver(url, "POST", "/session",
                            {"capabilities": {"alwaysMatch": options, "firstMatch": [{}]}})["sessionId"]
        while True:
            mark = webdriver(url, "POST", "/session/%s/execute/sync" % session, {"script": MARK_SCRIPT, "args": []})
            if mark:
                return mark[0] / 1000 - started, mark[1] / 1000
            if time.monotonic() > deadline:
                raise RuntimeError("%s painted no mark within %.0f s" % (program, LIMIT_S))
            time.sleep(0.05)
    finally:
        if session:
            try:
                webdriver(url, "DELETE", "/session/" + session)
            except OSError:
                pass
        stop_group(driver)


def bare_painted(program):
    with tempfile.TemporaryDirectory(prefix="tv-bench-bare-") as home:
        return painted_run(program, private_env(home))


def client_painted(program, panel):
    with tempfile.TemporaryDirectory(prefix="tv-bench-client-") as home:
        return painted_run(program, panel.client_env(private_env(home)))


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
    parser.add_argument("--mark", choices=("painted", "message"), default="painted")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bin_dir = os.path.join(build, "bin")
    client = os.path.join(bin_dir, "Tessavorn")
    bare = os.path.join(bin_dir, "bare-webview")
    logread = os.path.join(bin_dir, "tessavorn-logread")
    for path in (client, bare, logread):
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build first" % path)
    if not shutil.which("Xvfb") and not os.environ.get("DISPLAY"):
        sys.exit("no display and no Xvfb")
    if args.mark == "message":
        alternate(args.runs, lambda: bare_run(bare), lambda: client_run(client, logread))
        return
    if not shutil.which("WebKitWebDriver"):
        sys.exit("no WebKitWebDriver")
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from window_memory import Panel
    panel = Panel(build)
    try:
        alternate(args.runs, lambda: bare_painted(bare), lambda: client_painted(client, panel))
    finally:
        panel.stop()


def alternate(runs, bare_once, client_once):
    """One untimed run of each (it warms the file cache), then `runs` of each, alternated."""
    bare_once()
    client_once()
    times = {"bare": [], "client": []}
    pages = {"bare": [], "client": []}
    for i in range(runs):
        order = [("bare", bare_once), ("client", client_once)]
        if i % 2:
            order.reverse()
        for name, once in order:
            result = once()
            whole, page = result if isinstance(result, tuple) else (result, None)
            times[name].append(whole)
            line = "run %d %-6s %7.1f ms" % (i + 1, name, whole * 1000)
            if page is not None:
                pages[name].append(page)
                line += "  (in page %6.1f ms)" % (page * 1000)
            print(line, flush=True)
    report(times["bare"], times["client"], "ms", 1000)
    if pages["bare"]:
        print("-- in page, from the navigation's start")
        report(pages["bare"], pages["client"], "ms", 1000)


def report(bare, client, unit, scale):
    """Min and median of each side and their ratios."""
    for name, values in (("bare", bare), ("client", client)):
        print("%-6s min %8.1f %s  median %8.1f %s" % (name, min(values) * scale, unit,
                                                       statistics.median(values) * scale, unit))
    print("ratio  min %8.2f     median %8.2f" % (min(client) / min(bare),
                                                  statistics.median(client) / statistics.median(bare)), flush=True)


if __name__ == "__main__":
    main()
