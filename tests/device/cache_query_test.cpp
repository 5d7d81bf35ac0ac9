// The cache's readers that copy only what they return, against the in-process simulated
// devices: the time queries agree with the same definitions applied to a full copy of the
// track, also when the track changed since the last query, from another host thread and from
// inside a callback; and the load counts say what their header says for every device kind,
// with and without a filter, across new searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/time_query.h>
#include <velto/mdb/track.h>
#include <velto/mdb/track_info.h>

#include "device/host_pattern_support.h"
#include "sim/builtin_scenarios.h"
#include "sim/inproc_sim_device.h"
#include "sim/opcodes.h"
#include "sim/sim_counters.h"

namespace velto {
namespace test {
namespace {

typedef long long Millis;

LONG gEveryTrack = -1;

Millis MillisOf(const mdb::DateTime& time) {
    return static_cast<Millis>(time.seconds) * 1000 + time.milliseconds;
}
mdb::DateTime At(Millis millis) {
    return mdb::DateTime(static_cast<ULONG>(millis / 1000), static_cast<USHORT>(millis % 1000));
}
std::pair<Millis, Millis> SpanOf(const mdb::Event& record) {
    const Millis begin = MillisOf(record.begin);
    const Millis end = MillisOf(record.end);
    return end < begin ? std::make_pair(end, begin) : std::make_pair(begin, end);
}

// The ids of the records of `records` that overlap [from, to), by the definitions, in order of
// their earlier time.
template <class Record>
std::vector<DWORD> OverlappingIds(Record* records, int count, Millis from, Millis to) {
    std::vector<std::pair<Millis, DWORD>> found;
    for (int i = 0; i < count && from < to; ++i) {
        const std::pair<Millis, Millis> s = SpanOf(records[i]);
        const bool overlaps =
            s.first == s.second ? s.first >= from && s.first < to : s.first < to && s.second > from;
        if (overlaps) found.emplace_back(s.first, records[i].id);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const std::pair<Millis, DWORD>& a, const std::pair<Millis, DWORD>& b) {
                         return a.first < b.first;
                     });
    std::vector<DWORD> ids;
    for (const std::pair<Millis, DWORD>& f : found) ids.push_back(f.second);
    return ids;
}

template <class Record>
std::vector<DWORD> IdsOf(const std::vector<Record>& records, int count) {
    std::vector<DWORD> ids;
    for (int i = 0; i < count; ++i) ids.push_back(records[static_cast<size_t>(i)].id);
    return ids;
}

// The ranges worth asking of a track: before its first record, after its last, around each
// end of its span, one hour from its middle, and all of it.
std::vector<std::pair<Millis, Millis>> RangesOf(mdb::Track& track) {
    Millis low = 0;
    Millis high = 3600000;
    for (int i = 0; i < track.GetRecordingCount(); ++i) {
        const std::pair<Millis, Millis> s = SpanOf(track.GetRecordings()[i]);
        if (i == 0 || s.first < low) low = s.first;
        if (i == 0 || s.second > high) high = s.second;
    }
    const Millis middle = low + (high - low) / 2;
    return {{low - 3600000, low},       {high, high + 3600000},
            {low - 1, low + 1},         {high - 1, high + 1},
            {middle, middle + 3600000}, {low, high},
            {low - 1, high + 1},        {middle, middle}};
}

// Every query of the cached track `number` against the definitions applied to `copy`, a copy
// of the same track as it is now. Returns what differs.
std::string QueriesDiffer(mdb::MediaDatabase& database, mdb::Track& copy) {
    std::string diff;
    const unsigned int number = copy.GetId();
    for (const std::pair<Millis, Millis>& range : RangesOf(copy)) {
        const std::string where =
            "[" + std::to_string(range.first) + ", " + std::to_string(range.second) + ") ";
        const std::vector<DWORD> recordings = OverlappingIds(
            copy.GetRecordings(), copy.GetRecordingCount(), range.first, range.second);
        std::vector<mdb::Recording> got(recordings.size() + 1);
        const int count = database.GetRecordingsIn(number, At(range.first), At(range.second),
                                                   got.data(), static_cast<unsigned>(got.size()));
        if (count < 0 || IdsOf(got, count) != recordings) diff += where + "recordings; ";
        const std::vector<DWORD> events =
            OverlappingIds(copy.GetEvents(), copy.GetEventCount(), range.first, range.second);
        std::vector<mdb::Event> gotEvents(events.size() + 1);
        const int eventCount =
            database.GetEventsIn(number, At(range.first), At(range.second), gotEvents.data(),
                                 static_cast<unsigned>(gotEvents.size()));
        if (eventCount < 0 || IdsOf(gotEvents, eventCount) != events) diff += where + "events; ";

        mdb::RecordingsAt at;
        if (!database.FindRecordingsAt(number, At(range.first), at)) diff += where + "at; ";
        const bool covered = !OverlappingIds(copy.GetRecordings(), copy.GetRecordingCount(),
                                             range.first, range.first + 1)
                                  .empty();
        if (at.covered != covered) diff += where + "covered; ";
    }
    return diff;
}

class CacheQueryTest : public ::testing::Test {
protected:
    CacheQueryTest()
        : device("cache-query-" + std::to_string(++serial), sim::BuiltinScenario("trackList")),
          host(device.hwVersion()),
          database(&host, device.Address().c_str()) {}

    void AttachAndLoad() {
        database.Attach(true, &gEveryTrack, 1);
        ASSERT_TRUE(host.WaitUntil([&] {
            return database.GetTrackCount() == 4 && database.GetTrackCompleteCount() == 4 &&
                   database.GetStatus() == mdb::StatusReady;
        }));
    }

    static int serial;
    sim::InprocSimDevice device;
    HookedHost host;
    mdb::MediaDatabase database;
};

int CacheQueryTest::serial = 0;

TEST_F(CacheQueryTest, NothingIsAnsweredForADatabaseNotAttachedOrATrackNotCached) {
    mdb::Recording out[2];
    mdb::RecordingsAt at;
    mdb::TrackInfo info;
    mdb::TimeSpan gaps[2];
    for (int attached = 0; attached < 2; ++attached) {
        if (attached == 1) AttachAndLoad();
        const unsigned int number = attached == 1 ? 99 : 1;  // 99: the device has no such track
        SCOPED_TRACE(attached == 1 ? "a track not cached" : "not attached");
        EXPECT_EQ(database.GetRecordingsIn(number, At(0), At(1LL << 40), out, 2), -1);
        EXPECT_EQ(database.GetEventsIn(number, At(0), At(1LL << 40), out, 2), -1);
        EXPECT_FALSE(database.FindRecordingsAt(number, At(0), at));
        EXPECT_EQ(database.GetGaps(number, At(0), At(1000), 0, gaps, 2, nullptr), -1);
        EXPECT_FALSE(database.FindTrackInfo(number, info));
    }
    EXPECT_EQ(info.id, 0u);  // untouched
    database.Detach();
    EXPECT_EQ(database.GetTrackCompleteCount(), 0u);
}

TEST_F(CacheQueryTest, QueriesAgreeWithAFullCopyOfEveryTrack) {
    AttachAndLoad();
    for (unsigned int number = 1; number <= 4; ++number) {
        SCOPED_TRACE("track " + std::to_string(number));
        mdb::Track copy;
        ASSERT_TRUE(database.FindTrack(number, copy));
        EXPECT_EQ(QueriesDiffer(database, copy), "");

        mdb::TrackInfo info;
        ASSERT_TRUE(database.FindTrackInfo(number, info));
        USHORT name[260];
        copy.GetName(name);
        EXPECT_EQ(info.id, copy.GetId());
        EXPECT_EQ(info.status, copy.GetStatus());
        EXPECT_EQ(info.encoding, copy.GetEncoding());
        EXPECT_EQ(info.line, copy.GetLine());
        EXPECT_EQ(info.address, copy.GetAddress());
        EXPECT_EQ(info.recordingCount, copy.GetRecordingCount());
        EXPECT_EQ(info.eventCount, copy.GetEventCount());
        size_t length = 0;
        while (length < 259 && name[length] != 0) ++length;
        EXPECT_TRUE(std::equal(name, name + length + 1, info.name));
    }
}

TEST_F(CacheQueryTest, ABufferTooSmallGetsWhatFitsAndTheCountNeeded) {
    AttachAndLoad();
    mdb::Track copy;
    ASSERT_TRUE(database.FindTrack(2, copy));  // 96 clips of 14 minutes, a minute apart
    const Millis from = MillisOf(copy.GetRecordings()[10].begin);
    const Millis to = MillisOf(copy.GetRecordings()[20].begin);
    const std::vector<DWORD> all = OverlappingIds(copy.GetRecordings(), 96, from, to);
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(database.GetRecordingsIn(2, At(from), At(to), nullptr, 5), 10);
    std::vector<mdb::Recording> out(3);
    EXPECT_EQ(database.GetRecordingsIn(2, At(from), At(to), out.data(), 3), 10);
    EXPECT_EQ(IdsOf(out, 3), std::vector<DWORD>(all.begin(), all.begin() + 3));

    // The gaps between the clips: one minute each, none of them two minutes long.
    std::vector<mdb::TimeSpan> gaps(2);
    mdb::Coverage coverage;
    EXPECT_EQ(database.GetGaps(2, At(from), At(to), 60000, gaps.data(), 2, &coverage), 10);
    EXPECT_EQ(coverage.gapCount, 10u);
    EXPECT_EQ(coverage.recordedMillis, 10 * 14 * 60000LL);
    EXPECT_EQ(MillisOf(gaps[0].begin), from + 14 * 60000);
    EXPECT_EQ(MillisOf(gaps[0].end), from + 15 * 60000);
    EXPECT_EQ(database.GetGaps(2, At(from), At(to), 120000, gaps.data(), 2, &coverage), 0);
    EXPECT_DOUBLE_EQ(coverage.share, 14.0 / 15.0);
}

// A clip that grows in place keeps the track's array and length: the index must still be
// built anew, so a range after its old end sees it.
TEST_F(CacheQueryTest, ATrackThatChangesBetweenTheSizingAndTheCopyingCallIsReadAsItIsNow) {
    AttachAndLoad();
    sim::SimTrack simulated;
    ASSERT_TRUE(device->FindTrack(1, &simulated));
    sim::SimClip last = simulated.clips.back();
    const Millis after = last.end + 60000;
    const mdb::DateTime from = At(after);
    const mdb::DateTime to = At(after + 60000);
    ASSERT_EQ(database.GetRecordingsIn(1, from, to, nullptr, 0), 0);  // the sizing call

    last.end += 30 * 60000;
    ASSERT_TRUE(device->ChangeClip(1, last));
    ASSERT_TRUE(host.WaitUntil([&] {
        mdb::RecordingsAt at;
        return database.FindRecordingsAt(1, from, at) && at.covered;
    }));
    mdb::Recording out[1];
    EXPECT_EQ(database.GetRecordingsIn(1, from, to, out, 1), 1);
    EXPECT_EQ(out[0].id, last.id);
    EXPECT_EQ(MillisOf(out[0].end), last.end);
    mdb::Track copy;
    ASSERT_TRUE(database.FindTrack(1, copy));
    EXPECT_EQ(QueriesDiffer(database, copy), "");
}

// From inside ContentModified the cache is the copy the callback holds; from other host
// threads the readers run while the worker merges a burst of changes.
TEST_F(CacheQueryTest, ReadersRunFromACallbackAndFromOtherThreadsWhileTheTrackChanges) {
    std::atomic<int> callbacks(0);
    std::mutex insideMutex;
    std::string inside;  // guarded by insideMutex
    host.onContent = [&](mdb::Track& changed) {
        const std::string diff = QueriesDiffer(database, changed);
        std::lock_guard<std::mutex> hold(insideMutex);
        inside += diff;
        ++callbacks;
        return true;
    };
    std::atomic<bool> stop(false);
    std::atomic<int> wrong(0);
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            std::vector<mdb::Recording> out(200);
            while (!stop.load()) {
                for (unsigned int number = 1; number <= 4; ++number) {
                    const int count =
                        database.GetRecordingsIn(number, At(0), At(1LL << 42), out.data(), 200);
                    for (int i = 1; i < std::min(count, 200); ++i) {
                        if (SpanOf(out[static_cast<size_t>(i)]).first <
                            SpanOf(out[static_cast<size_t>(i - 1)]).first) {
                            ++wrong;
                        }
                    }
                    mdb::RecordingsAt at;
                    database.FindRecordingsAt(number, At(0), at);
                    database.GetGaps(number, At(0), At(1LL << 42), 1000, nullptr, 0, nullptr);
                    database.GetTrackCompleteCount();
                }
            }
        });
    }
    AttachAndLoad();
    // A burst of changes: the last clip of track 1 grows, and new clips come to track 4.
    sim::SimTrack front;
    ASSERT_TRUE(device->FindTrack(1, &front));
    sim::SimClip growing = front.clips.back();
    std::vector<sim::SimClip> added;
    for (uint32_t i = 0; i < 20; ++i) {
        growing.end += 60000;
        ASSERT_TRUE(device->ChangeClip(1, growing));
        sim::SimClip clip;
        clip.id = 500 + i;
        clip.begin = growing.begin + i * 120000;
        clip.end = clip.begin + 100000;
        ASSERT_TRUE(device->ReloadTrack(4, {clip}, false));
    }
    EXPECT_TRUE(host.WaitUntil([&] {
        mdb::RecordingsAt at;
        mdb::TrackInfo info;
        return database.FindRecordingsAt(1, At(growing.end - 1), at) && at.covered &&
               database.FindTrackInfo(4, info) && info.recordingCount == 20;
    }));
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_GT(callbacks.load(), 0);
    std::lock_guard<std::mutex> hold(insideMutex);
    EXPECT_EQ(inside, "");
    EXPECT_EQ(wrong.load(), 0);
}

// What the counts say once every wanted track has loaded, and again after a new search.
struct LoadCase {
    const char* scenario;
    uint32_t firstRequest;       // the request that begins a search
    uint32_t recordingsRequest;  // the request for a track's recordings
    bool filtered;
};

TEST(LoadCountTest, TheCountsTellWhenEveryWantedTrackIsLoaded) {
    const LoadCase cases[] = {{"partition", sim::kOpPartitionList, sim::kOpFileInfo, true},
                              {"partition", sim::kOpPartitionList, sim::kOpFileInfo, false},
                              {"trackList", sim::kOpTrackList, sim::kOpFileInfo, true},
                              {"trackList", sim::kOpTrackList, sim::kOpFileInfo, false},
                              {"recorder", sim::kOpRecorderQuery, sim::kOpRecorderTimeline, true},
                              {"recorder", sim::kOpRecorderQuery, sim::kOpRecorderTimeline, false}};
    int serial = 0;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + (c.filtered ? " with a filter" : " without"));
        const sim::Scenario scenario = sim::BuiltinScenario(c.scenario);
        sim::InprocSimDevice device("load-count-" + std::to_string(++serial), scenario);
        HookedHost host(device.hwVersion());
        mdb::MediaDatabase database(&host, device.Address().c_str());
        mdb::MediaDatabase neighbour(&host, device.Address().c_str());
        // The second wanted number is one the device does not have: it is never cached.
        const ULONG first = scenario.tracks.front().number;
        LONG wanted[] = {static_cast<LONG>(first), 99};
        database.Attach(true, c.filtered ? wanted : nullptr, c.filtered ? 2 : 0);
        // Every track the device lists (a partition that holds nothing is not one).
        unsigned int tracks = 0;
        if (!c.filtered) {
            // Held without recordings: ready from the first track on, and complete only once
            // another database of the device loads them.
            ASSERT_TRUE(host.WaitUntil([&] {
                const int listed = database.GetTracks(nullptr);
                tracks = listed > 0 ? static_cast<unsigned int>(listed) : 0;
                return listed > 1 && database.GetTrackCount() == tracks;
            }));
            EXPECT_EQ(database.GetTrackReadyCount(), tracks);
            EXPECT_EQ(database.GetTrackCompleteCount(), 0u);
            neighbour.Attach(true, &gEveryTrack, 1);
        }
        uint64_t loadsOfASearch = 0;
        for (uint64_t search = 1; search <= 2; ++search) {
            SCOPED_TRACE("search " + std::to_string(search));
            if (search == 2) {
                // Once the new search asks for the recordings again, the tracks have been
                // offered again: the counts below wait for their refills.
                ASSERT_TRUE(device->WaitFor(
                    [&](const sim::SimCounters& counters) {
                        return counters.Received(c.recordingsRequest) >= 2 * loadsOfASearch;
                    },
                    std::chrono::milliseconds(kPatternWait)));
            }
            const unsigned int expected = c.filtered ? 1 : tracks;
            ASSERT_TRUE(host.WaitUntil([&] {
                return database.GetTrackCount() == expected &&
                       database.GetTrackCompleteCount() == expected &&
                       database.GetTrackReadyCount() == expected;
            })) << database.GetTrackCount()
                << " " << database.GetTrackCompleteCount() << " " << database.GetTrackReadyCount();
            mdb::TrackInfo info;
            ASSERT_TRUE(database.FindTrackInfo(first, info));
            EXPECT_EQ(info.status, mdb::StatusComplete);
            EXPECT_EQ(info.recordingCount,
                      c.filtered ? static_cast<int>(scenario.tracks.front().clips.size()) : 0);
            if (search == 1) {
                loadsOfASearch = device->Counters().Received(c.recordingsRequest);
                ASSERT_GT(loadsOfASearch, 0u);
                // The worker may not have subscribed to the device's messages yet: the restart
                // is announced again until the new search begins.
                bool restarted = false;
                for (int tries = 0; tries < 60 && !restarted; ++tries) {
                    device->Restart();
                    restarted = device->WaitFor(
                        [&](const sim::SimCounters& counters) {
                            return counters.Received(c.firstRequest) >= 2;
                        },
                        std::chrono::milliseconds(500));
                }
                ASSERT_TRUE(restarted);
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace velto
