#!/usr/bin/env python3
"""The live view of mdb-watch --serve in headless Chromium.

velto-sim serves a track-list device whose scenario adds a recording to track 2 every few
seconds; mdb-watch --serve watches it on a free loopback port; Chromium loads the page over
the DevTools protocol. The page must show every track of the device, then show the added
recordings as they come over its event stream. With MDB_WATCH_SCREENSHOT=FILE the page is
saved as a PNG there once the changes arrived. Then a page of another name that the browser
resolves to the server's address (as DNS rebinding makes it) is refused.

Exit codes: 0 passed, 1 failed, 77 skipped (no Chromium).
"""
import argparse
import base64
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SKIP = 77
WAIT = 90.0  # the bound on every wait: generous, as the machine may be busy

TRACKS = [1, 2, 3]


def scenario():
    # Tracks 1 and 2 have a gap after each clip; track 3's clips meet, hour after hour.
    clips = lambda start: [{"begin": "2024-03-04T%02d:00:00" % (start + i),
                            "duration": 3600 if start == 3 else 3000,
                            "id": i + 1} for i in range(4)]
    tracks = [{"number": n, "name": "Camera %d" % n, "address": "192.168.10.%d" % (20 + n),
               "line": n, "clips": clips(n)} for n in TRACKS]
    # Changes over a minute after mdb-watch connects: the page has loaded before most.
    script = [{"at": 3000 * k, "change": "recordingChanged", "track": 2,
               "clip": {"begin": "2024-03-04T%02d:%02d:00" % (8 + k // 2, 15 + 30 * (k % 2)),
                        "duration": 600,
                        "id": 100 + k}} for k in range(1, 21)]
    return {"name": "browser-live-view", "kind": "trackList", "tracks": tracks,
            "script": script}


class Lines:
    """Collects the lines a process writes to one stream, on a thread of its own."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self.cond.notify_all()

    def wait_for(self, pattern, timeout=WAIT):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    match = regex.search(line)
                    if match:
                        return match
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no line matching %r in:\n%s" % (pattern, "\n".join(self.lines)))
                self.cond.wait(left)


class DevTools:
    """A WebSocket client for one DevTools target: text frames only, as the protocol uses."""

    def __init__(self, url):
        match = re.match(r"ws://([^/:]+):(\d+)(/.*)", url)
        self.sock = socket.create_connection((match.group(1), int(match.group(2))), timeout=WAIT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n"
                           % (match.group(3), match.group(1), match.group(2), key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("DevTools closed during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise AssertionError("DevTools refused the WebSocket: %r" % head[:200])
        self.buffer = head.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0

    def _exact(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise AssertionError("DevTools closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _receive(self):
        message = b""
        while True:
            first, second = self._exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._exact(8))[0]
            if second & 0x80:
                self._exact(4)  # a server does not mask; skip a mask all the same
            payload = self._exact(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise AssertionError("DevTools closed the WebSocket")
            if opcode in (0x9, 0xA):
                continue
            message += payload
            if first & 0x80:
                return json.loads(message.decode())

    def call(self, method, **params):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = self._receive()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise AssertionError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError("page script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")


def poll(what, probe, timeout=WAIT):
    """Asks `probe` until it answers something true; fails with `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(0.2)
    raise AssertionError("%s: not within %.0f s (last seen: %r)" % (what, timeout, last))


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


# The span the page shows, from its label, as [from, to] in milliseconds; and a turn of the
# wheel over the timeline at the time `at` (milliseconds), as a user zooms.
SPAN = r"""(function () {
    var m = document.getElementById('span').textContent.match(
        /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}) \u2013 (?:(\d{4}-\d{2}-\d{2}) )?(\d{2}:\d{2}:\d{2}) UTC$/);
    if (!m) return null;
    return [Date.parse(m[1] + 'T' + m[2] + 'Z'), Date.parse((m[3] || m[1]) + 'T' + m[4] + 'Z')];
})()"""
WHEEL = r"""(function (at, deltaY) {
    var canvas = document.getElementById('timeline'), rect = canvas.getBoundingClientRect();
    var span = %s, plot = rect.width - 150 - 8;
    var x = rect.left + 150 + (at - span[0]) / (span[1] - span[0]) * plot;
    canvas.dispatchEvent(new WheelEvent('wheel', {deltaY: deltaY, clientX: x,
                                                  clientY: rect.top + 40, cancelable: true}));
    return true;
})(%%d, %%d)""" % SPAN

TRACK_STATE = """JSON.stringify(Array.from(document.querySelectorAll('tr[data-track]')).map(
    function (r) { return [Number(r.getAttribute('data-track')), r.getAttribute('data-status'),
                           Number(r.getAttribute('data-recordings'))]; }))"""


def run(args, work):
    processes = []
    try:
        scenario_path = os.path.join(work, "scenario.json")
        with open(scenario_path, "w") as f:
            json.dump(scenario(), f)

        sim = subprocess.Popen([args.velto_sim, scenario_path, "--listen", "127.0.0.1:0"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        processes.append(sim)
        device = Lines(sim.stdout).wait_for(r"listening on (127\.0\.0\.1:\d+)").group(1)

        watch = subprocess.Popen([args.mdb_watch, "--serve", "127.0.0.1:0", "--kind",
                                  "tracklist", device], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        processes.append(watch)
        Lines(watch.stdout)
        url = Lines(watch.stderr).wait_for(r"live view at (http://127\.0\.0\.1:\d+/)").group(1)

        profile = os.path.join(work, "profile")
        browser = subprocess.Popen(
            [args.chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--no-default-browser-check", "--user-data-dir=" + profile,
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
             "--window-size=1200,760",
             # A foreign name that resolves to this host, as a rebinding attacker's does.
             "--host-resolver-rules=MAP rebound.example 127.0.0.1",
             "about:blank"],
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

        # Every track of the device, each complete.
        def all_tracks():
            rows = json.loads(tools.evaluate(TRACK_STATE) or "[]")
            return rows if sorted(r[0] for r in rows) == TRACKS and all(
                r[1] == "complete" for r in rows) else None
        rows = poll("every track of the device on the page", all_tracks)
        before = {r[0]: r[2] for r in rows}
        print("tracks on the page:", rows)

        # The device adds recordings to track 2: the page shows them as they come, over its
        # stream, without being loaded again.
        def grown():
            rows = json.loads(tools.evaluate(TRACK_STATE) or "[]")
            counts = {r[0]: r[2] for r in rows}
            updates = int(tools.evaluate("document.body.getAttribute('data-updates')") or 0)
            return counts if counts.get(2, 0) >= before[2] + 2 and updates > 0 else None
        after = poll("recordings added to track 2 on the page", grown)
        print("after the changes:", after)
        if after[1] != before[1] or after[3] != before[3]:
            raise AssertionError("tracks 1 and 3 changed: %r -> %r" % (before, after))
        if tools.evaluate("performance.getEntriesByType('navigation').length") != 1:
            raise AssertionError("the page was loaded more than once")
        status = tools.evaluate("document.body.getAttribute('data-status')")
        if status != "ready":
            raise AssertionError("the page shows the device as %r" % status)

        shot = os.environ.get("MDB_WATCH_SCREENSHOT")
        if shot:
            image = tools.call("Page.captureScreenshot", format="png")["data"]
            with open(shot, "wb") as f:
                f.write(base64.b64decode(image))
            print("screenshot written to", shot)

        # The span label names both ends with their dates. Zoomed in to some 70 minutes over
        # track 3, whose clips meet at 04:00, the page shows where one ends and the next
        # begins: two bars, not one.
        boundary = 1709524800000  # 2024-03-04T04:00:00Z
        def zoomed_to(longest, shortest, delta):
            def probe():
                span = tools.evaluate(SPAN)
                if span and shortest <= span[1] - span[0] <= longest:
                    return span
                tools.evaluate(WHEEL % (boundary, delta))
                return None
            return poll("the timeline zoomed", probe)
        span = zoomed_to(70 * 60e3, 30 * 60e3, -100)
        label = tools.evaluate("document.getElementById('span').textContent")
        bars = poll("the picture drawn at that zoom", lambda: json.loads(
            tools.evaluate("document.getElementById('timeline').getAttribute('data-bars')") or "{}"))
        print("zoomed to", label, "bars per track:", bars)
        if not span[0] < boundary < span[1]:
            raise AssertionError("the zoom lost the clips' boundary: %r" % label)
        if bars.get("3") != 2:
            raise AssertionError("track 3's clips that meet are drawn as %r bars" % bars.get("3"))
        span = zoomed_to(float("inf"), 3 * 86400e3, 100)
        label = tools.evaluate("document.getElementById('span').textContent")
        print("zoomed out to", label)
        days = re.findall(r"\d{4}-\d{2}-\d{2}", label)
        if len(days) != 2 or days[0] >= days[1]:
            raise AssertionError("the span of days is labelled %r" % label)

        # A page of another name on the server's address gets nothing of the cache.
        served_at = re.match(r"http://127\.0\.0\.1:(\d+)/", url).group(1)
        tools.call("Page.navigate", url="http://rebound.example:%s/snapshot.json" % served_at)
        refused = poll("the page of another name refused", lambda: tools.evaluate(
            "location.hostname == 'rebound.example' && document.body ? document.body.innerText"
            " : ''"))
        if "does not serve that host name" not in refused or "mdb-watch" in refused:
            raise AssertionError("the page of another name got %r" % refused[:200])

        # Ctrl-C ends the watch; the wanted tracks completed, so it ends with 0.
        watch.send_signal(signal.SIGINT)
        code = watch.wait(timeout=WAIT)
        if code != 0:
            raise AssertionError("mdb-watch ended with %d after Ctrl-C" % code)
        return 0
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=WAIT)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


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
    work = tempfile.mkdtemp(prefix="mdb-watch-browser-")
    try:
        return run(args, work)
    except AssertionError as error:
        print("FAIL:", error)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
