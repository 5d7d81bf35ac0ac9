#!/usr/bin/env python3
"""The fleet page of mdb-watch --serve with 1,000 devices, in headless Chromium.

    bench/run_fleet_page.py [--linux DIR] [--devices 1000]

Two velto-sim processes serve half of the devices each (partition devices, track-list
devices); mdb-watch --serve watches them from a device file. Measures the time from the page's
navigation until every device shows complete, then stops the track-list devices' velto-sim at
once and measures the time until the page shows all of them down, the events that took and
the longest task of the page's main thread meanwhile (PerformanceObserver "longtask"). Prints
one Markdown table row.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
from live_view_test import DevTools, Lines, find_chromium, poll  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--linux", default=os.path.join(ROOT, "build", "linux-release"))
    parser.add_argument("--devices", type=int, default=1000)
    args = parser.parse_args()
    chromium = find_chromium()
    if not chromium:
        print("no chromium")
        return 1
    half = args.devices // 2
    work = tempfile.mkdtemp(prefix="fleet-page-")
    processes = []
    try:
        sims = []
        addresses = []
        for scenario, count in (("partition", args.devices - half), ("trackList", half)):
            sim = subprocess.Popen([os.path.join(args.linux, "sim", "app", "velto-sim"),
                                    "--builtin", scenario, "--devices", str(count), "--listen",
                                    "127.0.0.1:0", "--quiet"], stdout=subprocess.PIPE)
            processes.append(sim)
            sims.append(sim)
            lines = Lines(sim.stdout)
            poll("velto-sim listening", lambda: len([l for l in lines.lines if "listening" in l])
                 == count)
            addresses += [(re.search(r"listening on (\S+)", l).group(1), scenario.lower())
                          for l in lines.lines if "listening" in l]
        device_file = os.path.join(work, "devices.txt")
        with open(device_file, "w") as f:
            for address, kind in addresses:
                f.write("%s %s\n" % (address, kind))
        watch = subprocess.Popen([os.path.join(args.linux, "tools", "mdb-watch", "mdb-watch"),
                                  "--devices", device_file, "--serve", "127.0.0.1:0"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        processes.append(watch)
        url = Lines(watch.stderr).wait_for(r"fleet page at (\S+)").group(1)
        browser = subprocess.Popen([chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                                    "--user-data-dir=" + os.path.join(work, "profile"),
                                    "--remote-debugging-address=127.0.0.1",
                                    "--remote-debugging-port=0", "--window-size=1200,760",
                                    "about:blank"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        processes.append(browser)
        port = Lines(browser.stderr).wait_for(
            r"DevTools listening on ws://127\.0\.0\.1:(\d+)/").group(1)
        targets = poll("a page target", lambda: [t for t in json.loads(urllib.request.urlopen(
            "http://127.0.0.1:%s/json/list" % port).read()) if t.get("type") == "page"])
        tools = DevTools(targets[0]["webSocketDebuggerUrl"])
        tools.call("Page.enable")
        start = time.monotonic()
        tools.call("Page.navigate", url=url)
        poll("every device complete", lambda: tools.evaluate(
            "document.querySelectorAll('#devices tr[data-state=complete]').length")
            == args.devices)
        loaded = time.monotonic() - start
        tools.evaluate("window.longest = 0; window.before = Number(document.body.dataset.updates);"
                       " new PerformanceObserver(function (list) { list.getEntries().forEach("
                       "function (e) { window.longest = Math.max(window.longest, e.duration); });"
                       " }).observe({type: 'longtask'});")
        sims[1].terminate()
        sims[1].wait()
        start = time.monotonic()
        poll("the stopped devices down", lambda: tools.evaluate(
            "document.querySelectorAll('#devices tr[data-health=bad]').length") == half)
        down = time.monotonic() - start
        events = tools.evaluate("Number(document.body.dataset.updates) - window.before")
        longest = tools.evaluate("window.longest")
        print("| devices | every device complete on the page (s) | %d go down: on the page "
              "after (s) | events | longest task (ms) |" % half)
        print("|---:|---:|---:|---:|---:|")
        print("| %d | %.2f | %.2f | %d | %.0f |" % (args.devices, loaded, down, events, longest))
        return 0
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
