// dotnet_host: a host written in C# that reaches the library through P/Invoke and the C
// interface alone, as a .NET video client would.
//
//   mono dotnet_host.exe HARDWARE_VERSION EXPECTED_FILE ADDRESS
//
// Attaches to the device at ADDRESS for every track through delegates it keeps alive, waits until
// the cache holds exactly what EXPECTED_FILE describes (the form c_host.c prints) or until 90
// seconds have passed, runs the time queries on every track against its copy, reads the
// complete count and a failure reason and destroys the database. Exit status 0 when
// everything matched, 1 otherwise. The library is found by its name ("veltomdb": libveltomdb.so
// on the library path, veltomdb.dll beside the program).
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

static class Native {
    const string Library = "veltomdb";

    public const int Ok = 0, NotAttached = -3, NotFound = -4, BufferTooSmall = -5,
                     AlreadyAttached = -7;
    public const int StatusReady = 2;

    [StructLayout(LayoutKind.Sequential)]
    public struct Time {
        public uint seconds;
        public uint milliseconds;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct TrackInfo {
        public uint number;
        public int status;
        public uint encoding;
        public uint line;
        public uint address;
        public int modified;
        public uint recordingCount;
        public uint eventCount;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 260)] public ushort[] name;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 780)] public byte[] nameUtf8;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Recording {
        public uint id;
        public Time begin;
        public Time end;
        public uint encoding;
        public uint flags;
        public int utcOffset;
        public int modified;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Event {
        public uint id;
        public uint type;
        public Time begin;
        public Time end;
        public int modified;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Failure {
        public int code;
        public uint opcode;
        public uint detail;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 128)] public byte[] text;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Span {
        public Time begin;
        public Time end;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct RecordingsAt {
        public int covered;
        public int hasBefore;
        public int hasAfter;
        public Recording covering;
        public Recording before;
        public Recording after;
    }

    // The callbacks run on the library's worker thread. The delegates behind these pointers must
    // stay reachable until VeltoMdbDestroy has returned: the library keeps only the pointers.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void StatusCallback(IntPtr user, IntPtr database, int status);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int TrackCallback(IntPtr user, IntPtr database, IntPtr track);

    [StructLayout(LayoutKind.Sequential)]
    public struct Callbacks {
        public IntPtr onStatus;
        public IntPtr onTrack;
        public IntPtr user;
    }

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr VeltoMdbGetLibraryVersion();
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbCreate(byte[] address, uint hardwareVersion,
                                            ref Callbacks callbacks, out IntPtr database);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern void VeltoMdbDestroy(IntPtr database);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbAttach(IntPtr database, int updates, int[] trackNumbers,
                                            uint count);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbDetach(IntPtr database);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbGetStatus(IntPtr database, out int status);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbGetTrackCounts(IntPtr database, out uint cached,
                                                    out uint ready);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbGetDeviceTracks(IntPtr database, [Out] TrackInfo[] tracks,
                                                     uint capacity, out uint count);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbFindTrack(IntPtr database, uint number, out TrackInfo info);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbCopyTrack(IntPtr database, uint number, out TrackInfo info,
                                               [Out] Recording[] recordings,
                                               uint recordingCapacity, out uint recordingCount,
                                               [Out] Event[] events, uint eventCapacity,
                                               out uint eventCount);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbGetFailure(IntPtr database, out Failure failure);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbGetCompleteCount(IntPtr database, out uint complete);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbGetRecordingsIn(IntPtr database, uint number, ref Time from,
                                                     ref Time to, [Out] Recording[] recordings,
                                                     uint capacity, out uint count);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbGetEventsIn(IntPtr database, uint number, ref Time from,
                                                 ref Time to, [Out] Event[] events, uint capacity,
                                                 out uint count);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbFindRecordingsAt(IntPtr database, uint number, ref Time at,
                                                      out RecordingsAt found);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int VeltoMdbGetGaps(IntPtr database, uint number, ref Time from,
                                             ref Time to, ref Time minimumGap, [Out] Span[] gaps,
                                             uint capacity, out uint count, out Time recorded,
                                             out double share);

    public static string Utf8(byte[] text) {
        int length = Array.IndexOf(text, (byte)0);
        return Encoding.UTF8.GetString(text, 0, length < 0 ? text.Length : length);
    }
}

static class DotnetHost {
    static readonly DateTime Epoch = new DateTime(2000, 1, 1, 0, 0, 0, DateTimeKind.Utc);
    static readonly AutoResetEvent Changed = new AutoResetEvent(false);
    static int trackCalls;
    // Kept in static fields so that the garbage collector never frees what the library calls.
    static Native.StatusCallback onStatus = OnStatus;
    static Native.TrackCallback onTrack = OnTrack;
    static readonly List<string> Failures = new List<string>();

    static void OnStatus(IntPtr user, IntPtr database, int status) {
        Changed.Set();
    }

    static int OnTrack(IntPtr user, IntPtr database, IntPtr track) {
        Interlocked.Increment(ref trackCalls);
        Changed.Set();
        return 1;
    }

    static void Check(bool condition, string what) {
        if (!condition) Failures.Add(what);
    }

    static string TextOf(Native.Time time) {
        return Epoch.AddSeconds(time.seconds).ToString("yyyy-MM-ddTHH:mm:ss") + "." +
               time.milliseconds.ToString("D3");
    }

    static string Identifier(uint id) {
        return (id & 0x80000000u) != 0 ? "auto" : id.ToString();
    }

    // The cache in c_host.c's form, or null while the device's track list is not there.
    static string CacheText(IntPtr db) {
        uint count;
        Native.VeltoMdbGetDeviceTracks(db, null, 0, out count);
        var tracks = new Native.TrackInfo[Math.Max(count, 1u)];
        if (Native.VeltoMdbGetDeviceTracks(db, tracks, (uint)tracks.Length, out count) !=
            Native.Ok) {
            return null;
        }
        var text = new StringBuilder();
        for (uint i = 0; i < count; ++i) {
            Native.TrackInfo info;
            if (Native.VeltoMdbFindTrack(db, tracks[i].number, out info) != Native.Ok) return null;
            var recordings = new Native.Recording[Math.Max(info.recordingCount, 1u)];
            var events = new Native.Event[Math.Max(info.eventCount, 1u)];
            uint haveRecordings, haveEvents;
            if (Native.VeltoMdbCopyTrack(db, tracks[i].number, out info, recordings,
                                         (uint)recordings.Length, out haveRecordings, events,
                                         (uint)events.Length, out haveEvents) != Native.Ok) {
                return null;  // grew between the two calls: the next pass sees it whole
            }
            text.AppendFormat("track {0} \"{1}\" status {2} encoding 0x{3:X} line {4} " +
                                  "address 0x{5:X8}\n",
                              info.number, Native.Utf8(info.nameUtf8), info.status,
                              info.encoding, info.line, info.address);
            for (uint r = 0; r < haveRecordings; ++r) {
                Native.Recording c = recordings[r];
                text.AppendFormat("  recording {0} {1} {2} encoding 0x{3:X} flags 0x{4:X} utc {5}\n",
                                  Identifier(c.id), TextOf(c.begin), TextOf(c.end), c.encoding,
                                  c.flags, c.utcOffset);
            }
            for (uint e = 0; e < haveEvents; ++e) {
                Native.Event c = events[e];
                text.AppendFormat("  event {0} type {1} {2} {3}\n", Identifier(c.id), c.type,
                                  TextOf(c.begin), TextOf(c.end));
            }
        }
        return text.ToString();
    }

    static bool SameRecording(Native.Recording a, Native.Recording b) {
        return a.id == b.id && a.begin.seconds == b.begin.seconds &&
               a.begin.milliseconds == b.begin.milliseconds && a.end.seconds == b.end.seconds &&
               a.end.milliseconds == b.end.milliseconds;
    }

    static long Millis(Native.Time time) {
        return (long)time.seconds * 1000 + time.milliseconds;
    }

    // The time queries of every cached track against its full copy, which CacheText has matched
    // with the expected content: the track's span holds every recording in the copy's order (the
    // device's, by begin), nothing lies before the first, a buffer of one gets the first and the
    // whole count, the first recording covers its begin, and the gaps and the recorded time make
    // up the span.
    static void CheckTimeQueries(IntPtr db) {
        uint count;
        Native.VeltoMdbGetDeviceTracks(db, null, 0, out count);
        var tracks = new Native.TrackInfo[Math.Max(count, 1u)];
        if (Native.VeltoMdbGetDeviceTracks(db, tracks, (uint)tracks.Length, out count) !=
            Native.Ok) {
            Check(false, "device tracks for the time queries");
            return;
        }
        var zero = new Native.Time();
        var endOfTime = new Native.Time { seconds = 0xFFFFFFFFu, milliseconds = 1000 };
        for (uint t = 0; t < count; ++t) {
            uint number = tracks[t].number;
            Native.TrackInfo info;
            Check(Native.VeltoMdbFindTrack(db, number, out info) == Native.Ok, "FindTrack");
            var recordings = new Native.Recording[Math.Max(info.recordingCount, 1u)];
            var events = new Native.Event[Math.Max(info.eventCount, 1u)];
            uint haveRecordings, haveEvents, found;
            if (Native.VeltoMdbCopyTrack(db, number, out info, recordings, (uint)recordings.Length,
                                         out haveRecordings, events, (uint)events.Length,
                                         out haveEvents) != Native.Ok) {
                Check(false, "copy for the time queries");
                continue;
            }
            var inRange = new Native.Recording[haveRecordings + 1];
            var eventsInRange = new Native.Event[haveEvents + 1];
            Check(Native.VeltoMdbGetEventsIn(db, number, ref zero, ref endOfTime, eventsInRange,
                                             (uint)eventsInRange.Length, out found) == Native.Ok &&
                      found == haveEvents,
                  "events of all time, track " + number);
            if (haveRecordings == 0) {
                Check(Native.VeltoMdbGetRecordingsIn(db, number, ref zero, ref endOfTime, inRange,
                                                     (uint)inRange.Length, out found) ==
                              Native.Ok &&
                          found == 0,
                      "no recordings of an empty track " + number);
                continue;
            }
            Native.Time from = recordings[0].begin;
            Native.Time to = recordings[haveRecordings - 1].end;
            bool whole = Native.VeltoMdbGetRecordingsIn(db, number, ref from, ref to, inRange,
                                                        (uint)inRange.Length, out found) ==
                             Native.Ok &&
                         found == haveRecordings;
            for (uint i = 0; whole && i < found; ++i) {
                whole = SameRecording(inRange[i], recordings[i]);
            }
            Check(whole, "the recordings of the span of track " + number);
            Check(Native.VeltoMdbGetRecordingsIn(db, number, ref zero, ref from, inRange,
                                                 (uint)inRange.Length, out found) == Native.Ok &&
                      found == 0,
                  "nothing before the first recording of track " + number);
            var one = new Native.Recording[1];
            Check(Native.VeltoMdbGetRecordingsIn(db, number, ref from, ref to, one, 1,
                                                 out found) ==
                          (haveRecordings > 1 ? Native.BufferTooSmall : Native.Ok) &&
                      found == haveRecordings && SameRecording(one[0], recordings[0]),
                  "a buffer of one, track " + number);
            Native.RecordingsAt at;
            Check(Native.VeltoMdbFindRecordingsAt(db, number, ref from, out at) == Native.Ok &&
                      at.covered != 0 && at.covering.id == recordings[0].id,
                  "the first recording covers its begin, track " + number);
            var gaps = new Native.Span[haveRecordings + 1];
            uint gapCount;
            Native.Time recorded;
            double share;
            Check(Native.VeltoMdbGetGaps(db, number, ref from, ref to, ref zero, gaps,
                                         (uint)gaps.Length, out gapCount, out recorded,
                                         out share) == Native.Ok,
                  "the gaps of the span of track " + number);
            long covered = Millis(recorded);
            for (uint i = 0; i < gapCount && i < gaps.Length; ++i) {
                covered += Millis(gaps[i].end) - Millis(gaps[i].begin);
            }
            Check(covered == Millis(to) - Millis(from) && share > 0 && share <= 1,
                  "gaps and recorded time make up the span of track " + number);
        }
    }

    static int Main(string[] args) {
        if (args.Length != 3) {
            Console.Error.WriteLine("usage: dotnet_host HARDWARE_VERSION EXPECTED_FILE ADDRESS");
            return 2;
        }
        // The structs' sizes as the C header gives them, the same on 32 and 64 bits.
        Check(Marshal.SizeOf(typeof(Native.TrackInfo)) == 1332, "size of VeltoMdbTrackInfo");
        Check(Marshal.SizeOf(typeof(Native.Recording)) == 36, "size of VeltoMdbRecording");
        Check(Marshal.SizeOf(typeof(Native.Event)) == 28, "size of VeltoMdbEvent");
        Check(Marshal.SizeOf(typeof(Native.Failure)) == 140, "size of VeltoMdbFailure");
        Check(Marshal.SizeOf(typeof(Native.Span)) == 16, "size of VeltoMdbSpan");
        Check(Marshal.SizeOf(typeof(Native.RecordingsAt)) == 120, "size of VeltoMdbRecordingsAt");
        Check(Marshal.PtrToStringAnsi(Native.VeltoMdbGetLibraryVersion()) == "0.1.0",
              "library version");

        uint hardware = Convert.ToUInt32(args[0], args[0].StartsWith("0x") ? 16 : 10);
        string expected = File.ReadAllText(args[1], Encoding.UTF8).Replace("\r", "");
        var callbacks = new Native.Callbacks {
            onStatus = Marshal.GetFunctionPointerForDelegate(onStatus),
            onTrack = Marshal.GetFunctionPointerForDelegate(onTrack), user = IntPtr.Zero
        };
        // The address is UTF-8 and zero-terminated.
        byte[] address = Encoding.UTF8.GetBytes(args[2] + "\0");
        IntPtr db;
        if (Native.VeltoMdbCreate(address, hardware, ref callbacks, out db) != Native.Ok) {
            Console.Error.WriteLine("dotnet_host: cannot create the database");
            return 1;
        }
        Native.TrackInfo unused;
        Check(Native.VeltoMdbFindTrack(db, 1, out unused) == Native.NotAttached,
              "FindTrack before Attach");
        uint complete;
        Check(Native.VeltoMdbGetCompleteCount(db, out complete) == Native.Ok && complete == 0,
              "no complete track before Attach");
        int[] every = { -1 };
        Check(Native.VeltoMdbAttach(db, 1, every, 1) == Native.Ok, "Attach");
        Check(Native.VeltoMdbAttach(db, 1, every, 1) == Native.AlreadyAttached, "second Attach");

        string text = null;
        for (int pass = 0; pass < 90; ++pass) {
            text = CacheText(db);
            if (text == expected) break;
            Changed.WaitOne(1000);
        }
        Check(text == expected, "the cache matches " + args[1] + "; it holds:\n" + text);

        int status;
        Check(Native.VeltoMdbGetStatus(db, out status) == Native.Ok &&
                  status == Native.StatusReady,
              "status ready");
        CheckTimeQueries(db);
        uint cached, ready;
        Check(Native.VeltoMdbGetTrackCounts(db, out cached, out ready) == Native.Ok &&
                  cached > 0 && ready == cached,
              "every cached track ready");
        // Attached with a filter (-1: every track), the complete count says that every wanted
        // track is loaded once it equals the cached count.
        Check(Native.VeltoMdbGetCompleteCount(db, out complete) == Native.Ok && complete == cached,
              "every wanted track complete");
        Native.Failure failure;
        Check(Native.VeltoMdbGetFailure(db, out failure) == Native.Ok && failure.code == 0 &&
                  Native.Utf8(failure.text) == "",
              "no failure");
        Check(Thread.VolatileRead(ref trackCalls) > 0, "track callbacks arrived");
        Check(Native.VeltoMdbFindTrack(db, 0xFFFFFFF0u, out unused) == Native.NotFound,
              "FindTrack of an unknown number");
        Check(Native.VeltoMdbDetach(db) == Native.Ok, "Detach");
        Native.VeltoMdbDestroy(db);

        // A device that is not there: the failure reason names what went wrong, in UTF-8 text.
        if (!FailureOfAbsentDevice(hardware)) Failures.Add("failure reason of an absent device");

        foreach (string what in Failures) Console.Error.WriteLine("dotnet_host: FAILED: " + what);
        if (Failures.Count == 0) Console.WriteLine("dotnet_host: ok");
        return Failures.Count == 0 ? 0 : 1;
    }

    // A loopback port that was free a moment ago: nobody listens there, so the connection is
    // refused.
    static int ClosedPort() {
        var listener = new System.Net.Sockets.TcpListener(System.Net.IPAddress.Loopback, 0);
        listener.Start();
        int port = ((System.Net.IPEndPoint)listener.LocalEndpoint).Port;
        listener.Stop();
        return port;
    }

    static bool FailureOfAbsentDevice(uint hardware) {
        var callbacks = new Native.Callbacks {
            onStatus = Marshal.GetFunctionPointerForDelegate(onStatus),
            onTrack = Marshal.GetFunctionPointerForDelegate(onTrack), user = IntPtr.Zero
        };
        IntPtr db;
        if (Native.VeltoMdbCreate(Encoding.UTF8.GetBytes("127.0.0.1:" + ClosedPort() + "\0"), hardware, ref callbacks,
                                  out db) != Native.Ok) {
            return false;
        }
        int[] every = { -1 };
        Native.VeltoMdbAttach(db, 1, every, 1);
        Native.Failure failure = new Native.Failure();
        for (int pass = 0; pass < 60 && failure.code == 0; ++pass) {
            Changed.WaitOne(1000);
            Native.VeltoMdbGetFailure(db, out failure);
        }
        Native.VeltoMdbDestroy(db);
        Console.WriteLine("dotnet_host: absent device: failure {0}: {1}", failure.code,
                          Native.Utf8(failure.text));
        return failure.code != 0 && Native.Utf8(failure.text).Length > 0;
    }
}
