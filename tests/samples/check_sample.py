#!/usr/bin/env python3
"""Runs a sample host of examples/ and checks what it tells its user.

    check_sample.py [--sim SIM --scenario RECORDER_FILE] [--runner wine] -- SAMPLE

With a simulator, against velto-sim serving the recorder scenario (through run_host.py):
named with --kind and with --hw, the sample must say that every wanted track is complete and
exit 0; told the wrong kind, it must print the device's refusal with the request and exit 1.
In every case, against a loopback port nobody listens on: the refused connection with its
text, printed once for as long as the reason stays the same, and exit 1. The runner, when
given, runs both the simulator and the sample. Exit status 0 when every case passed.
"""
import argparse
import json
import os
import re
import socket
import subprocess
import sys

RUN_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "c_api", "run_host.py")
COMPLETE = "every wanted track is complete"
FAILURE = re.compile(r"failure: ([a-z ]+): (.+)")

# name, the sample's options, whether it must end complete (exit 0), the failure it must print
# (code name, the start of the text, the request and detail), or None for no failure line.
# The time-outs only bound a run that goes wrong; a complete run ends at once.
UNTIL_COMPLETE = ["--until-complete", "--timeout", "120"]
SIM_CASES = [
    ("recorder named by its kind", ["--kind", "recorder"] + UNTIL_COMPLETE, True, None),
    ("recorder named by its word", ["--hw", "0x10000000"] + UNTIL_COMPLETE, True, None),
    ("recorder taken for a partition device", ["--kind", "partition", "--timeout", "10"], False,
     ("wrong device kind", "the device refused the partition list request",
      "(request 0x090D0C30, detail 1)")),
]


def closed_port():
    """A loopback port that nobody listens on: bound once, then given up."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return "127.0.0.1:%d" % probe.getsockname()[1]


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=600)
    return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r", "")


def failures_of(output):
    return [FAILURE.fullmatch(line).groups() for line in output.splitlines()
            if FAILURE.fullmatch(line)]


def check(name, rc, output, complete, failure, problems):
    """Appends to `problems` what the run `name` got wrong."""
    wrong = []
    lines = output.splitlines()
    if rc != (0 if complete else 1):
        wrong.append("exit status %d" % rc)
    if (COMPLETE in lines) != complete:
        wrong.append("the line \"%s\" %s" % (COMPLETE, "missing" if complete else "printed"))
    found = failures_of(output)
    if failure is None:
        if found:
            wrong.append("a failure printed: %s" % (found,))
    else:
        code, text, request = failure
        if not found or found[0][0] != code or not found[0][1].startswith(text) or \
                request not in found[0][1]:
            wrong.append("the first failure is not %s: %s...%s" % (code, text, request))
        # Once per change of reason: the same reason never twice in a row.
        if any(a == b for a, b in zip(found, found[1:])):
            wrong.append("the same failure printed again")
    # A sanitizer's report ends the program with status 1, which a run that must fail expects.
    if "Sanitizer" in output or "runtime error:" in output:
        wrong.append("a sanitizer's report")
    if wrong:
        problems.append("%s: %s; the sample printed:\n%s" % (name, ", ".join(wrong), output))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim")
    parser.add_argument("--scenario")
    parser.add_argument("--runner", default="")
    parser.add_argument("sample", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    runner = [args.runner] if args.runner else []
    sample = runner + [part for part in args.sample if part != "--"]
    problems = []

    if args.sim:
        with open(args.scenario, encoding="utf-8") as file:
            tracks = len(json.load(file)["tracks"])
        for name, options, complete, failure in SIM_CASES:
            command = [sys.executable, RUN_HOST, "--sim", args.sim, "--scenario", args.scenario]
            if runner:
                command += ["--runner", args.runner]
            rc, output = run(command + ["--"] + sample + options)
            check(name, rc, output, complete, failure, problems)
            # Every track of the scenario is cached by the time the sample says so.
            if complete and not re.search(r"\b%d tracks cached, %d ready" % (tracks, tracks),
                                          output):
                problems.append("%s: not %d tracks cached and ready at the end:\n%s" %
                                (name, tracks, output))

    # A device that is down: the refused connection, with its text, once.
    rc, output = run(sample + [closed_port(), "--kind", "recorder", "--timeout", "8"])
    check("a device that is down", rc, output, False,
          ("connection refused", "the device refused the connection",
           "(request 0xE0040C30)"), problems)

    for problem in problems:
        sys.stderr.write("check_sample: FAILED: %s\n" % problem)
    if not problems:
        print("check_sample: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
