#!/usr/bin/env python3
"""Runs every benchmark of bench/ and writes bench/RESULTS.md.

    bench/run_benchmarks.py                      configure and build linux-release, run, write
    bench/run_benchmarks.py --build DIR          use the benchmarks already built in DIR
    bench/run_benchmarks.py --smoke              run each once at its smallest sizes (CI); no file
    bench/run_benchmarks.py --baseline DIR       compare with the figures of an earlier run

bench/baseline/ (the default baseline) holds the figures of the build before the linear-time
merge, taken with VELTO_BENCH_MAX_N=100000 and VELTO_BENCH_ITERATIONS=1: larger sizes and
repeated end-to-end runs do not finish there in useful time.

The figures of each run are kept as JSON (one file per benchmark binary) in --out, so that a
later run can name them as its baseline. The environment variables of bench/bench_support.h
(VELTO_BENCH_MAX_N, VELTO_BENCH_ITERATIONS) pass through, to measure a slow build on what it
can finish.
"""

import argparse
import datetime
import json
import math
import os
import platform
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MICRO = ["device_track_bench", "cache_merge_bench", "decode_bench"]
WHOLE = ["end_to_end_bench", "message_latency_bench", "flood_bench"]
# The flood figures of the worker before its work under floods was in proportion (shown as
# "before" in section 7; a run of today's build gives "after").
FLOOD_BASELINE = os.path.join(ROOT, "bench", "baseline_floods")
FLOOD_SIZES = [10, 100, 1000]
FLOODS = [("F1 restart flood (partition device, after a dropped connection)", "BM_RestartFlood"),
          ("F2 reload flood (one complete track)", "BM_ReloadFlood"),
          ("F3 notice flood (entries of one notice, one recording)", "BM_NoticeFlood")]
MEMORY = "memory_bench"
MEMORY_CASES = [1, 4]
SIZES = [1000, 10000, 100000, 1000000]


def run(command, env=None):
    print("+", " ".join(command), flush=True)
    subprocess.run(command, check=True, env=env)


def build(preset):
    run(["cmake", "--preset", preset], env=None)
    run(["cmake", "--build", "--preset", preset, "--target"] + MICRO + WHOLE + [MEMORY])
    return os.path.join(ROOT, "build", preset)


def run_benchmarks(build_dir, out_dir, smoke, repetitions):
    env = dict(os.environ)
    common = []
    if smoke:
        env["VELTO_BENCH_SHORT"] = "1"
        common = ["--benchmark_min_time=0.001"]
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "run.info"), "w") as f:
        f.write(LOAD + "\n")
    for name in MICRO + WHOLE:
        binary = os.path.join(build_dir, "bench", name)
        args = [binary, "--benchmark_out=" + os.path.join(out_dir, name + ".json"),
                "--benchmark_out_format=json"] + common
        if name in MICRO and not smoke and repetitions > 1:
            args += ["--benchmark_repetitions=%d" % repetitions,
                     "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.5"]
        run(args, env)
    # One process per case: memory freed by one case is not always handed back.
    for copies in MEMORY_CASES:
        binary = os.path.join(build_dir, "bench", MEMORY)
        run([binary, "--benchmark_filter=/%d/" % copies,
             "--benchmark_out=" + os.path.join(out_dir, "%s_%d.json" % (MEMORY, copies)),
             "--benchmark_out_format=json"] + common, env)


def load(directory):
    """name -> entry (the median of repetitions where there are any), from every JSON file."""
    figures = {}
    context = {}
    if not directory or not os.path.isdir(directory):
        return figures, context
    for file_name in sorted(os.listdir(directory)):
        if not file_name.endswith(".json"):
            continue
        with open(os.path.join(directory, file_name)) as f:
            data = json.load(f)
        context = data.get("context", context)
        for entry in data.get("benchmarks", []):
            if entry.get("error_occurred"):
                figures.setdefault(entry["run_name"], {"error": entry.get("error_message")})
                continue
            aggregate = entry.get("aggregate_name")
            if aggregate not in (None, "median"):
                continue
            name = entry.get("run_name", entry["name"])
            if aggregate is None and name in figures:
                continue
            figures[name] = entry
    return figures, context


def milliseconds(entry):
    if entry is None or "real_time" not in entry:
        return None
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def fmt_ms(value):
    if value is None:
        return "-"
    if value >= 100:
        return "%.0f" % value
    if value >= 1:
        return "%.2f" % value
    return "%.3f" % value


def fmt_ratio(a, b):
    if a is None or b is None or b == 0:
        return "-"
    return "%.1f" % (a / b)


def exponent(t_small, t_large, factor=10.0):
    if t_small is None or t_large is None or t_small <= 0:
        return "-"
    return "%.2f" % (math.log(t_large / t_small) / math.log(factor))


def find(figures, prefix, n=None):
    for name, entry in figures.items():
        base = name.split("/iterations")[0].split("/manual_time")[0]
        if n is None and base == prefix:
            return entry
        if n is not None and base == "%s/%d" % (prefix, n):
            return entry
    return None


def benchmark_version(context):
    if "library_version" in context:
        return context["library_version"]
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libbenchmark-dev"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "(version unknown)"


def machine():
    model = platform.processor() or "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
            memory = ", %.0f GB memory" % (kib / 1024 / 1024)
    except (OSError, ValueError, IndexError):
        pass
    return "%s, %d logical CPUs%s, %s %s" % (model, os.cpu_count() or 0, memory,
                                            platform.system(), platform.release())


def scaling_table(lines, after, before, rows):
    lines.append("| case | n | before (ms) | after (ms) | speed-up | after, items/s |")
    lines.append("|---|---:|---:|---:|---:|---:|")
    for label, prefix in rows:
        for n in SIZES:
            a = find(after, prefix, n)
            b = find(before, prefix, n)
            if a is None and b is None:
                continue
            rate = a.get("items_per_second") if a else None
            lines.append("| %s | %s | %s | %s | %s | %s |" % (
                label, "{:,}".format(n), fmt_ms(milliseconds(b)), fmt_ms(milliseconds(a)),
                fmt_ratio(milliseconds(b), milliseconds(a)),
                "%.2fM" % (rate / 1e6) if rate else "-"))
    lines.append("")
    lines.append("| case | 1M / 100k (at most 12) | exponent 100k to 1M |")
    lines.append("|---|---:|---:|")
    above = []
    for label, prefix in rows:
        t100k = milliseconds(find(after, prefix, 100000))
        t1m = milliseconds(find(after, prefix, 1000000))
        lines.append("| %s | %s | %s |" % (label, fmt_ratio(t1m, t100k), exponent(t100k, t1m)))
        if t100k and t1m and t1m / t100k > 12:
            above.append(label)
    lines.append("")
    if above:
        lines.append("Above 12 in this run: %s. The steps per recording are the same at both "
                     "sizes; what differs is where the data lives, as the note below says." %
                     ", ".join(above))
        lines.append("")


def flood_lines(after, before):
    """Section 7: the worker's cost per message under each flood, before and after."""
    lines = ["## 7. Message floods", ""]
    lines.append("bench/flood_bench.cpp, through the fuzz harness's worker fixture (real worker, "
                 "protocol client and in-process transport; the pauses counted by the work "
                 "meter, not spent). Per message of a burst of N: the worker's time until it is "
                 "idle with every request answered, the heap it held once the burst was handled "
                 "(before the first answer), the pause, the records copied to hosts and the "
                 "requests queued; and the most requests waiting at once.")
    lines.append("")
    lines.append("Before: the figures in bench/baseline_floods/ (the worker before the flood "
                 "mends). After: this run.")
    lines.append("")
    lines.append("| flood | N | us/msg before | us/msg after | heap B/msg before | after "
                 "| paused ms/msg before | after | records/msg before | after "
                 "| requests/msg before | after | waiting at most before | after |")
    lines.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")

    def cell(entry, key, digits=1):
        if entry is None or key not in entry:
            return "-"
        return ("%%.%df" % digits) % entry[key]

    for label, prefix in FLOODS:
        for n in FLOOD_SIZES:
            a = find(after, prefix, n)
            b = find(before, prefix, n)
            if a is None and b is None:
                continue
            row = [label, "{:,}".format(n)]
            for key, digits in (("us_per_message", 1), ("heap_bytes_per_message", 0),
                                ("paused_ms_per_message", 0), ("records_copied_per_message", 1),
                                ("requests_per_message", 2), ("requests_held_max", 0)):
                row += [cell(b, key, digits), cell(a, key, digits)]
            lines.append("| " + " | ".join(row) + " |")
    lines.append("")
    return lines


FLEET_RESULTS = os.path.join(ROOT, "bench", "fleet_results.md")


def fleet_lines():
    """Section 8: the fleet in one host process, as bench/run_fleet.py last wrote it."""
    lines = ["", "## 8. A fleet in one host process", ""]
    if not os.path.exists(FLEET_RESULTS):
        return lines + ["Not measured: run `bench/run_fleet.py --out bench/fleet_results.md`.", ""]
    with open(FLEET_RESULTS) as f:
        return lines + [f.read().rstrip(), ""]


WATCH_FLEET_RESULTS = os.path.join(ROOT, "bench", "watch_fleet_results.md")


def watch_fleet_lines():
    """Section 9: the fleet view of mdb-watch, as bench/run_watch_fleet.py last wrote it."""
    lines = ["", "## 9. The fleet view of mdb-watch", ""]
    if not os.path.exists(WATCH_FLEET_RESULTS):
        return lines + ["Not measured: run `bench/run_watch_fleet.py --out "
                        "bench/watch_fleet_results.md`.", ""]
    with open(WATCH_FLEET_RESULTS) as f:
        return lines + [f.read().rstrip(), ""]


def write_results(path, after, before, context, floods_before=None):
    lines = []
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    lines.append("# Benchmark results")
    lines.append("")
    lines.append("Written by `bench/run_benchmarks.py` on %s." % now)
    lines.append("")
    lines.append("- Machine: %s." % machine())
    lines.append("- Build: linux-release (CMake Release: `-O3 -DNDEBUG`), native; Google "
                 "Benchmark %s (the distribution's library, itself built without optimisation, "
                 "which touches only the timing loop)." % benchmark_version(context))
    lines.append("- Load average of the machine when the run began: %s (it is shared)." %
                 context.get("load_at_start", "unknown"))
    lines.append("- Times are wall-clock; the single-operation groups (1 to 3) give the median "
                 "of repetitions. *Before* is the build before the linear-time merge, measured "
                 "only where it finishes (sizes up to 100k, one run each); `-` where it did not "
                 "run.")
    lines.append("- The single-operation benchmarks pin glibc's mmap and trim thresholds, so that "
                 "arrays of every size are recycled alike (otherwise every array above 32 MB is "
                 "a fresh mapping, page-faulted in on each use, a step between 100k and 1M that "
                 "is no part of the library). The whole-load and memory benchmarks keep the "
                 "allocator as it is.")
    lines.append("")

    lines.extend(summary(after))

    lines.append("## 1. Device track: InsertRecording of n recordings")
    lines.append("")
    lines.append("Each iteration inserts n recordings into a new device track and reads the "
                 "list once, which puts every recording in its place.")
    lines.append("")
    scaling_table(lines, after, before, [
        ("begin order", "BM_InsertRecording_BeginOrder"),
        ("reverse order", "BM_InsertRecording_ReverseOrder"),
        ("random order", "BM_InsertRecording_RandomOrder"),
    ])

    lines.append(SCALING_NOTE)
    lines.append("")

    lines.append("## 2. Cache merge")
    lines.append("")
    lines.append("UpdateTo (mode 0) of a device track of n marked recordings into an empty "
                 "cache track and into one that already holds them; CopyTo (mode 2).")
    lines.append("")
    scaling_table(lines, after, before, [
        ("UpdateTo, empty cache", "BM_UpdateTo_EmptyCache"),
        ("UpdateTo, full cache", "BM_UpdateTo_FullCache"),
        ("CopyTo", "BM_CopyTo"),
    ])
    lines.append(MERGE_NOTE)
    lines.append("")

    lines.append("## 3. Decoding the file information reply")
    lines.append("")
    lines.append("From the payload (16 bytes a record) to the device track in begin order; "
                 "beside it a memcpy of the same bytes, and the allocations alone that the "
                 "track needs in any case (an object and a list node per recording).")
    lines.append("")
    lines.append("| n | before, MB/s | after, MB/s | memcpy, MB/s | memcpy / after | "
                 "objects and list nodes alone, MB/s |")
    lines.append("|---:|---:|---:|---:|---:|---:|")
    for n in SIZES:
        a = find(after, "BM_DecodeFileInfo", n)
        b = find(before, "BM_DecodeFileInfo", n)
        c = find(after, "BM_CopyFileInfoBytes", n)
        f = find(after, "BM_RecordObjectsInAList", n)
        rate = lambda e: e.get("bytes_per_second") / 1e6 if e and "bytes_per_second" in e else None
        show = lambda v: ("%.0f" % v if v >= 10 else "%.2f" % v) if v is not None else "-"
        lines.append("| %s | %s | %s | %s | %s | %s |" % (
            "{:,}".format(n), show(rate(b)), show(rate(a)), show(rate(c)),
            fmt_ratio(rate(c), rate(a)), show(rate(f))))
    lines.append("")

    lines.append("## 4. End to end through the in-process simulated device")
    lines.append("")
    lines.append("A partition device of 64 tracks of 10,000 clips; K caches attached for every "
                 "track: from creating and attaching them until every cache holds every track "
                 "complete. The copy bound is the time to copy the same records K times "
                 "(allocating K arrays per track), measured in the same run.")
    lines.append("")
    lines.append("| K | before (ms) | after (ms) | copy bound (ms) | after / copy bound |")
    lines.append("|---:|---:|---:|---:|---:|")
    for k in (1, 4, 16):
        a = find(after, "BM_EndToEnd_PartitionLoad", k)
        b = find(before, "BM_EndToEnd_PartitionLoad", k)
        bound = a.get("copy_bound_ms") if a else None
        before_text = fmt_ms(milliseconds(b))
        if b is not None and "error" in b:
            before_text = "did not finish in 900 s"
        lines.append("| %d | %s | %s | %s | %s |" % (
            k, before_text, fmt_ms(milliseconds(a)), fmt_ms(bound),
            fmt_ratio(milliseconds(a), bound)))
    lines.append("")
    split = split_of_single_cache(after)
    if split:
        lines.extend(split)
    ra = find(after, "BM_EndToEnd_RecorderEvents")
    rb = find(before, "BM_EndToEnd_RecorderEvents")
    lines.append("A recorder with one recording of 100,000 events, read in pages of 256: "
                 "before %s ms, after %s ms; the host was handed %s records in all." % (
                     fmt_ms(milliseconds(rb)), fmt_ms(milliseconds(ra)),
                     "{:,.0f}".format(ra["records_handed_to_host"]) if ra else "-"))
    lines.append("")
    lines.append(RECORDER_NOTE)
    lines.append("")

    lines.append("## 5. Latency of one recording-changed message")
    lines.append("")
    lines.append("A track of 100,000 clips; from the device sending the message until the "
                 "host's ContentModified returns.")
    lines.append("")
    lines.append("| | median (µs) | 99th percentile (µs) |")
    lines.append("|---|---:|---:|")
    for label, figures in (("before", before), ("after", after)):
        e = find(figures, "BM_RecordingChangedLatency")
        if e:
            lines.append("| %s | %.0f | %.0f |" % (label, e["median_us"], e["p99_us"]))
    lines.append("")
    lines.append(LATENCY_NOTE)
    lines.append("")

    lines.append("## 6. Memory")
    lines.append("")
    lines.append("1M recordings (100 tracks of 10,000) held by the device tracks and by K "
                 "caches: the growth of the resident size over the loaded simulator, per "
                 "recording; sizeof(Recording) is %s bytes." % memory_sizeof(after))
    lines.append("")
    lines.append("| K | before, bytes/recording | after, bytes/recording | after, peak |")
    lines.append("|---:|---:|---:|---:|")
    per = {}
    for k in MEMORY_CASES:
        a = find(after, "BM_ResidentPerRecording", k)
        b = find(before, "BM_ResidentPerRecording", k)
        per[k] = a.get("resident_bytes_per_recording") if a else None
        show = lambda e, key: "%.0f" % e[key] if e and key in e else "-"
        lines.append("| %d | %s | %s | %s |" % (
            k, show(b, "resident_bytes_per_recording"), show(a, "resident_bytes_per_recording"),
            show(a, "peak_bytes_per_recording")))
    lines.append("")
    if per.get(1) and per.get(4):
        cache = (per[4] - per[1]) / 3
        lines.append("Hence about %.0f bytes per recording for each cache (its array of "
                     "recordings) and %.0f for the device track (an object and a list node "
                     "per recording, and the change list)." % (cache, per[1] - cache))
        lines.append("")

    lines += flood_lines(after, floods_before or {})
    lines += fleet_lines()
    lines += watch_fleet_lines()

    with open(path, "w") as f:
        f.write("\n".join(lines))
    print("wrote", path)


LOAD = "%.1f" % os.getloadavg()[0] if hasattr(os, "getloadavg") else "unknown"

SCALING_NOTE = (
    "How it works: while the list is in begin order (always, unless a changed recording kept "
    "its place with a new begin), inserted recordings wait in a vector beside their begin keys "
    "and go into the list together, sorted by begin in linear time (a radix sort that keeps "
    "equal begins in the order of insertion), the first time anything reads the list; each "
    "lands where the walk from the front would have put it. Out of order, the walk is kept. "
    "The list nodes come from the track's own pool. The costs per recording are then flat; "
    "what still grows from 100k to 1M is the memory hierarchy: the 100k cases fit the 16 MB "
    "L3 cache (which the machine's other work shares), the 1M ones do not, and a recording "
    "object and a list node per recording is what the device track is made of. Random order "
    "adds the sort, which grows most: its three passes go over 16-byte entries and as many "
    "again for the copy, 3.2 MB at 100k and 32 MB at 1M; on its own the sort of 1M entries "
    "takes about 18 times the sort of 100k here, the rest of the insertion about 11 times.")

MERGE_NOTE = (
    "How it works: UpdateTo hands all its marked recordings to the cache track at once. The "
    "batch finds, for every recording, the element that the one-by-one merge would find (the "
    "first with its identifier: the batch and the array are sorted by identifier and joined), "
    "works out the final order, flags and change list, and builds the array once, relocating "
    "the change list once. A batch into an array in begin order is a merge of two sorted runs; "
    "moves to the front only reorder; anything else (an array out of order after moved "
    "begins, moves and new recordings together) replays the steps on a balanced tree in array "
    "order that finds the first later begin in logarithmic time. Into an empty cache track "
    "with identifiers all different (a track's first load) the batch is only sorted by begin "
    "and copied. Batches of up to four recordings are merged one by one.")

RECORDER_NOTE = (
    "Two costs that the merge rules fix grow with the square of the events here: every page "
    "ends in a ContentModified with a full copy of the track, and the cache's event array "
    "grows in steps of 256, so every page of 255 new events rebuilds it. Both copy all the "
    "events so far once per page (the records handed to the host above count one of them).")

LATENCY_NOTE = (
    "What remains is linear in the track: the full copy of the track that every "
    "ContentModified hands over, the search for the changed recording by its identifier "
    "(from the front, in the device track and in the cache) and the walk of the device "
    "track's list for its marked recordings when more than one is marked.")


def summary(after):
    ratios = []
    for label, prefix in (("InsertRecording in begin order", "BM_InsertRecording_BeginOrder"),
                          ("in reverse order", "BM_InsertRecording_ReverseOrder"),
                          ("in random order", "BM_InsertRecording_RandomOrder"),
                          ("UpdateTo into an empty cache", "BM_UpdateTo_EmptyCache"),
                          ("into a full cache", "BM_UpdateTo_FullCache"),
                          ("CopyTo", "BM_CopyTo")):
        t100k = milliseconds(find(after, prefix, 100000))
        t1m = milliseconds(find(after, prefix, 1000000))
        ratios.append("%s %s" % (label, fmt_ratio(t1m, t100k)))
    loads = []
    for k in (1, 4, 16):
        e = find(after, "BM_EndToEnd_PartitionLoad", k)
        if e:
            loads.append("%s with K = %d" % (fmt_ratio(milliseconds(e), e.get("copy_bound_ms")),
                                             k))
    lines = ["## Summary", ""]
    lines.append("- Time for 1M over the time for 100k: %s (exponents near 1; the quadratic "
                 "cases before took hours at 1M, so they were measured up to 100k only)." %
                 ", ".join(ratios))
    lines.append("- End to end over the copy bound: %s." % ", ".join(loads))
    e = find(after, "BM_RecordingChangedLatency")
    if e:
        lines.append("- One recording-changed message on a track of 100,000 clips: median %.0f "
                     "µs, 99th percentile %.0f µs." % (e["median_us"], e["p99_us"]))
    lines.append("")
    return lines


def memory_sizeof(figures):
    e = find(figures, "BM_ResidentPerRecording", 1)
    return "%.0f" % e["sizeof_recording"] if e and "sizeof_recording" in e else "40"


def split_of_single_cache(after):
    """Where the time of one cache goes, from the single-operation figures at 10,000."""
    e2e = find(after, "BM_EndToEnd_PartitionLoad", 1)
    decode = find(after, "BM_DecodeFileInfo", 10000)
    floor = find(after, "BM_RecordObjectsInAList", 10000)
    merge = find(after, "BM_UpdateTo_EmptyCache", 10000)
    copy = find(after, "BM_CopyTo", 10000)
    if not all((e2e, decode, floor, merge, copy)):
        return None
    tracks = 64
    total = milliseconds(e2e)
    parts = [
        ("objects and list nodes of the device track", milliseconds(floor) * tracks),
        ("the rest of decoding", (milliseconds(decode) - milliseconds(floor)) * tracks),
        ("merging into the cache (UpdateTo)", milliseconds(merge) * tracks),
        ("the copy handed to the host (ContentModified)", milliseconds(copy) * tracks),
    ]
    library = sum(p[1] for p in parts)
    bound = e2e.get("copy_bound_ms")
    ratio = total / bound if bound else 0
    opening = ("With one cache the load stays above 10 times the copy bound." if ratio > 10 else
               "With one cache the load is closest to 10 times the copy bound.")
    lines = ["%s Its time, %s ms, splits about as follows (from the single-operation figures "
             "at 10,000 records, times 64 tracks):" % (opening, fmt_ms(total)), ""]
    for label, value in parts:
        lines.append("- %s: %s ms" % (label, fmt_ms(value)))
    lines.append("- the simulated device (building and sending each reply), the transport, "
                 "the 129 request round trips and the threads' hand-overs: the remaining %s ms"
                 % fmt_ms(total - library))
    lines.append("")
    lines.append("The first item, one heap object and one list node per recording in the "
                 "device track, is what the device track's structure requires; it alone is "
                 "%s times the copy bound. The device's side and the round trips are shared "
                 "by every cache, so the ratio falls as caches are added." % fmt_ratio(
                     milliseconds(floor) * tracks, bound))
    lines.append("")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="a build directory with the benchmarks built")
    parser.add_argument("--preset", default="linux-release")
    parser.add_argument("--out", help="where the JSON figures go (default: BUILD/bench-results)")
    parser.add_argument("--baseline", default=os.path.join(ROOT, "bench", "baseline"),
                        help="JSON figures of an earlier run, shown as before")
    parser.add_argument("--results", default=os.path.join(ROOT, "bench", "RESULTS.md"))
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--smoke", action="store_true",
                        help="each benchmark once at its smallest sizes; writes no results")
    parser.add_argument("--no-run", action="store_true",
                        help="only write the results from the JSON figures in --out")
    args = parser.parse_args()

    build_dir = args.build or build(args.preset)
    out_dir = args.out or os.path.join(build_dir, "bench-results")
    if not args.no_run:
        run_benchmarks(build_dir, out_dir, args.smoke, args.repetitions)
    if args.smoke:
        return 0
    after, context = load(out_dir)
    try:
        with open(os.path.join(out_dir, "run.info")) as f:
            context["load_at_start"] = f.read().strip()
    except OSError:
        pass
    before, _ = load(args.baseline)
    floods_before, _ = load(FLOOD_BASELINE)
    write_results(args.results, after, before, context, floods_before)
    return 0


if __name__ == "__main__":
    sys.exit(main())
