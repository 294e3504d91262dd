#!/usr/bin/env python3
"""Peak memory the node list, runtime.yaml, a core start and the configuration content add to the driver program
(tools/tessavorn-cli), from outside.

    python3 bench/driver_memory.py [BUILD_DIR] [--nodes N] [--runs R] [--shape panel|plain]

Runs by hand, never in the test run. Makes one subscription with bench/gen_subscription.py, then runs the driver R
times per case, each in a fresh home holding that file as sub.yaml: once idle (get_version) and once per command.
Reads the driver's own peak resident size (VmHWM) once the command has answered, so that the core a start runs
(the stand-in of the build's test-bin) is not counted, and prints what each command adds to the idle driver's
peak as a multiple of the file's size: min and median over the runs, each run paired with the idle run beside it.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

APP_ID = "com.lumeth.Tessavorn"
CASES = [("node list", "get_nodes_grouped_by_country"), ("runtime.yaml", "reset_custom_rules"),
         ("core start", "start_core"), ("content", "get_config_content")]


def own_peak_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def peak_kib(driver, subscription, command, core_dir):
    home = tempfile.mkdtemp(prefix="tv-driver-memory-")
    try:
        data = os.path.join(home, "config", APP_ID)
        os.makedirs(data, mode=0o700)
        shutil.copyfile(subscription, os.path.join(data, "sub.yaml"))
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), TESSAVORN_TEST_CORE_DIR=core_dir)
        child = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=env)
        child.stdin.write(('{"id":1,"cmd":"%s","args":{}}\n' % command).encode())
        child.stdin.flush()
        for line in child.stdout:
            if line.startswith(b'{"id":1'):
                break
        peak = own_peak_kib(child.pid)
        child.stdin.close()
        child.stdout.read()
        if child.wait() != 0:
            sys.exit("%s exited with %d" % (command, child.returncode))
        return peak
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--nodes", type=int, default=50000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--shape", default="panel")
    args = parser.parse_args()
    driver = os.path.join(os.path.abspath(args.build), "bin", "tessavorn-cli")
    core_dir = os.path.join(os.path.abspath(args.build), "test-bin")
    work = tempfile.mkdtemp(prefix="tv-driver-memory-sub-")
    try:
        subscription = os.path.join(work, "sub.yaml")
        generator = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_subscription.py")
        subprocess.run([sys.executable, generator, str(args.nodes), subscription, args.shape], check=True)
        size_kib = os.path.getsize(subscription) / 1024
        print("subscription: %d nodes, %s shape, %.1f MB" % (args.nodes, args.shape, size_kib * 1024 / 1e6))
        for title, command in CASES:
            multiples = []
            for run in range(args.runs):
                idle = peak_kib(driver, subscription, "get_version", core_dir)
                peak = peak_kib(driver, subscription, command, core_dir)
                multiples.append((peak - idle) / size_kib)
                print("run %d %-12s peak %.1f MiB, idle %.1f MiB: adds %.2fx the file"
                      % (run + 1, title, peak / 1024, idle / 1024, multiples[-1]))
            print("%s: added to the idle driver's peak / file size: min %.2fx median %.2fx (%d runs)"
                  % (title, min(multiples), statistics.median(multiples), args.runs))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
