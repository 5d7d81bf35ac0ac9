#!/usr/bin/env python3
"""The fleet page of mdb-watch --serve with a device file, in headless Chromium.

One velto-sim serves 99 partition devices, another one track-list device; mdb-watch --serve
watches all 100 from a device file on a free loopback port; Chromium loads the fleet page over
the DevTools protocol. The page must show every device complete; then the track-list device's
velto-sim is stopped, and the page must show that device down (its state in red) while the
others stay complete; then velto-sim serves it again on the same port, and the page must show
it complete again, all over its event stream without being loaded again. A click on a device
opens its timeline. With MDB_WATCH_FLEET_SCREENSHOT=FILE the page is saved as a PNG there
while the device is down.

Exit codes: 0 passed, 1 failed, 77 skipped (no Chromium).
"""
import argparse
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_view_test import SKIP, WAIT, TRACK_STATE, DevTools, Lines, find_chromium, poll  # noqa: E402

CAMERAS = 99
# The red of a device that needs attention (--bad in web/fleet.html).
RED = "rgb(243, 199, 199)"

ROWS = """JSON.stringify(Array.from(document.querySelectorAll('#devices tr')).map(
    function (r) { return [r.cells[0].textContent, r.getAttribute('data-state'),
                           getComputedStyle(r.cells[2]).backgroundColor]; }))"""


def start_sim(program, args):
    process = subprocess.Popen([program] + args, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    return process, Lines(process.stdout)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run(args, work):
    processes = []
    try:
        cameras, lines = start_sim(args.velto_sim, ["--builtin", "partition", "--devices",
                                                    str(CAMERAS), "--listen", "127.0.0.1:0",
                                                    "--quiet"])
        processes.append(cameras)
        poll("velto-sim listening for every camera",
             lambda: len([l for l in lines.lines if "listening on" in l]) == CAMERAS)
        addresses = [re.search(r"listening on (\S+)", l).group(1) for l in lines.lines
                     if "listening on" in l]
        gate, gate_lines = start_sim(args.velto_sim, ["--builtin", "trackList", "--listen",
                                                      "127.0.0.1:0", "--quiet"])
        processes.append(gate)
        flaky = gate_lines.wait_for(r"listening on (127\.0\.0\.1:\d+)").group(1)

        device_file = os.path.join(work, "devices.txt")
        with open(device_file, "w") as f:
            f.write("# the cameras, then the gate's recorder that goes down\n")
            for address in addresses:
                f.write("%s partition\n" % address)
            f.write("%s tracklist   # the gate\n" % flaky)

        watch = subprocess.Popen([args.mdb_watch, "--devices", device_file, "--serve",
                                  "127.0.0.1:0", "--from", "2024-03-04", "--to", "2024-03-04"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        processes.append(watch)
        Lines(watch.stdout)
        url = Lines(watch.stderr).wait_for(r"fleet page at (http://127\.0\.0\.1:\d+/)").group(1)

        profile = os.path.join(work, "profile")
        browser = subprocess.Popen(
            [args.chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--no-default-browser-check", "--user-data-dir=" + profile,
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
             "--window-size=1200,760", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        processes.append(browser)
        endpoint = Lines(browser.stderr).wait_for(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/")
        port = endpoint.group(1)
        targets = poll("a page target", lambda: [t for t in json.loads(urllib.request.urlopen(
            "http://127.0.0.1:%s/json/list" % port, timeout=WAIT).read()) if t.get("type") == "page"])
        tools = DevTools(targets[0]["webSocketDebuggerUrl"])
        tools.call("Page.enable")
        tools.call("Emulation.setDeviceMetricsOverride", width=1200, height=760,
                   deviceScaleFactor=1, mobile=False)
        tools.call("Page.navigate", url=url)

        def rows():
            return json.loads(tools.evaluate(ROWS) or "[]")

        def states(wanted_flaky, others="complete"):
            seen = rows()
            if len(seen) != CAMERAS + 1:
                return None
            by_address = {r[0]: r for r in seen}
            ok = by_address.get(flaky, [None, None])[1] in wanted_flaky and all(
                r[1] == others for a, r in by_address.items() if a != flaky)
            return seen if ok else None

        poll("every device complete on the page", lambda: states(("complete",)))
        print("every one of %d devices complete" % (CAMERAS + 1))

        # The gate goes down: its row turns red and comes first; the others stay complete.
        stop(gate)
        down = poll("the gate shown down", lambda: states(("down", "error")))
        first = down[0]
        if first[0] != flaky or first[2] != RED:
            raise AssertionError("the gate is not first and red: %r" % (first,))
        print("the gate is down:", first)
        shot = os.environ.get("MDB_WATCH_FLEET_SCREENSHOT")
        if shot:
            image = tools.call("Page.captureScreenshot", format="png")["data"]
            with open(shot, "wb") as f:
                f.write(base64.b64decode(image))
            print("screenshot written to", shot)

        # It comes back on the same port: complete again, its red gone.
        gate, gate_lines = start_sim(args.velto_sim, ["--builtin", "trackList", "--listen",
                                                      flaky, "--quiet"])
        processes.append(gate)
        gate_lines.wait_for(r"listening on")
        back = poll("the gate complete again", lambda: states(("complete",)))
        again = [r for r in back if r[0] == flaky][0]
        if again[2] == RED:
            raise AssertionError("the gate is still red: %r" % (again,))
        print("the gate is back:", again)
        if tools.evaluate("performance.getEntriesByType('navigation').length") != 1:
            raise AssertionError("the page was loaded more than once")
        if int(tools.evaluate("document.body.getAttribute('data-updates')") or 0) == 0:
            raise AssertionError("no update came over the stream")

        # A click on the gate opens its timeline: the live view of that device.
        tools.evaluate("Array.from(document.querySelectorAll('#devices tr')).find(function (r) {"
                       " return r.cells[0].textContent === %s; }).cells[0].firstChild.click()"
                       % json.dumps(flaky))
        tracks = poll("the gate's timeline", lambda: [r for r in json.loads(
            tools.evaluate(TRACK_STATE) or "[]") if r[1] == "complete"])
        print("the gate's timeline shows tracks", sorted(r[0] for r in tracks))

        # Ctrl-C ends the watch; every device was complete then, so it ends with 0.
        watch.send_signal(signal.SIGINT)
        code = watch.wait(timeout=WAIT)
        if code != 0:
            raise AssertionError("mdb-watch ended with %d after Ctrl-C" % code)
        return 0
    finally:
        for process in reversed(processes):
            stop(process)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mdb-watch", required=True)
    parser.add_argument("--velto-sim", required=True)
    parser.add_argument("--chromium", default=None)
    args = parser.parse_args()
    args.chromium = args.chromium or find_chromium()
    if not args.chromium:
        print("SKIP: no chromium installed (scripts/setup.sh installs it)")
        return SKIP
    work = tempfile.mkdtemp(prefix="mdb-watch-fleet-browser-")
    try:
        return run(args, work)
    except AssertionError as error:
        print("FAIL:", error)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
