#include "mdb-watch/help_text.h"

#include <velto/mdb/version.h>

namespace mdbwatch {

std::string HelpText() {
    return R"(mdb-watch: watch what a networked video device has recorded, through the media
database library (veltomdb).

Usage:
  mdb-watch [OPTIONS]                     watch a simulated device served by mdb-watch itself
  mdb-watch [OPTIONS] [user@]host[:port]  watch a device, or a velto-sim, at an address
  mdb-watch [OPTIONS] ADDRESS ADDRESS...  watch several devices at once (a fleet)
  mdb-watch [OPTIONS] --devices FILE      the same for the devices listed in FILE

mdb-watch attaches a MediaDatabase to the device, shows a status line while the cache loads
(plain lines when standard error is not a terminal), and prints a table of the cached tracks
once the wanted tracks are complete: number, name, encoding, source address and line, status,
recordings, first begin, last end, events. Standard output holds only the result (the table,
the changes of --follow, the JSON); the heading, the status line and the summary go to
standard error.

The device:
  --demo KIND         without an address: the simulated device to serve, partition,
                      tracklist or recorder (the default); large (64 tracks of 10,000 clips)
                      and recorderYear (a year of clips and events) show bigger caches
  --kind KIND         the kind of the device at the address: auto (the default), partition,
                      tracklist or recorder
  --hw WORD           or its hardware version word (0x10000000 is a recorder, 0xF000FC00 a
                      track-list device, 0 a partition device)
  The port defaults to 7701. An IPv6 address goes in brackets: [::1]:7701.

  Finding the kind (--kind auto, or neither --kind nor --hw): mdb-watch asks the device
  as each kind in turn, partition, track-list device, recorder, one database at a time, and
  takes the first kind whose first request (the partition list, the track list, the
  recorder query) the device answers. A refusal comes back at once, so this usually takes
  well under a second; a device that leaves a request unanswered costs up to 15 seconds
  per kind (three sends of 5 seconds). A device that answers none of them ends the watch
  with exit code 1; give its word with --hw then. A device that cannot be asked (not
  up, the login refused) ends the watch with that failure, its kind unknown; with
  --follow it is waited for and asked again.

Several devices (a fleet):
  --devices FILE      watch the devices listed in FILE (- for standard input) beside any
                      addresses given: one address a line, optionally followed by its kind
                      (auto, partition, tracklist, recorder) or its hardware version word;
                      # starts a comment (at the start of a line or after a blank), blank
                      lines are skipped. --kind or --hw is the kind of every device whose
                      line names none; the others are asked their kind, 64 at a time
  All devices are watched in one process, one database each, loading at once. The answer
  is one table, a line per device, what needs attention first (down, refused, in error, of
  no kind found, timed out, then the smallest share recorded): address, kind, state, tracks,
  recordings, the last recording's end, the share of the range recorded and its gaps (at
  least --min-gap long), and why a device is not complete. --gaps lists the gaps of every
  track of every device; --csv and --json give the same (docs/mdb-watch-json.md). With
  --follow, a device that is down is waited for until --timeout or Ctrl-C. With
  --serve, a page shows every device's state, last recording and gaps (in the range, or in
  the last 24 hours), live as they change; a click on a device opens its timeline. The exit
  code is 0 when every device completed, otherwise that of the device that needs attention
  most (as for one device below): 3 when some device was not reached; a line of the file
  that does not parse is a usage error (2).

What to watch:
  --tracks LIST       the tracks whose recordings and events to load: 1,3,7 or all (default)
  --no-updates        take in each track once; later changes of the device are not merged
  --follow, -f        keep watching after the load and print every state change and every
                      changed track (recordings added, changed or removed; events added)
                      until Ctrl-C; Ctrl-C detaches and destroys the database cleanly. A
                      device that is not up (nothing listening, no route) is waited for:
                      the status line says so while the library retries (after 1, 2, 4 ...
                      60 seconds), and mdb-watch tells when the device answers
  --timeout SECONDS   give up waiting after this long (with --follow: stop watching then);
                      without it mdb-watch waits until the load completes or fails

The time range (the table, the JSON and the picture show only the recordings and events
that overlap it; the table's counts and its first and last times are those of the range):
  --from TIME         from this time on: 2024-03-04 (its start), 2024-03-04T07:00,
                      2024-03-04T07:00:00.250, with Z or an offset (2024-03-04T08:00+01:00);
                      a time without a zone is UTC, or local time with --local
  --to TIME           up to this time (not included); a date alone takes in its whole day
  --since LENGTH      from this long before now: 90s, 45m, 2h, 7d, 2w or 1h30m

Output:
  --json              print the result as one JSON document instead of the table; with
                      --follow one JSON object per line (status, content, snapshot, end)
  --gaps              also list, per track, the stretches of the range that no recording
                      covers and the share of the range recorded (the range: --from/--to
                      where given, otherwise the first begin to the last end of all tracks);
                      in the table, in the JSON (coverage, gaps) and shaded in the picture
  --min-gap LENGTH    with --gaps: the shortest gap listed (default 1s): 90s, 5m, 2h
  --csv               print the recordings as CSV (RFC 4180) instead of the table: one row
                      per recording with record, track, trackName, number, id, begin, end,
                      durationSeconds, encoding, flags, utcOffset, eventType, eventTypeName
                      (the last two empty on a recording's row; with --follow, of the cache
                      when watching stops)
  --events            with --csv: one row per event too, its type in eventType and
                      eventTypeName (encoding, flags and utcOffset empty)
  --timeline FILE     also draw the cache as an SVG picture: one row per track, recordings
                      as bars along a time axis, events as marks; with --follow drawn anew
                      after each change, the file replaced at once (through FILE.part)
  --wide              on a terminal too, draw the table as wide as it needs; without it the
                      table is made to fit the terminal's width (names and times shortened,
                      then the source, line and encoding columns left out)
  --local             write the times of the table and of the changes in the host's local
                      time with its offset (2024-03-04T01:00:00.000+01:00); without it they
                      are in UTC, as the library gives them (2024-03-04T00:00:00.000Z). The
                      JSON and the picture are always in UTC
  --serve [ADDR:]PORT also serve a live view of the cache to a browser at
                      http://127.0.0.1:PORT/ (the timeline of every track, the status and
                      the changes as they come; /snapshot.json is the --json document);
                      it implies --follow. Only this host can reach it unless another
                      address is given (0.0.0.0:PORT, [::]:PORT); port 0 takes a free one.
                      It answers only requests for its own address (or localhost) and
                      port, from its own pages
  --verbose, -v       write the library's log lines to standard error
  --log FILE          append the library's log lines to FILE
  --help, -h          this text
  --version           the version of mdb-watch and of the library it loaded
  Short flags combine: -fv is -f -v.

The password:
  It is never taken from the command line. With a user in the address it comes from
  --password-file FILE (its first line), else from the environment variable
  MDB_WATCH_PASSWORD, else from a prompt when standard input is a terminal; without any of
  them mdb-watch logs in with an empty password. It appears in no output and no log line.
  mdb-watch removes MDB_WATCH_PASSWORD from its environment as it starts, so that it is not
  inherited and cannot be read from the process's environment.

Exit codes: the reason of every failure goes to standard error
  0    the wanted tracks completed (with --follow: they had completed when watching
       stopped)
  1    another failure: the device answered none of the kinds' first requests, the
       picture could not be written, the library failed in another way
  2    a usage error
  3    the device could not be reached: the host name does not resolve, nothing listens
       on the port, no route, or the connection dropped
  4    the device refused the login or the access
  5    the device answered a request with an error (a --kind it is not, for one)
  6    the time-out passed, or the device left a request unanswered, before the load
       completed
  7    the load completed, but the device has none of the tracks --tracks names
  130  interrupted (Ctrl-C) before the load completed

Examples:
  mdb-watch                                  the demo: a simulated recorder
  mdb-watch --demo partition --follow        a simulated partition device and its changes
  mdb-watch 127.0.0.1:7701                   a velto-sim, its kind found by asking it
  mdb-watch --kind tracklist 127.0.0.1:7701  a velto-sim serving a track-list scenario
  mdb-watch --follow 127.0.0.1:7701          wait for a device that is not up yet, then follow
  MDB_WATCH_PASSWORD=1234 mdb-watch --kind recorder admin@10.0.0.9 --tracks 17,18
  mdb-watch --json --timeout 30 --kind recorder 127.0.0.1:7701 > cache.json
  mdb-watch --timeline cache.svg             the demo, drawn as a picture
  mdb-watch --from 2024-03-04T06:00 --to 2024-03-04T12:00   what the demo recorded that morning
  mdb-watch --devices site.txt --since 24h   which devices of the site lost recording today
  mdb-watch --devices site.txt --serve 8080  the fleet page of the site, live
)";
}

// Two versions are shown because they are taken at different moments: VELTOMDB_VERSION is fixed
// when the tool is built against the library's header, while GetLibraryVersion asks the library in
// use at run time. The two can differ when the shared library is replaced without rebuilding the
// tool, and this output makes that visible.
std::string VersionText() {
    const char* loaded = velto::mdb::GetLibraryVersion();
    // The leading std::string makes each + a string concatenation. The parentheses keep the choice
    // apart from the +, which binds tighter than the conditional operator. A null version becomes
    // a question mark, since appending a null pointer to a std::string is undefined.
    return std::string("mdb-watch ") + VELTOMDB_VERSION + "\nveltomdb library " +
           (loaded != nullptr ? loaded : "?") + " (loaded)\n";
}

// Has no line end, while HelpText and VersionText both finish with one, so a caller that prints
// all three the same way would get the hint joined to whatever follows.
std::string UsageHint() { return "Try 'mdb-watch --help' for more."; }

}  // namespace mdbwatch
