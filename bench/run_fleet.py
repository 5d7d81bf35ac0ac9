#!/usr/bin/env python3
"""The fleet benchmark: one host process with a MediaDatabase for each of N devices.

    bench/run_fleet.py [--linux DIR] [--win32 DIR] [--sizes 10,100,1000] [--timeout S]
                       [--out FILE]
    bench/run_fleet.py --smoke        N = 10 natively only; checks that it runs (CI)

Half of the N devices are partition devices (cameras with storage of their own), half
track-list devices, three tracks each (tests/fleet/scenarios/). Two native velto-sim processes
serve them (`--devices N/2`, consecutive ports on 127.0.0.1); fleet_probe (bench/fleet/) is the
host, run natively from --linux (default build/linux-release) and as the Windows build under
Wine from --win32 (default build/win32), when those builds have it. For each it records the
time from the first construction until every cache is complete, the threads of the process,
its address space and resident memory per device, and the time to destroy them all.
Writes the Markdown section to --out (default: print it).

A probe gets --timeout seconds (default 300) and itself stops waiting for caches a minute
earlier, so that it reports how many completed; one that does not end in time is killed with
every process it started (it runs in a session of its own), and the row says so: the run always
ends. The probe's output goes to files, not pipes, so that a process that outlives it (Wine's
server, a debugger Wine starts for a crash) cannot keep the run waiting. Under Wine the probe
runs in a prefix of its own (fleet-wineprefix in the win32 build), made on first use.
"""

import argparse
import datetime
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCENARIOS = os.path.join(ROOT, "tests", "fleet", "scenarios")
KINDS = [("fleet_camera.json", 0x00000000), ("fleet_tracks.json", 0xF000FC00)]


class Sim:
    """A native velto-sim serving `count` devices from a free run of consecutive ports."""

    def __init__(self, program, scenario, count):
        for _ in range(20):
            base = random.randrange(20000, 60000 - count)
            self.process = subprocess.Popen(
                [program, os.path.join(SCENARIOS, scenario), "--devices", str(count),
                 "--listen", "127.0.0.1:%d" % base, "--quiet"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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


def run_alone(args, env, timeout, on_stderr_line=None):
    """Runs `args` in a session of its own with its output in files; gives (exit code or None
    when it had to be killed, stdout, stderr). `on_stderr_line(pid, line)` is called for each
    line the process writes to stderr while it runs."""
    with tempfile.TemporaryFile("w+") as out, tempfile.NamedTemporaryFile("w+") as err:
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                   env=env, start_new_session=True)
        deadline = time.monotonic() + timeout
        with open(err.name) as watch:
            partial = ""
            while True:
                code = process.poll()
                if on_stderr_line is not None:
                    partial += watch.read()
                    *lines, partial = partial.split("\n")
                    for line in lines:
                        on_stderr_line(process.pid, line)
                if code is not None or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
        if code is None:
            # The process and whatever it started in its session (a wine launcher, a debugger).
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            process.wait()
        out.seek(0)
        err.seek(0)
        return code, out.read(), err.read()


def session_process(session, name):
    """The process of `session` whose command line has `name` and that has the most mappings
    (under Wine: the Windows process, not its launcher)."""
    best, best_size = None, -1
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read()
            with open("/proc/%s/maps" % entry) as f:
                size = sum(1 for _ in f)
        except OSError:
            continue
        if int(fields[3]) == session and name.encode() in command and size > best_size:
            best, best_size = int(entry), size
    return best


def mapped_bytes(pid):
    """What the process maps below 4 GB, leaving out the large inaccessible regions Wine
    reserves for itself (16 MB or more) from which it carves the Windows allocations."""
    total = 0
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            span, permissions = line.split()[0:2]
            start, end = (int(x, 16) for x in span.split("-"))
            if start >= 1 << 32:
                continue
            if permissions.startswith("---") and end - start >= 16 << 20:
                continue
            total += end - start
    return total


def wine_environment(win32_dir):
    """The environment of a probe under Wine, in a prefix of the fleet's own (made once), in
    which a crash ends the process at once: Wine's debugger, started by default for a crash,
    keeps a crashed probe of a thousand threads from ending."""
    prefix = os.path.abspath(os.path.join(win32_dir, "fleet-wineprefix"))
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=prefix)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        run_alone(["wineboot", "--init"], env, 300)
    run_alone(["wine", "reg", "delete",
               "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug",
               "/v", "Debugger", "/f"], env, 120)
    run_alone(["wineserver", "--wait"], env, 300)
    return env


def probe(command, env, sim_program, n, timeout, wine):
    half = max(1, n // 2)
    sims = [Sim(sim_program, scenario, half) for scenario, _ in KINDS]
    try:
        args = list(command) + ["--timeout-ms", str(max(10, timeout - 60) * 1000)]
        if wine:
            args += ["--hold-ms", "2000"]
        for sim, (_, hw) in zip(sims, KINDS):
            args += ["--group", "0x%08X" % hw, str(sim.base), str(half)]
        mapped = {}

        def snapshot(session, line):
            if line.startswith("holding "):
                pid = session_process(session, "fleet_probe")
                try:
                    if pid is not None:
                        mapped[line.split()[1]] = mapped_bytes(pid)
                except OSError:
                    pass  # it ended meanwhile: the row keeps VirtualQuery's figure

        code, out, err = run_alone(args, env, timeout, snapshot if wine else None)
        for line in out.splitlines():
            if line.startswith("{"):
                result = json.loads(line)
                result["exit"] = code
                if "before" in mapped and "fleet" in mapped:
                    result["mappedBefore"] = mapped["before"]
                    result["mappedFleet"] = mapped["fleet"]
                return result
        if code is None:
            failure = "no answer within %d s: killed" % timeout
        else:
            failure = (err.strip().splitlines() or ["died"])[-1][:200]
        return {"devices": 2 * half, "exit": code, "failure": failure}
    finally:
        for sim in sims:
            sim.stop()


def row(build, n, r):
    if "fleet" not in r:
        ended = "killed" if r.get("exit") is None else "died (exit %s)" % r.get("exit")
        return "| %s | %d | - | - | - | - | - | %s: %s |" % (build, n, ended, r.get("failure", ""))
    devices = max(1, r["devices"])
    fleet, before = r["fleet"], r["before"]
    if "mappedFleet" in r:
        virtual = (r["mappedFleet"] - r["mappedBefore"]) / devices / 1024
    else:
        virtual = (fleet["virtualBytes"] - before["virtualBytes"]) / devices / 1024
    resident = (fleet["residentBytes"] - before["residentBytes"]) / devices / 1024
    note = "all complete" if r["complete"] == r["devices"] and not r.get("failure") else \
        "%d of %d complete %s" % (r["complete"], r["devices"], r.get("failure", ""))
    return "| %s | %d | %.0f | %d (%d after) | %.0f | %.0f | %.0f | %s |" % (
        build, n, r["readyMs"], fleet["threads"], r["after"]["threads"], virtual, resident,
        r["destroyMs"], note)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", default=os.path.join(ROOT, "build", "linux-release"))
    parser.add_argument("--win32", default=os.path.join(ROOT, "build", "win32"))
    parser.add_argument("--sizes", default="10,100,1000")
    parser.add_argument("--timeout", type=int, default=300,
                        help="seconds a probe gets before it is killed")
    parser.add_argument("--out")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    sizes = [10] if args.smoke else [int(s) for s in args.sizes.split(",")]

    sim_program = os.path.join(args.linux, "sim", "app", "velto-sim")
    builds = [("native", [os.path.join(args.linux, "bench", "fleet", "fleet_probe")],
               dict(os.environ))]
    win32_probe = os.path.join(args.win32, "bench", "fleet", "fleet_probe.exe")
    if not args.smoke and os.path.exists(win32_probe):
        builds.append(("win32 (Wine)", ["wine", win32_probe], wine_environment(args.win32)))

    lines = ["| build | devices | all complete after (ms) | threads with the fleet | "
             "address space per device (KB) | resident per device (KB) | destroy all (ms) | |",
             "|---|---:|---:|---:|---:|---:|---:|---|"]
    failed = False
    for name, command, env in builds:
        for n in sizes:
            result = probe(command, env, sim_program, n, args.timeout, name != "native")
            print(json.dumps(result), flush=True)
            lines.append(row(name, n, result))
            failed |= result.get("exit", 1) != 0
    section = "\n".join(lines) + "\n"
    if args.out:
        with open(args.out, "w") as f:
            f.write("Measured %s with `bench/run_fleet.py`.\n\n" %
                    datetime.date.today().isoformat() + section)
    print(section)
    if args.smoke and failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
