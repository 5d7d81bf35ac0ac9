#!/usr/bin/env python3
"""Runs one host of the C interface against velto-sim on the loopback address.

    run_host.py --sim SIM [--runner wine] --scenario FILE -- HOST_COMMAND...

Starts SIM (under the runner, when given) serving FILE on 127.0.0.1 at any free port, waits for
the line that says where it listens, then runs HOST_COMMAND with the address appended and
returns the host's exit status. The simulator is stopped in every case.
"""
import argparse
import re
import subprocess
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("host", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    host = [part for part in args.host if part != "--"]
    runner = [args.runner] if args.runner else []

    sim = subprocess.Popen(runner + [args.sim, args.scenario, "--listen", "127.0.0.1:0"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    address = None
    found = threading.Event()
    lines = []

    def read():
        nonlocal address
        for line in sim.stdout:
            lines.append(line)
            match = re.match(r"velto-sim: listening on (\S+)", line)
            if match and address is None:
                address = match.group(1)
                found.set()
        found.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        found.wait(timeout=120)
        if address is None:
            sys.stderr.write("run_host: velto-sim did not start:\n" + "".join(lines))
            return 1
        try:
            return subprocess.run(host + [address], timeout=300).returncode
        except subprocess.TimeoutExpired:
            sys.stderr.write("run_host: the host did not end within 300 s\n")
            return 1
    finally:
        sim.terminate()
        try:
            sim.wait(timeout=60)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()


if __name__ == "__main__":
    sys.exit(main())
