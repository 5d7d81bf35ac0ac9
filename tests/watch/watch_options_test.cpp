#include "mdb-watch/watch_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdb-watch/help_text.h"
#include "mdb-watch/text_format.h"

#include <velto/mdb/version.h>

namespace mdbwatch {
namespace {

bool Parse(const std::vector<std::string>& args, WatchOptions* options, std::string* error) {
    return ParseWatchOptions(args, options, error);
}

// A refused line is recorded as a failure but does not stop the test, which goes on with whatever
// the options hold by then.
WatchOptions ParseOk(const std::vector<std::string>& args) {
    WatchOptions options;
    std::string error;
    EXPECT_TRUE(Parse(args, &options, &error)) << error;
    return options;
}

TEST(WatchOptionsTest, NoArgumentsWatchTheRecorderDemoWithEveryTrack) {
    // The defaults matter to scripts: with no arguments there is no target, the recorder demo is
    // used, and a time-out of 0 stands for none given.
    WatchOptions options = ParseOk({});
    EXPECT_FALSE(options.hasTarget);
    EXPECT_EQ(options.demo, "recorder");
    EXPECT_TRUE(options.allTracks);
    EXPECT_TRUE(options.updates);
    EXPECT_FALSE(options.follow);
    EXPECT_FALSE(options.json);
    EXPECT_EQ(options.timeoutSeconds, 0);
}

TEST(WatchOptionsTest, ReadsEveryOptionOfADeviceWatch) {
    // Mixes both ways of giving a value, a separate argument as in --timeout 2.5 and an equals
    // sign as in --log=lib.log, with a short flag in between and the address last.
    WatchOptions options =
        ParseOk({"--kind", "tracklist", "--tracks=1,3,7", "--no-updates", "--follow", "--json",
                 "--timeline", "cache.svg", "-v", "--log=lib.log", "--timeout", "2.5",
                 "--password-file", "pw.txt", "admin@127.0.0.1:7701"});
    EXPECT_TRUE(options.hasTarget);
    EXPECT_EQ(options.target.user, "admin");
    EXPECT_EQ(options.target.hostPort, "127.0.0.1:7701");
    EXPECT_TRUE(options.hwGiven);
    // The tracklist kind is translated into its hardware word during the parse.
    EXPECT_EQ(options.hwVersion, 0xF000FC00u);
    EXPECT_FALSE(options.allTracks);
    EXPECT_EQ(options.tracks, (std::vector<int32_t>{1, 3, 7}));
    EXPECT_FALSE(options.updates);
    EXPECT_TRUE(options.follow);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(options.timelinePath, "cache.svg");
    EXPECT_TRUE(options.verbose);
    EXPECT_EQ(options.logPath, "lib.log");
    EXPECT_DOUBLE_EQ(options.timeoutSeconds, 2.5);
    EXPECT_EQ(options.passwordFile, "pw.txt");
}

TEST(WatchOptionsTest, KindsAndWordsGiveTheHardwareVersion) {
    struct Case {
        std::vector<std::string> args;
        uint32_t word;
    };
    // Kind names are read without regard to case, and --hw takes decimal or 0x hex up to the
    // largest 32-bit value, 4294967295.
    const Case cases[] = {
        {{"--kind", "partition", "h"}, 0},           {{"--kind", "RECORDER", "h"}, 0x10000000u},
        {{"--kind", "trackList", "h"}, 0xF000FC00u}, {{"--hw", "0x1234ABCD", "h"}, 0x1234ABCDu},
        {{"--hw", "4294967295", "h"}, 0xFFFFFFFFu},  {{"--hw=0", "h"}, 0},
    };
    for (const Case& c : cases) {
        WatchOptions options = ParseOk(c.args);
        // A word of 0 is a valid answer, for the partition kind and for --hw=0, so hwGiven is what
        // tells it apart from no kind at all.
        EXPECT_TRUE(options.hwGiven) << c.args[0];
        EXPECT_EQ(options.hwVersion, c.word) << c.args[1];
    }
}

TEST(WatchOptionsTest, AnAddressWithoutAKindOrWithKindAutoLeavesTheKindToBeFound) {
    const std::vector<std::string> cases[] = {
        {"127.0.0.1"}, {"--kind", "auto", "127.0.0.1"}, {"--kind=auto", "-f", "127.0.0.1"}};
    for (const std::vector<std::string>& args : cases) {
        WatchOptions options = ParseOk(args);
        EXPECT_TRUE(options.hasTarget) << args[0];
        // Writing auto leaves the same result as leaving --kind out: no hardware word is set,
        // which tells the watch to find the kind itself.
        EXPECT_FALSE(options.hwGiven) << args[0];
    }
}

TEST(WatchOptionsTest, DemoNamesMapToBuiltInScenarios) {
    // The name typed is mapped to the scenario's own spelling: tracklist becomes trackList, with a
    // capital L.
    EXPECT_EQ(ParseOk({"--demo", "partition"}).demo, "partition");
    EXPECT_EQ(ParseOk({"--demo", "tracklist"}).demo, "trackList");
    EXPECT_EQ(ParseOk({"--demo=recorder"}).demo, "recorder");
    EXPECT_EQ(ParseOk({"--demo", "large"}).demo, "large");
}

TEST(WatchOptionsTest, HelpWinsOverEverythingElse) {
    WatchOptions options;
    std::string error;
    // The parse succeeds at --help and does not get as far as the unknown option behind it.
    ASSERT_TRUE(Parse({"--help", "--bogus"}, &options, &error));
    EXPECT_TRUE(options.help);
    ASSERT_TRUE(Parse({"-h"}, &options, &error));
    EXPECT_TRUE(options.help);
}

TEST(WatchOptionsTest, ShortFlagsCombineAndVersionEndsTheParse) {
    struct Case {
        std::vector<std::string> args;
        bool follow;
        bool verbose;
        bool help;
        bool version;
    };
    // Letters behind one dash are handled from left to right, and a repeated letter changes
    // nothing. In -fh the f still takes effect before the h ends the parse, so --bogus is not
    // looked at. In the same way -v counts when it stands before --version.
    const Case cases[] = {
        {{"-fv"}, true, true, false, false},
        {{"-vf", "--json"}, true, true, false, false},
        {{"-ff"}, true, false, false, false},
        {{"-fh", "--bogus"}, true, false, true, false},
        {{"--version", "--bogus"}, false, false, false, true},
        {{"-v", "--version"}, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        WatchOptions options = ParseOk(c.args);
        EXPECT_EQ(options.follow, c.follow);
        EXPECT_EQ(options.verbose, c.verbose);
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
    }
    EXPECT_TRUE(ParseOk({"--local"}).localTimes);
    EXPECT_FALSE(ParseOk({}).localTimes);
}

TEST(WatchOptionsTest, TheRangeIsReadOnceEveryOptionIsKnown) {
    // A plain date given to --to includes that whole day, so 2024-03-04 ends the range at midnight
    // of March 5. The offset in --from is taken off: 22:00 at +01:00 is 21:00 UTC.
    WatchOptions both = ParseOk({"--to", "2024-03-04", "--from=2024-03-03T22:00+01:00"});
    ASSERT_TRUE(both.range.hasFrom && both.range.hasTo);
    EXPECT_EQ(FormatUtcTime(DateTimeOf(both.range.from)), "2024-03-03T21:00:00.000Z");
    EXPECT_EQ(FormatUtcTime(DateTimeOf(both.range.to)), "2024-03-05T00:00:00.000Z");

    WatchOptions since = ParseOk({"--since", "2h", "--to", "2024-03-04T12:00Z"});
    // The length given to --since is stored as it is, 7,200,000 ms for 2h, and no start time is
    // set by the parse.
    EXPECT_FALSE(since.range.hasFrom);
    EXPECT_EQ(since.sinceMillis, 2 * 3600 * 1000LL);

    // --local after the time still decides how it is read.
    WatchOptions local = ParseOk({"--from", "2024-03-04T12:00", "--local"});
    long long expected = 0;
    // The expected value comes from ParseTimeText with local time, so the test holds in whatever
    // time zone the machine uses.
    ASSERT_TRUE(ParseTimeText("2024-03-04T12:00", ZoneOfPlainTimes::kLocal, false, &expected));
    EXPECT_EQ(local.range.from, expected);
    EXPECT_FALSE(ParseOk({}).range.Active());

    WatchOptions gaps = ParseOk({"--gaps", "--min-gap", "5m"});
    EXPECT_TRUE(gaps.gaps);
    // Five minutes are 300,000 ms. Without --min-gap the shortest gap shown is 1000 ms.
    EXPECT_EQ(gaps.minGapMillis, 5 * 60 * 1000LL);
    EXPECT_EQ(ParseOk({"--gaps"}).minGapMillis, 1000);
}

TEST(WatchOptionsTest, SeveralAddressesOrADeviceFileMakeAFleet) {
    WatchOptions two = ParseOk({"a.example", "--kind", "recorder", "admin@b.example:7702"});
    EXPECT_TRUE(two.fleet);
    ASSERT_EQ(two.targets.size(), 2u);
    EXPECT_EQ(DisplayAddress(two.targets[1]), "admin@b.example:7702");
    EXPECT_TRUE(two.hwGiven);
    WatchOptions file = ParseOk({"--devices", "-", "--min-gap", "5m", "--json"});
    EXPECT_TRUE(file.fleet);
    EXPECT_EQ(file.devicesFile, "-");
    EXPECT_EQ(file.minGapMillis, 5 * 60 * 1000LL);
    WatchOptions one = ParseOk({"a.example"});
    EXPECT_FALSE(one.fleet);
    EXPECT_EQ(DisplayAddress(one.target), "a.example");
}

TEST(WatchOptionsTest, UsageErrorsAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* reasonPart;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--json=yes"}, "--json takes no value"},
        {{"--kind"}, "--kind needs a value"},
        {{"--kind", "camera", "h"}, "--kind takes auto, partition, tracklist or recorder"},
        {{"--kind", "auto", "--hw", "1", "h"}, "once"},
        {{"--hw", "1", "--kind", "auto", "h"}, "once"},
        {{"--kind", "auto"}, "--kind and --hw describe a device at an address"},
        {{"--kind", "recorder", "--hw", "1", "h"}, "once"},
        {{"--hw", "0x100000000", "h"}, "--hw takes"},
        {{"--hw", "12ab", "h"}, "--hw takes"},
        {{"--demo", "camera"}, "--demo takes"},
        {{"--demo", "partition", "127.0.0.1"}, "takes no address"},
        {{"--kind", "recorder"}, "--kind and --hw describe a device at an address"},
        {{"--tracks", "1,,3"}, "--tracks takes"},
        {{"--tracks", "-1"}, "--tracks takes"},
        {{"--tracks", "2147483648"}, "--tracks takes"},
        {{"--tracks", ""}, "--tracks takes"},
        {{"--timeout", "0"}, "--timeout takes"},
        {{"--timeout", "-3"}, "--timeout takes"},
        {{"--timeout", "1e3"}, "--timeout takes"},
        {{"--timeout", "1000001"}, "--timeout takes"},
        {{"--log", ""}, "--log needs a file name"},
        {{"--timeline="}, "--timeline needs a file name"},
        {{"a.example", "b.example:7701", "a.example"}, "a.example is given twice"},
        {{"--devices", "d.txt", "--devices", "e.txt"}, "give --devices once"},
        {{"--devices="}, "--devices needs a file name"},
        {{"--devices", "d.txt", "--demo", "partition"}, "takes no address"},
        {{"a.example", "b.example", "--timeline", "x.svg"}, "--timeline draws one device"},
        {{"--devices", "-", "--csv", "--events"}, "--events goes with the CSV of one device"},
        {{"a.example", "b.example", "--password-file", "pw"}, "needs an address with a user"},
        {{"--password-file", "pw"}, "needs an address with a user name"},
        {{"--password-file", "pw", "127.0.0.1"}, "needs a user name in the address"},
        {{"127.0.0.1:0"}, "port"},
        {{"-fx"}, "unknown option -x in -fx"},
        {{"-f=1"}, "unknown option -="},
        {{"--version=2"}, "--version takes no value"},
        {{"--local=yes"}, "--local takes no value"},
        {{"--from", "2023-02-29"}, "--from takes a time"},
        {{"--to", "tomorrow"}, "--to takes a time"},
        {{"--from", "2024-03-05", "--to", "2024-03-04"}, "--from must come before --to"},
        {{"--from", "2024-03-04T10:00Z", "--to", "2024-03-04T10:00Z"}, "before --to"},
        {{"--from", "2024-03-04", "--from", "2024-03-05"}, "give --from once"},
        {{"--from", "2024-03-04", "--since", "2h"}, "--from or --since"},
        {{"--since", "2"}, "--since takes"},
        {{"--since", "0h"}, "--since takes"},
        {{"--csv", "--json"}, "--json or --csv"},
        {{"--events"}, "--events goes with --csv"},
        {{"--min-gap", "5m"}, "--min-gap goes with --gaps"},
        {{"--gaps", "--min-gap", "5"}, "--min-gap takes"},
    };
    for (const Case& c : cases) {
        WatchOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &options, &error)) << c.args[0];
        EXPECT_NE(error.find(c.reasonPart), std::string::npos) << c.args[0] << ": " << error;
    }
}

TEST(WatchOptionsTest, APasswordOnTheCommandLineIsRefusedWithoutRepeatingIt) {
    // An unusual text, so that finding it in the message can only mean that the input was
    // repeated.
    const std::string secret = "Zebra-7781-secret";
    // Covers the ways a password could be typed: as the next argument, after an equals sign, and
    // inside the address. The last address is IPv6, whose own colons must not be mixed up with the
    // one before the password.
    const std::vector<std::vector<std::string>> lines = {
        {"--password", secret, "admin@127.0.0.1"},
        {"--password=" + secret, "admin@127.0.0.1"},
        {"admin:" + secret + "@127.0.0.1:7701"},
        {"--kind", "recorder", "admin:" + secret + "@[::1]:7701"},
    };
    for (const std::vector<std::string>& args : lines) {
        WatchOptions options;
        std::string error;
        EXPECT_FALSE(Parse(args, &options, &error));
        // The message has to name the problem and still leave out the value.
        EXPECT_NE(error.find("password"), std::string::npos) << error;
        EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
}

TEST(WatchOptionsTest, AnUnknownOptionWithAValueNamesOnlyTheOption) {
    WatchOptions options;
    std::string error;
    // A misspelt --password can carry a real one behind the equals sign, so the error may quote
    // the text only up to that sign. The whole message is compared to make sure of it.
    EXPECT_FALSE(Parse({"--pasword=Hidden-99", "admin@127.0.0.1"}, &options, &error));
    EXPECT_EQ(error, "unknown option --pasword");
}

TEST(WatchOptionsTest, DoubleDashEndsTheOptions) {
    // What follows the double dash is read as the address.
    WatchOptions options = ParseOk({"--", "127.0.0.1:7702"});
    EXPECT_TRUE(options.hasTarget);
    EXPECT_EQ(options.target.hostPort, "127.0.0.1:7702");
}

TEST(TrackFilterTest, ReadsListsAndAllAndDropsRepeats) {
    bool all = false;
    std::vector<int32_t> tracks;
    ASSERT_TRUE(ParseTrackFilter("all", &all, &tracks));
    EXPECT_TRUE(all);
    EXPECT_TRUE(tracks.empty());
    // The list replaces the result of the call before and sets the all flag back to false. The
    // second 7 is dropped, the others keep their order, and 0 and 2147483647 are both valid track
    // numbers.
    ASSERT_TRUE(ParseTrackFilter("7,3,7,0,2147483647", &all, &tracks));
    EXPECT_FALSE(all);
    EXPECT_EQ(tracks, (std::vector<int32_t>{7, 3, 0, 2147483647}));
}

TEST(TrackFilterTest, AcceptsUpToTheLimitOfDistinctTracks) {
    std::string list;
    // Builds "0,1,2" and so on, with no comma before the first number, until there are
    // kMaxFilterTracks of them.
    for (size_t i = 0; i < kMaxFilterTracks; ++i) list += (i ? "," : "") + std::to_string(i);
    bool all = true;
    std::vector<int32_t> tracks;
    ASSERT_TRUE(ParseTrackFilter(list, &all, &tracks));
    EXPECT_EQ(tracks.size(), kMaxFilterTracks);
    // The extra number must not be in the list already, so this line needs kMaxFilterTracks to
    // stay below 100000.
    EXPECT_FALSE(ParseTrackFilter(list + ",99999", &all, &tracks));
    // Repeats do not count against the limit.
    EXPECT_TRUE(ParseTrackFilter(list + ",0,1", &all, &tracks));
}

TEST(HelpTextTest, ExplainsEveryOptionAndTheExitCodes) {
    const std::string help = HelpText();
    for (const char* word : {"--demo",
                             "--kind",
                             "--hw",
                             "--tracks",
                             "--no-updates",
                             "--follow",
                             "--json",
                             "--timeline",
                             "--verbose",
                             "--log",
                             "--timeout",
                             "--password-file",
                             "MDB_WATCH_PASSWORD",
                             "Exit codes",
                             "Examples",
                             "--version",
                             "--local",
                             "130",
                             "-fv",
                             "--from",
                             "--to",
                             "--since",
                             "--csv",
                             "--events",
                             "--gaps",
                             "--min-gap",
                             "--kind auto",
                             "--devices"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

TEST(HelpTextTest, TheVersionNamesTheToolAndTheLoadedLibrary) {
    // The expected version is asked of the library while the test runs, so it is the version
    // actually loaded. The first check compares the ten characters of the tool's name and the
    // blank after it.
    const std::string version = VersionText();
    EXPECT_EQ(version.compare(0, 10, "mdb-watch "), 0) << version;
    EXPECT_NE(version.find(std::string("veltomdb library ") + velto::mdb::GetLibraryVersion() +
                           " (loaded)"),
              std::string::npos)
        << version;
}

}  // namespace
}  // namespace mdbwatch
