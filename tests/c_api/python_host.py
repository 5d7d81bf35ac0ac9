#!/usr/bin/env python3
"""A host written in Python that reaches the library through ctypes and the C interface alone.

    python_host.py LIBRARY HARDWARE_VERSION EXPECTED_FILE ADDRESS

Attaches to the device at ADDRESS for every track, waits until the cache holds exactly what
EXPECTED_FILE describes (the form c_host.c prints) or until 90 seconds have passed. Exit status
0 when it matched, 1 otherwise. Standard library only.
"""
import ctypes
import datetime
import sys
import threading

OK, NOT_ATTACHED, NOT_FOUND, ALREADY_ATTACHED = 0, -3, -4, -7
STATUS_READY = 2
EPOCH = datetime.datetime(2000, 1, 1)


class Time(ctypes.Structure):
    _fields_ = [("seconds", ctypes.c_uint), ("milliseconds", ctypes.c_uint)]


class TrackInfo(ctypes.Structure):
    _fields_ = [("number", ctypes.c_uint), ("status", ctypes.c_int), ("encoding", ctypes.c_uint),
                ("line", ctypes.c_uint), ("address", ctypes.c_uint), ("modified", ctypes.c_int),
                ("recordingCount", ctypes.c_uint), ("eventCount", ctypes.c_uint),
                ("name", ctypes.c_ushort * 260), ("nameUtf8", ctypes.c_char * 780)]


class Recording(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint), ("begin", Time), ("end", Time), ("encoding", ctypes.c_uint),
                ("flags", ctypes.c_uint), ("utcOffset", ctypes.c_int), ("modified", ctypes.c_int)]


class Event(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint), ("type", ctypes.c_uint), ("begin", Time), ("end", Time),
                ("modified", ctypes.c_int)]


class Failure(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("opcode", ctypes.c_uint), ("detail", ctypes.c_uint),
                ("text", ctypes.c_char * 128)]


STATUS_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)
TRACK_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                                  ctypes.POINTER(TrackInfo))


class Callbacks(ctypes.Structure):
    _fields_ = [("on_status", STATUS_CALLBACK), ("on_track", TRACK_CALLBACK),
                ("user", ctypes.c_void_p)]


def load(path):
    lib = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    uint_p = ctypes.POINTER(ctypes.c_uint)
    signatures = {
        "VeltoMdbGetLibraryVersion": ([], ctypes.c_char_p),
        "VeltoMdbCreate": ([ctypes.c_char_p, ctypes.c_uint, ctypes.POINTER(Callbacks),
                            ctypes.POINTER(handle)], ctypes.c_int),
        "VeltoMdbDestroy": ([handle], None),
        "VeltoMdbAttach": ([handle, ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.c_uint],
                           ctypes.c_int),
        "VeltoMdbDetach": ([handle], ctypes.c_int),
        "VeltoMdbGetStatus": ([handle, ctypes.POINTER(ctypes.c_int)], ctypes.c_int),
        "VeltoMdbGetTrackCounts": ([handle, uint_p, uint_p], ctypes.c_int),
        "VeltoMdbGetDeviceTracks": ([handle, ctypes.POINTER(TrackInfo), ctypes.c_uint, uint_p],
                                    ctypes.c_int),
        "VeltoMdbFindTrack": ([handle, ctypes.c_uint, ctypes.POINTER(TrackInfo)], ctypes.c_int),
        "VeltoMdbCopyTrack": ([handle, ctypes.c_uint, ctypes.POINTER(TrackInfo),
                               ctypes.POINTER(Recording), ctypes.c_uint, uint_p,
                               ctypes.POINTER(Event), ctypes.c_uint, uint_p], ctypes.c_int),
        "VeltoMdbGetFailure": ([handle, ctypes.POINTER(Failure)], ctypes.c_int),
    }
    for name, (arguments, result) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = arguments
        function.restype = result
    return lib


def text_of(time):
    moment = EPOCH + datetime.timedelta(seconds=time.seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%S") + ".%03u" % time.milliseconds


def identifier(value):
    return "auto" if value & 0x80000000 else str(value)


def cache_text(lib, db):
    """The cache in c_host.c's form, or None while the device's track list is not there."""
    count = ctypes.c_uint(0)
    lib.VeltoMdbGetDeviceTracks(db, None, 0, ctypes.byref(count))
    tracks = (TrackInfo * max(count.value, 1))()
    if lib.VeltoMdbGetDeviceTracks(db, tracks, len(tracks), ctypes.byref(count)) != OK:
        return None
    lines = []
    for track in tracks[:count.value]:
        info = TrackInfo()
        if lib.VeltoMdbFindTrack(db, track.number, ctypes.byref(info)) != OK:
            return None
        recordings = (Recording * max(info.recordingCount, 1))()
        events = (Event * max(info.eventCount, 1))()
        have_recordings, have_events = ctypes.c_uint(0), ctypes.c_uint(0)
        if lib.VeltoMdbCopyTrack(db, track.number, ctypes.byref(info), recordings, len(recordings),
                                 ctypes.byref(have_recordings), events, len(events),
                                 ctypes.byref(have_events)) != OK:
            return None  # grew between the two calls: the next pass sees it whole
        lines.append('track %u "%s" status %d encoding 0x%X line %u address 0x%08X' % (
            info.number, info.nameUtf8.decode("utf-8"), info.status, info.encoding, info.line,
            info.address))
        for r in recordings[:have_recordings.value]:
            lines.append("  recording %s %s %s encoding 0x%X flags 0x%X utc %d" % (
                identifier(r.id), text_of(r.begin), text_of(r.end), r.encoding, r.flags,
                r.utcOffset))
        for e in events[:have_events.value]:
            lines.append("  event %s type %u %s %s" % (identifier(e.id), e.type, text_of(e.begin),
                                                       text_of(e.end)))
    return "".join(line + "\n" for line in lines)


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    lib = load(argv[1])
    with open(argv[3], encoding="utf-8", newline="") as file:
        expected = file.read().replace("\r", "")
    changed = threading.Event()
    seen_tracks = []

    # The callbacks run on the library's worker thread: they note and return.
    def on_status(user, database, status):
        changed.set()

    def on_track(user, database, track):
        seen_tracks.append(track.contents.number)
        changed.set()
        return 1

    callbacks = Callbacks(STATUS_CALLBACK(on_status), TRACK_CALLBACK(on_track), None)
    db = ctypes.c_void_p()
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    check(lib.VeltoMdbGetLibraryVersion() == b"0.1.0", "library version")
    if lib.VeltoMdbCreate(argv[4].encode(), int(argv[2], 0), ctypes.byref(callbacks),
                          ctypes.byref(db)) != OK:
        sys.stderr.write("python_host: cannot create the database\n")
        return 1
    check(lib.VeltoMdbFindTrack(db, 1, ctypes.byref(TrackInfo())) == NOT_ATTACHED,
          "FindTrack before Attach")
    every = (ctypes.c_int * 1)(-1)
    check(lib.VeltoMdbAttach(db, 1, every, 1) == OK, "Attach")
    check(lib.VeltoMdbAttach(db, 1, every, 1) == ALREADY_ATTACHED, "second Attach")

    text = None
    for _ in range(90):
        text = cache_text(lib, db)
        if text == expected:
            break
        changed.wait(timeout=1.0)
        changed.clear()
    check(text == expected, "the cache matches %s; it holds:\n%s" % (argv[3], text))

    status = ctypes.c_int(-1)
    check(lib.VeltoMdbGetStatus(db, ctypes.byref(status)) == OK and status.value == STATUS_READY,
          "status ready")
    failure = Failure()
    check(lib.VeltoMdbGetFailure(db, ctypes.byref(failure)) == OK and failure.code == 0,
          "no failure")
    check(len(seen_tracks) > 0, "track callbacks arrived")
    check(lib.VeltoMdbFindTrack(db, 0xFFFFFFF0, ctypes.byref(TrackInfo())) == NOT_FOUND,
          "FindTrack of an unknown number")
    check(lib.VeltoMdbDetach(db) == OK, "Detach")
    lib.VeltoMdbDestroy(db)
    for what in failures:
        sys.stderr.write("python_host: FAILED: %s\n" % what)
    if not failures:
        print("python_host: ok")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
