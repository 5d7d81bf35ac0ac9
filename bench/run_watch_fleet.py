#!/usr/bin/env python3
"""The fleet view of mdb-watch: how long one mdb-watch takes to report on N devices.

    bench/run_watch_fleet.py [--linux DIR] [--sizes 100,500] [--timeout S] [--out FILE]
    bench/run_watch_fleet.py --smoke      N = 30 only; checks that it runs (CI)

The N devices are of three kinds, a third each: partition devices, track-list devices and
recorders (velto-sim's built-in scenarios), served by three native velto-sim processes
(`--devices N/3`, consecutive ports on 127.0.0.1). mdb-watch (from --linux, default
build/linux-release) is given them in a device file, once with every kind written beside its
address and once with the kinds left for it to find by asking; the figure is the time from its
start until it has written the table of every device (`--json`) and ended, with every device
complete. Writes the Markdown section to --out (default: print it); exits 1 when a run did not
report every device complete.
"""

import argparse
import datetime
import json
import os
import random
import subprocess
import sys
import tempfile
import time

KINDS = ["partition", "trackList", "recorder"]
# The device file's word for each scenario's kind.
KIND_WORDS = {"partition": "partition", "trackList": "tracklist", "recorder": "recorder"}


class Sim:
    """A native velto-sim serving `count` devices of a built-in scenario from a free run of
    consecutive ports."""

    def __init__(self, program, scenario, count):
        for _ in range(20):
            base = random.randrange(20000, 60000 - count)
            self.process = subprocess.Popen(
                [program, "--builtin", scenario, "--devices", str(count),
                 "--listen", "127.0.0.1:%d" % base, "--quiet"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            listening = 0
            for line in self.process.stdout:
                if "listening on" in line:
                    listening += 1
                    if listening == count:
                        break
            if listening == count:
                self.base = base
                return
            self.process.wait()
        raise RuntimeError("velto-sim found no free run of %d ports" % count)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def watch(mdb_watch, device_file, timeout):
    """Runs mdb-watch on the device file; gives (seconds, exit code, document or None)."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        start = time.monotonic()
        process = subprocess.Popen([mdb_watch, "--devices", device_file, "--json",
                                    "--timeout", str(timeout)],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            code = process.wait(timeout=timeout + 60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return None, None, None
        seconds = time.monotonic() - start
        out.seek(0)
        try:
            document = json.load(out)
        except ValueError:
            document = None
        return seconds, code, document


def measure(mdb_watch, sim_program, n, timeout):
    per_kind = [n // len(KINDS) + (1 if i < n % len(KINDS) else 0) for i in range(len(KINDS))]
    sims = []
    rows = []
    try:
        for scenario, count in zip(KINDS, per_kind):
            if count > 0:
                sims.append((scenario, count, Sim(sim_program, scenario, count)))
        for named in (True, False):
            with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
                f.write("# %d devices of %d kinds\n" % (n, len(sims)))
                for scenario, count, sim in sims:
                    for i in range(count):
                        kind = (" " + KIND_WORDS[scenario]) if named else ""
                        f.write("127.0.0.1:%d%s\n" % (sim.base + i, kind))
                path = f.name
            try:
                seconds, code, document = watch(mdb_watch, path, timeout)
            finally:
                os.unlink(path)
            complete = 0
            if document is not None:
                complete = sum(1 for d in document["devices"] if d["state"] == "complete")
            rows.append({"devices": n, "kinds": "given" if named else "found by asking",
                         "seconds": seconds, "code": code, "complete": complete})
    finally:
        for _, _, sim in sims:
            sim.stop()
    return rows


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--linux", default=os.path.join(root, "build", "linux-release"))
    parser.add_argument("--sizes", default="100,500")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--out")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    sizes = [30] if args.smoke else [int(s) for s in args.sizes.split(",")]
    mdb_watch = os.path.join(args.linux, "tools", "mdb-watch", "mdb-watch")
    sim_program = os.path.join(args.linux, "sim", "app", "velto-sim")

    rows = []
    for n in sizes:
        rows.extend(measure(mdb_watch, sim_program, n, args.timeout))
    lines = [
        "### The fleet view of mdb-watch (%s)" % datetime.date.today().isoformat(),
        "",
        "`bench/run_watch_fleet.py --sizes %s` (build: %s): one `mdb-watch --devices FILE "
        "--json` on N devices, a third each partition devices, track-list devices and recorders "
        "(velto-sim's built-in scenarios, three velto-sim processes with `--devices N/3`); the "
        "time from its start until it has reported every device and ended. Load average at "
        "the start: %.1f." % (",".join(str(s) for s in sizes), os.path.relpath(args.linux, root),
                              os.getloadavg()[0]),
        "",
        "| devices | kinds | reported after (s) | complete | exit code |",
        "|---:|---|---:|---:|---:|",
    ]
    ok = True
    for r in rows:
        seconds = "-" if r["seconds"] is None else "%.2f" % r["seconds"]
        code = "killed" if r["code"] is None else str(r["code"])
        lines.append("| %d | %s | %s | %d | %s |" % (r["devices"], r["kinds"], seconds,
                                                     r["complete"], code))
        ok = ok and r["code"] == 0 and r["complete"] == r["devices"]
    text = "\n".join(lines) + "\n"
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    print(text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
