// The pieces of the live view that need no socket: the --serve address, the request head and
// the document put together from the tracks' texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "mdb-watch/json_output.h"
#include "mdb-watch/serve_address.h"
#include "mdb-watch/serve_http.h"
#include "mdb-watch/serve_live.h"
#include "mdb-watch/serve_request_check.h"
#include "mdb-watch/serve_snapshot.h"
#include "mdb-watch/serve_state.h"
#include "mdb-watch/watch_options.h"
#include "watch/sample_track.h"

namespace mdbwatch {
namespace {

using watchtest::SampleTrack;

TEST(ServeAddress, ParsesWhatItShouldAndNothingElse) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
        bool loopback;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080, true},
        {"0", true, "127.0.0.1", 0, true},
        {"127.0.0.1:1", true, "127.0.0.1", 1, true},
        {"localhost:65535", true, "127.0.0.1", 65535, true},
        {"127.5.6.7:80", true, "127.5.6.7", 80, true},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080, false},
        {"192.168.1.2:8080", true, "192.168.1.2", 8080, false},
        {"[::1]:8080", true, "::1", 8080, true},
        {"[::]:8080", true, "::", 8080, false},
        {"65536", false, "", 0, false},
        {"", false, "", 0, false},
        {"http://127.0.0.1:80", false, "", 0, false},
        {"example.org:80", false, "", 0, false},
        {"256.1.1.1:80", false, "", 0, false},
        {"1.2.3:80", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {"[::1]", false, "", 0, false},
        {"[::1]8080", false, "", 0, false},
        {"[host]:80", false, "", 0, false},
        {"::1:80", false, "", 0, false},
        {"80a", false, "", 0, false},
        {"-1", false, "", 0, false},
    };
    for (const Case& c : cases) {
        ServeAddress address;
        std::string error;
        EXPECT_EQ(ParseServeAddress(c.text, &address, &error), c.ok) << c.text;
        if (!c.ok) {
            // Every refusal has to say what the option takes. The address is not looked at after
            // one, hence the `continue`.
            EXPECT_NE(error.find("--serve takes"), std::string::npos) << c.text;
            continue;
        }
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(IsLoopbackHost(address.host), c.loopback) << c.text;
        EXPECT_EQ(ExposureWarning(address).empty(), c.loopback) << c.text;
    }
    // The host is held without brackets, so the URL has to put them back around an IPv6 address,
    // or its colons would run into the port's.
    EXPECT_EQ(ServeUrl("::1", 80), "http://[::1]:80/");
    EXPECT_EQ(ServeUrl("127.0.0.1", 8080), "http://127.0.0.1:8080/");
}

TEST(ServeAddress, TheOptionTurnsTheServerOnAndRefusesBadAddresses) {
    WatchOptions options;
    std::string error;
    ASSERT_TRUE(ParseWatchOptions({"--serve", "9000", "--demo", "tracklist"}, &options, &error))
        << error;
    EXPECT_TRUE(options.serve);
    EXPECT_EQ(options.serveAddress.port, 9000);
    EXPECT_EQ(options.serveAddress.host, "127.0.0.1");
    // The value may also follow an equals sign, in the same argument.
    ASSERT_TRUE(ParseWatchOptions({"--serve=0.0.0.0:0"}, &options, &error)) << error;
    EXPECT_EQ(options.serveAddress.host, "0.0.0.0");
    // The same options object served the calls before, with `serve` true, so this shows that
    // parsing starts afresh and does not add to what was there.
    ASSERT_TRUE(ParseWatchOptions({}, &options, &error));
    EXPECT_FALSE(options.serve);
    EXPECT_FALSE(ParseWatchOptions({"--serve", "nowhere:1"}, &options, &error));
    EXPECT_NE(error.find("--serve takes"), std::string::npos);
    // The option as the last argument has no value to take, which is an error and not a default
    // address.
    EXPECT_FALSE(ParseWatchOptions({"--serve"}, &options, &error));
}

TEST(ServeHttp, JudgesRequestHeads) {
    const std::string big(9000, 'a');
    struct Case {
        std::string received;
        HeadVerdict verdict;
        const char* path;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", HeadVerdict::kGet, "/"},
        {"GET /snapshot.json?x=1 HTTP/1.1\r\n\r\n", HeadVerdict::kGet, "/snapshot.json"},
        {"GET /events HTTP/1.0\n\n", HeadVerdict::kGet, "/events"},
        {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", HeadVerdict::kGet, "/"},
        {"GET / HTTP/1.1\r\nHost: x\r\n", HeadVerdict::kIncomplete, ""},
        {"", HeadVerdict::kIncomplete, ""},
        {"GET / HTTP/1.1\r\nX: " + big, HeadVerdict::kTooLarge, ""},
        {"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", HeadVerdict::kTooLarge, ""},
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", HeadVerdict::kBodyRefused, ""},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadVerdict::kBodyRefused, ""},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", HeadVerdict::kNotAllowed, ""},
        {"DELETE /events HTTP/1.1\r\n\r\n", HeadVerdict::kNotAllowed, ""},
        {"GET /\r\n\r\n", HeadVerdict::kBadRequest, ""},
        {"GET  / HTTP/1.1\r\n\r\n", HeadVerdict::kBadRequest, ""},
        {"GET x HTTP/1.1\r\n\r\n", HeadVerdict::kBadRequest, ""},
        {"GET / FTP/1.1\r\n\r\n", HeadVerdict::kBadRequest, ""},
        {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", HeadVerdict::kBadRequest, ""},
        {"\x16\x03\x01\x02\x05\r\n\r\n", HeadVerdict::kBadRequest, ""},
    };
    for (const Case& c : cases) {
        RequestHead head;
        EXPECT_EQ(ReadRequestHead(c.received, 8192, &head), c.verdict) << c.received.substr(0, 60);
        if (c.verdict == HeadVerdict::kGet) {
            EXPECT_EQ(head.path, c.path);
        }
    }
}

// The headers that say which server and which page a request is for, as they came.
TEST(ServeHttp, ReadsTheHostAndTheOriginOfARequest) {
    struct Case {
        std::string received;
        const char* host;
        int hostHeaders;
        const char* origin;
        int originHeaders;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", "127.0.0.1:8080", 1, "", 0},
        {"GET / HTTP/1.1\r\nhOsT:  localhost:80 \r\nOrigin: http://localhost\r\n\r\n",
         "localhost:80", 1, "http://localhost", 1},
        {"GET / HTTP/1.0\r\n\r\n", "", 0, "", 0},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nOrigin: null\r\nOrigin: x\r\n\r\n", "b", 2, "x",
         2},
    };
    for (const Case& c : cases) {
        RequestHead head;
        ASSERT_EQ(ReadRequestHead(c.received, 8192, &head), HeadVerdict::kGet) << c.received;
        EXPECT_EQ(head.host, c.host) << c.received;
        EXPECT_EQ(head.hostHeaders, c.hostHeaders) << c.received;
        EXPECT_EQ(head.origin, c.origin) << c.received;
        EXPECT_EQ(head.originHeaders, c.originHeaders) << c.received;
    }
}

// A Host names the server when it is an address of it with its port; a name other than
// localhost never does, whatever it resolves to.
TEST(ServeRequestCheck, AHostOrAnOriginNamesTheServerOrNot) {
    struct Case {
        const char* listening;  // host and port listened on
        uint16_t port;
        const char* host;
        bool names;
    } cases[] = {
        {"127.0.0.1", 8080, "127.0.0.1:8080", true},
        {"127.0.0.1", 8080, "localhost:8080", true},
        {"127.0.0.1", 8080, "LocalHost:8080", true},
        {"127.0.0.1", 8080, "[::1]:8080", true},
        {"127.0.0.1", 8080, "127.0.0.1:8081", false},
        {"127.0.0.1", 8080, "127.0.0.1", false},
        {"127.0.0.1", 8080, "evil.example:8080", false},
        {"127.0.0.1", 8080, "localhost.evil.example:8080", false},
        {"127.0.0.1", 8080, "localhost.:8080", false},
        {"127.0.0.1", 8080, "192.0.2.1:8080", false},
        {"127.0.0.1", 8080, "127.0.0.1:8080@evil.example", false},
        {"127.0.0.1", 8080, "127.0.0.1:+8080", false},
        {"127.0.0.1", 8080, "127.0.0.1:", false},
        {"127.0.0.1", 8080, "[127.0.0.1]:8080", false},
        {"127.0.0.1", 8080, "", false},
        {"127.0.0.1", 80, "localhost", true},
        {"127.0.0.1", 80, "127.0.0.1:80", true},
        {"::1", 8080, "[::1]:8080", true},
        {"::1", 8080, "[0:0:0:0:0:0:0:1]:8080", true},
        {"::1", 8080, "localhost:8080", true},
        {"::1", 8080, "::1:8080", false},
        {"192.0.2.7", 8080, "192.0.2.7:8080", true},
        {"192.0.2.7", 8080, "localhost:8080", false},
        {"192.0.2.7", 8080, "192.0.2.8:8080", false},
        {"192.0.2.7", 8080, "camera-host:8080", false},
        {"0.0.0.0", 8080, "192.0.2.7:8080", true},
        {"0.0.0.0", 8080, "localhost:8080", true},
        {"0.0.0.0", 8080, "[2001:db8::5]:8080", true},
        {"0.0.0.0", 8080, "evil.example:8080", false},
        {"0.0.0.0", 8080, "192.0.2.7:9090", false},
        {"::", 8080, "[2001:db8::5]:8080", true},
        {"::", 8080, "evil.example:8080", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listening) + " " + c.host);
        ServeAddress listening;
        listening.host = c.listening;
        listening.port = c.port;
        EXPECT_EQ(HostNamesServer(c.host, listening), c.names);
        // The page of that host, as a browser names it in Origin.
        EXPECT_EQ(OriginIsServer(std::string("http://") + c.host, listening), c.names);
        EXPECT_FALSE(OriginIsServer(std::string("https://") + c.host, listening));
    }
    ServeAddress loopback;
    loopback.port = 8080;
    EXPECT_TRUE(OriginIsServer("HTTP://LOCALHOST:8080", loopback));
    for (const char* origin : {"null", "", "http://", "file://", "http://evil.example:8080"}) {
        EXPECT_FALSE(OriginIsServer(origin, loopback)) << origin;
    }
}

// What every server of mdb-watch answers instead of serving, from the request's head.
TEST(ServeRequestCheck, ARequestNotMeantForTheServerIsRefusedWithItsCode) {
    ServeAddress listening;
    listening.port = 8080;
    struct Case {
        const char* head;
        int code;
    } cases[] = {
        {"Host: 127.0.0.1:8080\r\n", 0},
        {"Host: localhost:8080\r\nOrigin: http://127.0.0.1:8080\r\n", 0},
        {"", 400},
        {"Host: 127.0.0.1:8080\r\nHost: 127.0.0.1:8080\r\n", 400},
        {"Host: rebound.example:8080\r\n", 421},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://rebound.example:8080\r\n", 403},
        {"Host: 127.0.0.1:8080\r\nOrigin: null\r\n", 403},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\nOrigin: x\r\n", 403},
    };
    for (const Case& c : cases) {
        RequestHead head;
        ASSERT_EQ(
            ReadRequestHead(std::string("GET /events HTTP/1.1\r\n") + c.head + "\r\n", 8192, &head),
            HeadVerdict::kGet);
        Refusal refusal = RefusalOf(head, listening);
        EXPECT_EQ(refusal.code, c.code) << c.head;
        EXPECT_EQ(std::string(refusal.text).empty(), c.code == 0) << c.head;
    }
}

TEST(ServeState, TheDocumentIsTheWatchDocumentOfTheHeldTracks) {
    WatchReport header;
    header.address = "127.0.0.1:7701";
    header.demo = "trackList";
    header.kind = DeviceKind::kTrackList;
    LiveState state(header);

    // Before anything arrived: no tracks, not complete.
    nlohmann::json empty = nlohmann::json::parse(state.Document(1.0));
    EXPECT_EQ(empty["tracks"], nlohmann::json::array());
    // "timeout" is the outcome written for any load not yet complete; no time limit is set in this
    // test.
    EXPECT_EQ(empty["outcome"], "timeout");

    state.SetStatus(0.5, velto::mdb::StatusReady);
    // Track 7 goes in before track 2, so that the order checked further down cannot be the order
    // of arrival.
    state.SetTrack(SampleTrack(7, 3, velto::mdb::StatusComplete));
    state.SetTrack(SampleTrack(2, 1, velto::mdb::StatusLoading));
    nlohmann::json loading = nlohmann::json::parse(state.Document(2.0));
    // Track 7 is complete, but track 2 is still loading, and one unfinished track is enough to
    // hold the outcome back.
    EXPECT_EQ(loading["outcome"], "timeout");
    ASSERT_EQ(loading["tracks"].size(), 2u);

    // The newest content of a number replaces the one before.
    state.SetTrack(SampleTrack(2, 2, velto::mdb::StatusComplete));
    nlohmann::json document = nlohmann::json::parse(state.Document(3.0));
    EXPECT_EQ(document["outcome"], "complete");
    EXPECT_EQ(document["deviceStatus"], "ready");
    EXPECT_EQ(document["address"], "127.0.0.1:7701");
    // Still two: the second snapshot of track 2 took the place of the first and was not added
    // beside it.
    ASSERT_EQ(document["tracks"].size(), 2u);
    // Tracks are sorted by number. The count of 2 recordings, where the first snapshot had 1,
    // shows that the newer content is the one held.
    EXPECT_EQ(document["tracks"][0]["number"], 2);
    EXPECT_EQ(document["tracks"][0]["recordingCount"], 2);
    EXPECT_EQ(document["tracks"][1]["number"], 7);
    // Each track reads as the watch document writes it.
    EXPECT_EQ(document["tracks"][1], nlohmann::json::parse(JsonLine(TrackJson(
                                         SampleTrack(7, 3, velto::mdb::StatusComplete), true))));

    // Both tracks are still complete here, so an error status outweighs them in the outcome.
    state.SetStatus(4.0, velto::mdb::StatusError);
    EXPECT_EQ(nlohmann::json::parse(state.Document(4.0))["outcome"], "error");
}

// Guards the cost of a change: updating one track must not convert the others again. The track
// with 100000 recordings makes the large text, and the small one is the track that keeps changing.
TEST(ServeState, ATrackIsConvertedOnlyWhenItChanges) {
    // With parentheses in place of the braces, this line would declare a function.
    LiveState state{WatchReport()};
    SharedText big = state.SetTrack(SampleTrack(1, 100000, velto::mdb::StatusComplete));
    SharedText small = state.SetTrack(SampleTrack(2, 1, velto::mdb::StatusComplete));
    // Gives track 2 five new contents, with 2 to 6 recordings, while track 1 is left alone.
    for (int i = 0; i < 5; ++i) {
        state.SetTrack(SampleTrack(2, static_cast<size_t>(2 + i), velto::mdb::StatusComplete));
    }
    // The replay holds the big track's text as it was built: the very same buffer.
    std::vector<SharedText> replay = state.Replay();
    ASSERT_EQ(replay.size(), 3u);  // the device, then tracks 1 and 2 (no state yet)
    EXPECT_EQ(replay[0]->compare(0, 14, "event: device\n"), 0);
    // Compares the pointers and not the texts, because a text converted again would have equal
    // content and go unnoticed.
    EXPECT_EQ(replay[1].get(), big.get());
    // Track 2 did change, so its replay must be a newer buffer than the one first returned.
    EXPECT_NE(replay[2].get(), small.get());
    EXPECT_EQ(replay[1]->compare(0, 19, "event: track\ndata: "), 0);
    // In an event stream a blank line ends an event; without it the client would go on waiting for
    // more fields.
    EXPECT_EQ(replay[1]->substr(replay[1]->size() - 2), "\n\n");
    // One line of data: the stream's framing holds.
    EXPECT_EQ(replay[1]->find('\n'), 12u);
    // The first line break, at 12, ends "event: track". The next one found from 13 on has to be
    // the first of the closing pair, so the JSON between them contains none; a break inside it
    // would split the data.
    EXPECT_EQ(replay[1]->find('\n', 13), replay[1]->size() - 2);
}

// One document per version of the cache, however many ask; a newer version is built once
// the responses that hold the older ones allow it, and never more than the bound at once.
TEST(ServeSnapshot, OneDocumentPerVersionAndNoMoreThanTheBound) {
    SnapshotResponses snapshots(2);
    size_t builds = 0;
    auto build = [&builds] { return "document " + std::to_string(++builds); };

    // Many responses of one version share one document.
    std::vector<SharedText> writing;
    for (int i = 0; i < 8; ++i) writing.push_back(snapshots.Get(1, build));
    EXPECT_EQ(builds, 1u);
    for (const SharedText& text : writing) EXPECT_EQ(text.get(), writing.front().get());

    // A newer version while responses still hold the first: built, two held.
    SharedText second = snapshots.Get(2, build);
    EXPECT_EQ(*second, "document 2");
    EXPECT_EQ(snapshots.Held(), 2u);
    // Both held by responses: a third version gets the newest there is, not a new build.
    SharedText third = snapshots.Get(3, build);
    EXPECT_EQ(third.get(), second.get());
    EXPECT_EQ(builds, 2u);
    EXPECT_EQ(snapshots.Held(), 2u);

    // Once the responses of the first are written, the newer version is built.
    writing.clear();
    EXPECT_EQ(*snapshots.Get(3, build), "document 3");
    EXPECT_EQ(snapshots.Built(), 3u);
    EXPECT_EQ(snapshots.Held(), 2u);
    // With no response holding anything, only the newest stays in memory.
    second.reset();
    third.reset();
    EXPECT_EQ(*snapshots.Get(4, build), "document 4");
    EXPECT_EQ(snapshots.Held(), 1u);
    // And it serves every later request of its version without a build.
    EXPECT_EQ(*snapshots.Get(4, build), "document 4");
    EXPECT_EQ(builds, 4u);
}

}  // namespace
}  // namespace mdbwatch
