// The fleet's parts that need no device: the device list, the summary of a cache, the order
// of attention, the exit rule and the three forms of the answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mdb-watch/fleet_devices.h"
#include "mdb-watch/fleet_output.h"
#include "mdb-watch/fleet_report.h"
#include "mdb-watch/text_format.h"
#include "watch/json_schema_check.h"
#include "watch/served_cache.h"

namespace {

using namespace mdbwatch;

constexpr long long kMinute = 60 * 1000;
constexpr long long kHour = 60 * kMinute;
// 2024-03-04T00:00:00Z in the library's milliseconds.
constexpr long long kDay = 24 * kHour;
constexpr long long kMarch4 = 8829LL * kDay;

TrackSnapshot Track(uint32_t number, const std::vector<std::pair<long long, long long>>& clips) {
    TrackSnapshot track;
    track.number = number;
    track.name = "Camera " + std::to_string(number);
    track.status = velto::mdb::StatusComplete;
    for (const auto& clip : clips) {
        RecordingSnapshot recording;
        recording.begin = DateTimeOf(clip.first);
        recording.end = DateTimeOf(clip.second);
        track.recordings.push_back(recording);
    }
    return track;
}

struct ListCase {
    const char* text;
    bool ok;
    std::vector<std::string> addresses;  // as shown
    std::vector<long long> words;        // -1: the kind is to be found
    const char* error;                   // a part of the error
};

TEST(FleetDevicesTest, TheFileReadsAsAUserWritesIt) {
    const ListCase cases[] = {
        {"127.0.0.1:7701\n10.0.0.9 recorder\n",
         true,
         {"127.0.0.1:7701", "10.0.0.9"},
         {-1, 0x10000000},
         ""},
        {"# cameras\n\n  127.0.0.1:7701\tpartition   # the gate\r\n\r\n[::1]:7702 0xF000FC00",
         true,
         {"127.0.0.1:7701", "[::1]:7702"},
         {0, 0xF000FC00LL},
         ""},
        {"admin@cam-1:7701 auto\ncam#2:7702\n",
         true,
         {"admin@cam-1:7701", "cam#2:7702"},
         {-1, -1},
         ""},
        {"", false, {}, {}, "devices.txt: no device address in it"},
        {"# only a comment\n\n", false, {}, {}, "no device address"},
        {"127.0.0.1\n127.0.0.1 camera\n", false, {}, {}, "devices.txt: line 2: the kind is"},
        {"127.0.0.1 recorder extra\n", false, {}, {}, "line 1: expected an address"},
        {"127.0.0.1\n\n127.0.0.1 recorder\n", false, {}, {}, "line 3: 127.0.0.1 is given twice"},
        {"admin:secret@127.0.0.1\n", false, {}, {}, "line 1: "},
        {"::1\n", false, {}, {}, "line 1: "},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<FleetDevice> devices;
        std::string error;
        ASSERT_EQ(ParseDeviceList(c.text, "devices.txt", &devices, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(error.find("secret"), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(devices.size(), c.addresses.size());
        for (size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(DisplayAddress(devices[i].target), c.addresses[i]);
            EXPECT_EQ(devices[i].hwGiven, c.words[i] >= 0);
            if (c.words[i] >= 0) {
                EXPECT_EQ(devices[i].hwVersion, static_cast<uint32_t>(c.words[i]));
            }
        }
    }
}

TEST(FleetDevicesTest, LongLinesAndLongListsAreRefused) {
    std::vector<FleetDevice> devices;
    std::string error;
    EXPECT_FALSE(ParseDeviceList("127.0.0.1 " + std::string(kMaxDeviceLineBytes, 'x') + "\n", "f",
                                 &devices, &error));
    EXPECT_NE(error.find("line 1: longer than"), std::string::npos) << error;
    std::string many;
    for (size_t i = 0; i <= kMaxFleetDevices; ++i) {
        many += "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
    }
    EXPECT_FALSE(ParseDeviceList(many, "f", &devices, &error));
    EXPECT_NE(error.find("more than 4096 devices"), std::string::npos) << error;
}

TEST(FleetDevicesTest, TheFileIsReadWholeAndBounded) {
    const std::string path = testing::TempDir() + "fleet_devices_read.txt";
    const std::string text = "127.0.0.1:7701 recorder\r\n# end\n";
    std::ofstream(path, std::ios::binary) << text;
    std::string read;
    std::string error;
    ASSERT_TRUE(ReadDeviceFile(path, 1024, &read, &error)) << error;
    EXPECT_EQ(read, text);
    EXPECT_FALSE(ReadDeviceFile(path, text.size() - 1, &read, &error));
    EXPECT_NE(error.find("is larger than"), std::string::npos) << error;
    EXPECT_FALSE(ReadDeviceFile(path + ".none", 1024, &read, &error));
    EXPECT_NE(error.find("cannot read the device file"), std::string::npos) << error;
    // "-" is standard input, here the same file.
    ASSERT_NE(freopen(path.c_str(), "rb", stdin), nullptr);
    ASSERT_TRUE(ReadDeviceFile("-", 1024, &read, &error)) << error;
    EXPECT_EQ(read, text);
}

// The cache as the fleet reads it: restricted to the range, with the gaps of at least a minute,
// from the library.
std::vector<TrackSnapshot> ReadServed(watchtest::ServedCache& served, const TimeRange& range) {
    EXPECT_TRUE(served.Loaded());
    return served.Read(range, true, kMinute);
}

TEST(FleetReportTest, TheSummaryIsThatOfTheRange) {
    // Two tracks over 2024-03-04: one recorded 00:00-06:00 and 12:00-24:00, one 06:00-07:00.
    std::vector<TrackSnapshot> cache = {
        Track(1, {{kMarch4, kMarch4 + 6 * kHour}, {kMarch4 + 12 * kHour, kMarch4 + kDay}}),
        Track(2, {{kMarch4 + 6 * kHour, kMarch4 + 7 * kHour}})};
    TimeRange day;
    day.hasFrom = day.hasTo = true;
    day.from = kMarch4;
    day.to = kMarch4 + kDay;
    watchtest::ServedCache served(cache);
    FleetRow row;
    SummarizeCache(ReadServed(served, day), day, true, &row);
    EXPECT_EQ(row.tracks, 2);
    EXPECT_EQ(row.recordings, 3u);
    ASSERT_TRUE(row.hasLastEnd);
    EXPECT_EQ(row.lastEnd, kMarch4 + kDay);
    ASSERT_TRUE(row.hasSpan);
    EXPECT_DOUBLE_EQ(row.recordedShare, (18.0 / 24.0 + 1.0 / 24.0) / 2.0);
    EXPECT_EQ(row.gaps, 3u);  // 06:00-12:00 on track 1; before and after 06:00-07:00 on track 2
    ASSERT_EQ(row.trackGaps.size(), 2u);
    EXPECT_EQ(row.trackGaps[1].coverage.gaps.size(), 2u);

    // The morning only: the second clip of track 1 is out of the range, and the last end is
    // cut to the range's end.
    TimeRange morning = day;
    morning.to = kMarch4 + 6 * kHour + 30 * kMinute;
    SummarizeCache(ReadServed(served, morning), morning, false, &row);
    EXPECT_EQ(row.recordings, 2u);
    EXPECT_EQ(row.lastEnd, morning.to);
    EXPECT_TRUE(row.trackGaps.empty());

    // A device without tracks has no span to look in.
    SummarizeCache({}, TimeRange(), true, &row);
    EXPECT_EQ(row.tracks, 0);
    EXPECT_FALSE(row.hasSpan);
    EXPECT_FALSE(row.hasLastEnd);
}

FleetRow Row(size_t index, FleetState state, bool span = false, double share = 0) {
    FleetRow row;
    row.index = index;
    row.address = "10.0.0." + std::to_string(index);
    row.state = state;
    row.hasSpan = span;
    row.recordedShare = share;
    return row;
}

TEST(FleetReportTest, WhatNeedsAttentionComesFirst) {
    std::vector<FleetRow> rows = {Row(0, FleetState::kComplete, true, 1.0),
                                  Row(1, FleetState::kComplete, true, 0.5),
                                  Row(2, FleetState::kTimeout),
                                  Row(3, FleetState::kDown),
                                  Row(4, FleetState::kComplete, false),
                                  Row(5, FleetState::kError),
                                  Row(6, FleetState::kComplete, true, 0.5),
                                  Row(7, FleetState::kNoAccess),
                                  Row(8, FleetState::kUnknownKind),
                                  Row(9, FleetState::kDown)};
    SortForAttention(&rows);
    std::vector<size_t> order;
    for (const FleetRow& row : rows) order.push_back(row.index);
    // Down, refused, in error, of no kind, timed out; then complete devices with nothing
    // recorded to judge, then the lowest share; equals stay in the order given.
    EXPECT_EQ(order, (std::vector<size_t>{3, 9, 7, 5, 8, 2, 4, 1, 6, 0}));
}

TEST(FleetReportTest, TheExitCodeSaysWhetherEveryDeviceWasReachedAndComplete) {
    using velto::mdb::FailureCode;
    struct Device {
        FleetState state;
        FailureCode failure;
    };
    const Device complete{FleetState::kComplete, velto::mdb::FailureNone};
    const Device refused{FleetState::kDown, velto::mdb::FailureConnectionRefused};
    const Device unresolved{FleetState::kDown, velto::mdb::FailureHostNotFound};
    const Device login{FleetState::kNoAccess, velto::mdb::FailureLoginRefused};
    const Device access{FleetState::kNoAccess, velto::mdb::FailureNone};
    const Device wrongKind{FleetState::kError, velto::mdb::FailureWrongDeviceKind};
    const Device silent{FleetState::kError, velto::mdb::FailureRetriesExceeded};
    const Device noKind{FleetState::kUnknownKind, velto::mdb::FailureNone};
    const Device late{FleetState::kTimeout, velto::mdb::FailureNone};
    const Device stopped{FleetState::kInterrupted, velto::mdb::FailureNone};
    struct Case {
        std::vector<Device> devices;
        FleetVerdict verdict;
        int code;
    } cases[] = {
        {{complete, complete}, FleetVerdict::kAllComplete, 0},
        {{}, FleetVerdict::kAllComplete, 0},
        // The device that needs attention most speaks for the fleet.
        {{complete, wrongKind}, FleetVerdict::kIncomplete, 5},
        {{silent, complete}, FleetVerdict::kIncomplete, 6},
        {{wrongKind, login}, FleetVerdict::kIncomplete, 4},
        {{access}, FleetVerdict::kIncomplete, 4},
        {{late, complete, noKind}, FleetVerdict::kIncomplete, 1},
        {{late, complete}, FleetVerdict::kIncomplete, 6},
        // A device not reached always shows: 3.
        {{wrongKind, login, refused}, FleetVerdict::kUnreached, 3},
        {{stopped, unresolved}, FleetVerdict::kUnreached, 3},
        {{complete, stopped}, FleetVerdict::kInterrupted, 130},
    };
    for (const Case& c : cases) {
        std::vector<FleetRow> rows;
        for (const Device& device : c.devices) {
            rows.push_back(Row(rows.size(), device.state));
            rows.back().failure = device.failure;
        }
        SCOPED_TRACE(testing::Message()
                     << "case with " << rows.size() << " devices, code " << c.code);
        EXPECT_EQ(VerdictOf(rows), c.verdict);
        EXPECT_EQ(FleetExitCode(rows), c.code);
    }
}

std::vector<FleetRow> SampleFleet() {
    FleetRow down = Row(1, FleetState::kDown);
    down.kindKnown = true;
    down.kind = DeviceKind::kRecorder;
    down.reason = "the device refused the connection";
    FleetRow complete = Row(0, FleetState::kComplete);
    complete.kindKnown = true;
    complete.kind = DeviceKind::kPartition;
    TimeRange day;
    day.hasFrom = day.hasTo = true;
    day.from = kMarch4;
    day.to = kMarch4 + kDay;
    watchtest::ServedCache served({Track(1, {{kMarch4, kMarch4 + 18 * kHour}}), Track(2, {})});
    SummarizeCache(ReadServed(served, day), day, true, &complete);
    FleetRow odd = Row(2, FleetState::kUnknownKind);
    odd.address = "cam,\"3\"";
    odd.reason = "the device refused\nthe request";
    return {down, odd, complete};
}

TEST(FleetOutputTest, TheTableHasALinePerDeviceAndTheReasonOfOneNotComplete) {
    std::string table = FormatFleetTable(SampleFleet());
    std::istringstream lines(table);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 4u) << table;
    EXPECT_EQ(all[0].find("Address"), 0u);
    for (const char* head :
         {"Kind", "State", "Tracks", "Recordings", "Last end", "Recorded", "Gaps", "Reason"}) {
        EXPECT_NE(all[0].find(head), std::string::npos) << head;
    }
    EXPECT_NE(all[1].find("10.0.0.1  recorder   down"), std::string::npos) << all[1];
    EXPECT_NE(all[1].find("the device refused the connection"), std::string::npos);
    // A line end in the reason is shown, not obeyed.
    EXPECT_NE(all[2].find("refused\\x0Athe"), std::string::npos) << all[2];
    EXPECT_NE(all[3].find("complete"), std::string::npos);
    EXPECT_NE(all[3].find("2024-03-04T18:00:00.000Z"), std::string::npos) << all[3];
    EXPECT_NE(all[3].find("37.5%"), std::string::npos) << all[3];
    for (const std::string& one : all) EXPECT_NE(one.back(), ' ') << one;
    // On a terminal of 120 columns the reasons are shortened; nothing else is.
    const std::string fitted = FormatFleetTable(SampleFleet(), 120);
    std::istringstream fittedLines(fitted);
    for (std::string line; std::getline(fittedLines, line);) {
        EXPECT_LT(DisplayWidth(line), 120u) << line;
    }
    EXPECT_NE(fitted.find("10.0.0.1  recorder   down"), std::string::npos) << fitted;
    EXPECT_EQ(fitted.find("the device refused the connection"), std::string::npos) << fitted;
    EXPECT_EQ(FormatFleetTable(SampleFleet(), 0), table);
    EXPECT_EQ(FormatFleetSummary(SampleFleet(), 1.25),
              "3 devices: 1 complete, 1 down, 1 unknownKind, after 1.2s");
}

TEST(FleetOutputTest, TheCsvHasADeviceRowEachAndAGapRowForEachGap) {
    std::string csv = FormatFleetCsv(SampleFleet(), true);
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "record,address,kind,state,reason,tracks,recordings,lastRecordingEnd,"
              "recordedShare,gaps,track,trackName,begin,end,durationSeconds");
    EXPECT_NE(csv.find("\r\ndevice,10.0.0.1,recorder,down,the device refused the connection,"
                       ",,,,,,,,,\r\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\r\ndevice,\"cam,\"\"3\"\"\",,unknownKind,the device refused\\x0Athe "
                       "request,"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\r\ndevice,10.0.0.0,partition,complete,,2,1,2024-03-04T18:00:00.000Z,"
                       "0.3750,2,,,,,\r\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\r\ngap,10.0.0.0,,,,,,,,,1,Camera 1,2024-03-04T18:00:00.000Z,"
                       "2024-03-05T00:00:00.000Z,21600.000\r\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\r\ngap,10.0.0.0,,,,,,,,,2,Camera 2,2024-03-04T00:00:00.000Z,"),
              std::string::npos);
    // Without --gaps, the devices alone.
    EXPECT_EQ(FormatFleetCsv(SampleFleet(), false).find("\r\ngap,"), std::string::npos);
}

nlohmann::json LoadFleetSchema() {
    std::ifstream file(WATCH_FLEET_SCHEMA);
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str());
}

TEST(FleetOutputTest, TheJsonKeepsTheSchemaWithAndWithoutGaps) {
    nlohmann::json schema = LoadFleetSchema();
    FleetQuery query;
    query.range.hasFrom = true;
    query.range.from = kMarch4;
    query.minGapMillis = kMinute;
    for (bool gaps : {false, true}) {
        query.gaps = gaps;
        nlohmann::json document = nlohmann::json::parse(FleetJson(SampleFleet(), query).dump());
        std::string problem;
        EXPECT_TRUE(watchtest::ConformsTo(schema, "", document, &problem)) << problem;
        EXPECT_EQ(document["outcome"], "unreached");
        EXPECT_EQ(document["range"]["from"], "2024-03-04T00:00:00.000Z");
        EXPECT_TRUE(document["range"]["to"].is_null());
        const nlohmann::json& complete = document["devices"][2];
        EXPECT_EQ(complete["recordedShare"], 0.375);
        EXPECT_EQ(complete["lastRecordingEnd"], "2024-03-04T18:00:00.000Z");
        EXPECT_EQ(complete.contains("trackGaps"), gaps);
        EXPECT_TRUE(document["devices"][0]["tracks"].is_null());
        EXPECT_FALSE(document["devices"][0]["reached"].get<bool>());
    }
    // What the schema forbids is caught: a device without its state.
    nlohmann::json broken = nlohmann::json::parse(FleetJson(SampleFleet(), query).dump());
    broken["devices"][0].erase("state");
    std::string problem;
    EXPECT_FALSE(watchtest::ConformsTo(schema, "", broken, &problem));
}

}  // namespace
