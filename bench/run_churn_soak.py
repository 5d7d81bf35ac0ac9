#!/usr/bin/env python3
"""The long churn soak: the test command's churn soak (tests/soak/) at a fleet's size.

    bench/run_churn_soak.py [--build DIR] [--devices 500] [--minutes 30] [--restart-s 180]
                            [--idle-s 30] [--seed N] [--out FILE]

Runs churn_soak_tests from --build (default build/linux) with CHURN_SOAK_DEVICES,
CHURN_SOAK_SECONDS, CHURN_SOAK_RESTART_MS and CHURN_SOAK_IDLE_SECONDS set: partition,
track-list and recorder devices in equal parts whose content churns every 0.4 to 2.4 s by
their scenarios' churn plans, a sixth of the simulators stopped and started again where their
scripts stood every --restart-s, host threads making, attaching, detaching and destroying
databases throughout. At the end every cache and a fresh search of every device must equal the
content computed from the scenarios. Prints the soak's figures (recovery after a restart,
requests a device gets in its first second back, time to settle, idle cost, memory, threads)
as a Markdown section, to --out when given. The test command runs the same binary at its
smallest size.
"""

import argparse
import datetime
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    parser.add_argument("--devices", type=int, default=500)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--restart-s", type=int, default=180)
    parser.add_argument("--idle-s", type=int, default=30)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--out", default=None)
    args = parser.parse_args()

    binary = os.path.join(args.build, "tests", "soak", "churn_soak_tests")
    if not os.path.exists(binary):
        sys.exit(f"run_churn_soak: no {binary}; build the churn_soak_tests target first")
    env = dict(os.environ)
    env["CHURN_SOAK_DEVICES"] = str(args.devices)
    env["CHURN_SOAK_SECONDS"] = str(int(args.minutes * 60))
    env["CHURN_SOAK_RESTART_MS"] = str(args.restart_s * 1000)
    env["CHURN_SOAK_IDLE_SECONDS"] = str(args.idle_s)
    if args.seed is not None:
        env["CHURN_SOAK_SEED"] = str(args.seed)
    started = time.time()
    run = subprocess.run([binary, "--gtest_color=no"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, errors="replace")
    took = time.time() - started
    figures = [line[len("soak figure: "):] for line in run.stdout.splitlines()
               if line.startswith("soak figure: ")]
    faults = [line for line in run.stdout.splitlines() if line.startswith("  soak-")]
    verdict = "every cache equal to its device" if run.returncode == 0 else \
        f"FAILED (exit {run.returncode}), {len(faults)} faults listed"
    lines = [f"### Churn soak: {args.devices} devices, {args.minutes:g} minutes "
             f"({datetime.date.today().isoformat()})", "",
             f"`bench/run_churn_soak.py --devices {args.devices} --minutes {args.minutes:g} "
             f"--restart-s {args.restart_s} --idle-s {args.idle_s}`: {verdict}; "
             f"{took / 60:.1f} minutes in all.", ""]
    lines += [f"- {figure}" for figure in figures]
    lines += [f"- {fault.strip()}" for fault in faults[:20]]
    text = "\n".join(lines) + "\n"
    if args.out:
        with open(args.out, "a") as out:
            out.write(text)
    print(text)
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
