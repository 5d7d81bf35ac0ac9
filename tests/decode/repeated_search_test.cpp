// The cache across new searches of the same device, for every device kind: the half-hour
// search over unchanged content changes nothing the host can see (no call, no mark, no new
// identifier), a clip changed in between is the only change, the old recordings stay readable
// while the refill runs and stay when it fails, and the ready count stays truthful throughout.
#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <velto/mdb/date_time.h>

#include "decode/device_harness.h"
#include "mdb/device/worker_clock.h"

namespace velto {
namespace test {
namespace {

using mdb::StatusComplete;
using mdb::StatusError;
using mdb::StatusReady;

// A recorded clip as the device holds it: seconds since 2000, and the device's identifier
// (recorders send none).
struct DeviceClip {
    uint32_t begin;
    uint32_t end;
    uint32_t id;
};
// The clips of each track, by track number. Recorder tracks also log one event ten seconds
// into each clip.
typedef std::map<uint16_t, std::vector<DeviceClip>> DeviceContent;

// Half an hour and a millisecond: the worker starts a new search when it next looks.
const DWORD kPastTheInterval = 1800001;
const uint32_t kEarly2024 = 86400u * 9000u;  // seconds since 2000

std::atomic<DWORD> fakeTicks(1000);
DWORD FakeTicks() { return fakeTicks.load(); }

std::string TimeText(uint32_t seconds) {
    mdb::DateTime time(seconds, 0);
    char text[32];
    time.Format(text);
    return text;
}

bool IsFill(uint32_t opcode) {
    return opcode == mdb::kOpcodeFileInfo || opcode == mdb::kOpcodeRecorderTimeline;
}

struct KindCase {
    const char* name;
    ULONG word;
};

class RepeatedSearchTest : public DeviceHarness, public ::testing::WithParamInterface<KindCase> {
protected:
    void SetUp() override {
        fakeTicks = 1000;
        mdb::SetWorkerClock(&FakeTicks);
        DeviceHarness::SetUp();
        content_ = {
            {1,
             {{kEarly2024 + 100, kEarly2024 + 200, 11}, {kEarly2024 + 300, kEarly2024 + 400, 12}}},
            {2,
             {{kEarly2024 + 500, kEarly2024 + 600, 21}, {kEarly2024 + 700, kEarly2024 + 800, 22}}}};
    }
    void TearDown() override { mdb::SetWorkerClock(nullptr); }

    bool Recorder() const { return GetParam().word == kRecorderWord; }

    // Attaches a database for every track and answers its first search in full.
    void OpenAndFill() {
        host_.reset(new RecordingHost(GetParam().word));
        database_ = Open(*host_);
        AttachFilter(*database_, {-1});
        ServeSearch();
        ASSERT_TRUE(host_->WaitForStatus(StatusReady));
        ASSERT_EQ(Counts(*database_), std::make_pair(2u, 2u));
    }

    // Lets half an hour pass and waits for the new search's first request (not answered).
    velto::testing::ScriptedRequest StartNewSearch() {
        const size_t searches = LogCount("thread", "Initializing search");
        fakeTicks += kPastTheInterval;
        EXPECT_TRUE(WorkerBarrier());
        EXPECT_TRUE(log.WaitFor("DeviceSearch", "thread", "Initializing search", searches + 1));
        return device->NextRequest(kRequestWaitMs);
    }

    // Answers every request of a search, `first` (if given) included, until the worker idles.
    void ServeSearch(velto::testing::ScriptedRequest first = {}) {
        if (first) RespondAndWait(first);
        if (HasFatalFailure()) return;
        AnswerUntilIdle(
            [this](const velto::testing::ScriptedRequest& request) { Respond(request); });
    }

    // Answers the track list requests, and returns the first request for a track's recordings,
    // unanswered.
    velto::testing::ScriptedRequest ServeUntilFill(velto::testing::ScriptedRequest request) {
        while (request && !IsFill(request.opcode)) {
            RespondAndWait(request);
            request = device->NextRequest(kRequestWaitMs);
        }
        EXPECT_TRUE(request) << "no request for a track's recordings";
        return request;
    }

    // Answers a request and returns once the worker has judged the reply.
    void RespondAndWait(const velto::testing::ScriptedRequest& request) {
        const size_t judged = JudgedReplies(log.Lines());
        Respond(request);
        EXPECT_TRUE(log.WaitUntil([judged](const std::vector<CapturedLine>& lines) {
            return JudgedReplies(lines) > judged;
        }));
    }

    void Respond(const velto::testing::ScriptedRequest& request) {
        Payload reply;
        switch (request.opcode) {
            case mdb::kOpcodePartitionList:
                for (size_t i = 0; i < content_.size(); ++i) reply.U16(0x4000);
                break;
            case mdb::kOpcodePartitionDetails:
                reply.Raw(PartitionRecord(request.number, "partition", 1000, 3));
                break;
            case mdb::kOpcodeTrackList:
                for (const auto& track : content_) {
                    reply.Raw(TrackListRecord(track.first, Address(10, 0, 0, 1), 1, u"track"));
                }
                break;
            case mdb::kOpcodeRecorderQuery:
                reply.Raw(TableHeader(static_cast<uint32_t>(content_.size()), 12));
                for (const auto& track : content_) {
                    RecorderRow row;
                    row.number = std::to_string(track.first);
                    reply.Raw(RecorderRowCells(row));
                }
                break;
            case mdb::kOpcodeFileInfo:
                for (const DeviceClip& clip : content_[request.number]) {
                    reply.Raw(FileInfoRecord(clip.begin, clip.end, 0, clip.id));
                }
                break;
            case mdb::kOpcodeRecorderTimeline:
                reply.Text(TimelineText(content_[request.number]));
                break;
            case mdb::kOpcodeRecorderEvents:
                reply.Raw(EventTable(content_[EventTrack(request)]));
                break;
            default:
                ADD_FAILURE() << "unexpected request " << std::hex << request.opcode;
                return;
        }
        device->Reply(request, reply);
    }

    static std::string TimelineText(const std::vector<DeviceClip>& clips) {
        std::string text = "<value><struct><member><name>content</name><value><array><data>";
        for (const DeviceClip& clip : clips) {
            text += "<value><struct><member><name>from</name><value><dateTime.iso8601>" +
                    TimeText(clip.begin) +
                    "</dateTime.iso8601></value></member><member><name>to</name><value>" +
                    TimeText(clip.end) + "</value></member></struct></value>";
        }
        return text + "</data></array></value></member></struct></value>";
    }

    static Payload EventTable(const std::vector<DeviceClip>& clips) {
        Payload table;
        table.Raw(TableHeader(static_cast<uint32_t>(clips.size()), 13));
        for (const DeviceClip& clip : clips) {
            table.Text(TimeText(clip.begin + 10)).Text("camera").Text("448");
            for (int cell = 4; cell <= 13; ++cell) table.Text("cell");
        }
        return table;
    }

    // The recording number an event request names.
    static uint16_t EventTrack(const velto::testing::ScriptedRequest& request) {
        const std::string text(request.payload.begin(), request.payload.end());
        const std::string key = "<name>recordingId</name><value><int>";
        const size_t at = text.find(key);
        if (at == std::string::npos) return 0;
        return static_cast<uint16_t>(std::stoul(text.substr(at + key.size())));
    }

    // What the host can see of a cached track: its records' identifiers and marks.
    struct View {
        std::vector<ULONG> recordings;
        std::vector<ULONG> events;
        std::vector<ULONG> marked;
        mdb::Status status = mdb::StatusSearching;
    };
    View Look(ULONG number) {
        View view;
        std::shared_ptr<mdb::Track> track = Cached(*database_, number);
        EXPECT_NE(track, nullptr) << "track " << number;
        if (track == nullptr) return view;
        view.recordings = RecordingIds(*track);
        view.marked = MarkedRecordingIds(*track);
        for (int i = 0; i < track->GetEventCount(); ++i) {
            view.events.push_back(track->GetEvents()[i].GetId());
            if (track->GetEvents()[i].IsModified()) view.marked.push_back(track->GetEvents()[i].id);
        }
        view.status = track->GetStatus();
        return view;
    }

    DeviceContent content_;
    std::unique_ptr<RecordingHost> host_;
    std::unique_ptr<mdb::MediaDatabase> database_;
};

TEST_P(RepeatedSearchTest, UnchangedDeviceChangesNothingAndOneChangedClipIsTheOnlyChange) {
    OpenAndFill();
    ASSERT_FALSE(HasFatalFailure());
    const View first1 = Look(1);
    const View first2 = Look(2);
    ASSERT_EQ(first1.recordings.size(), 2u);
    EXPECT_EQ(first1.events.size(), Recorder() ? 2u : 0u);
    EXPECT_TRUE(first1.marked.empty()) << "the host took the first fill in";
    const size_t calls = host_->ContentCallCount();

    for (int round = 1; round <= 3; ++round) {
        ServeSearch(StartNewSearch());
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WorkerBarrier());
        EXPECT_EQ(host_->ContentCallCount(), calls) << "search " << round << " changed nothing";
        for (const View* before : {&first1, &first2}) {
            const View now = Look(before == &first1 ? 1 : 2);
            EXPECT_EQ(now.recordings, before->recordings) << "search " << round;
            EXPECT_EQ(now.events, before->events) << "search " << round;
            EXPECT_TRUE(now.marked.empty()) << "search " << round;
            EXPECT_EQ(now.status, StatusComplete);
        }
        EXPECT_EQ(Counts(*database_), std::make_pair(2u, 2u));
    }

    // One clip of track 2 ends later; then a search.
    content_[2][1].end += 50;
    ServeSearch(StartNewSearch());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WorkerBarrier());
    ASSERT_EQ(host_->ContentCallCount(), calls + 1) << "one call, for the changed track";
    mdb::Track& changed = *host_->LastContent().copy;
    EXPECT_EQ(changed.GetId(), 2u);
    EXPECT_EQ(RecordingIds(changed), first2.recordings) << "the changed clip keeps its identifier";
    EXPECT_EQ(MarkedRecordingIds(changed), std::vector<ULONG>{first2.recordings[1]});
    EXPECT_EQ(changed.GetRecordings()[1].GetEnd().seconds, content_[2][1].end);
    for (int i = 0; i < changed.GetEventCount(); ++i) {
        EXPECT_FALSE(changed.GetEvents()[i].IsModified()) << "event " << i;
    }
    EXPECT_TRUE(Look(1).marked.empty());
    EXPECT_EQ(Look(1).recordings, first1.recordings);
    EXPECT_EQ(Counts(*database_), std::make_pair(2u, 2u));
}

TEST_P(RepeatedSearchTest, OldRecordingsStayDuringTheRefillAndWhenItFails) {
    OpenAndFill();
    ASSERT_FALSE(HasFatalFailure());
    const View first1 = Look(1);
    const View first2 = Look(2);
    const size_t calls = host_->ContentCallCount();

    // The new search has listed the tracks; the refill of track 1 is under way.
    velto::testing::ScriptedRequest fill = ServeUntilFill(StartNewSearch());
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill.number, 1);
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(Look(1).recordings, first1.recordings) << "readable while the refill runs";
    EXPECT_EQ(Look(1).events, first1.events);
    EXPECT_EQ(Look(2).recordings, first2.recordings);
    EXPECT_EQ(Counts(*database_), std::make_pair(2u, 0u)) << "counted again when refilled";

    device->ReplyDeviceError(fill, 0x01);
    ASSERT_TRUE(host_->WaitForStatus(StatusError));
    // The refill of track 2, queued behind the failed one, goes out next and fails too.
    velto::testing::ScriptedRequest second = device->NextRequest(kRequestWaitMs);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.number, 2);
    device->ReplyDeviceError(second, 0x01);
    ASSERT_TRUE(
        log.WaitFor("DeviceSearch", "CheckReplyStatus", "Received error from device 0x01", 2));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(Look(1).recordings, first1.recordings) << "a failed refill keeps the old content";
    EXPECT_EQ(Look(1).events, first1.events);
    EXPECT_TRUE(Look(1).marked.empty());
    EXPECT_EQ(Look(2).recordings, first2.recordings);
    EXPECT_EQ(Counts(*database_), std::make_pair(2u, 0u));

    // The next search refills both: the same records, nothing to tell, each counted once.
    ServeSearch(StartNewSearch());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(database_->GetStatus(), StatusReady);
    EXPECT_EQ(host_->ContentCallCount(), calls);
    EXPECT_EQ(Look(1).recordings, first1.recordings);
    EXPECT_EQ(Look(1).events, first1.events);
    EXPECT_TRUE(Look(1).marked.empty());
    EXPECT_EQ(Look(2).recordings, first2.recordings);
    EXPECT_EQ(Counts(*database_), std::make_pair(2u, 2u));
    const std::pair<unsigned int, unsigned int> last = host_->LastStatusCounts();
    EXPECT_LE(last.second, last.first);
    for (size_t i = 0; i < host_->ContentCallCount(); ++i) {
        const ContentCall call = host_->Content(i);
        EXPECT_LE(call.readyCount, call.trackCount) << "call " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RepeatedSearchTest,
                         ::testing::Values(KindCase{"Partition", kPartitionWord},
                                           KindCase{"TrackList", kTrackListWord},
                                           KindCase{"Recorder", kRecorderWord}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

class TrackListSearchTest : public RepeatedSearchTest {};

// Marks the host has not taken in stay through a search that finds the same records, and a
// reload that brings the same list is no change either.
TEST_P(TrackListSearchTest, UnacknowledgedMarksStayAndAnEqualReloadIsNoChange) {
    host_.reset(new RecordingHost(GetParam().word));
    host_->SetAcknowledge(false);
    database_ = Open(*host_);
    AttachFilter(*database_, {1, 2});
    ServeSearch();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WorkerBarrier());
    const View first = Look(1);
    ASSERT_EQ(first.marked, first.recordings);
    const size_t calls = host_->ContentCallCount();

    ServeSearch(StartNewSearch());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForSubscription(4, 2));
    EXPECT_EQ(host_->ContentCallCount(), calls);
    EXPECT_EQ(Look(1).marked, first.marked) << "the marks the host has not taken in stay";

    // A reload of the same list, then one with a clip gone.
    device->SendMessage(mdb::kMessageReloadTrack, kNoBytes, 1);
    Respond(Expect(mdb::kOpcodeFileInfo, 1));
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessReplyFileInfo",
                            "Track[0001] Received 2 recording clips", 3));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(host_->ContentCallCount(), calls);

    host_->SetAcknowledge(true);
    content_[1].erase(content_[1].begin());
    device->SendMessage(mdb::kMessageReloadTrack, kNoBytes, 1);
    Respond(Expect(mdb::kOpcodeFileInfo, 1));
    ASSERT_TRUE(host_->WaitForContentCalls(calls + 1));
    mdb::Track& reloaded = *host_->LastContent().copy;
    EXPECT_EQ(RecordingIds(reloaded), std::vector<ULONG>{12});
    EXPECT_EQ(MarkedRecordingIds(reloaded), std::vector<ULONG>{12}) << "still not taken in";
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_TRUE(Look(1).marked.empty());
    EXPECT_EQ(Counts(*database_), std::make_pair(2u, 2u));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TrackListSearchTest,
                         ::testing::Values(KindCase{"TrackList", kTrackListWord}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

// A recording that a change message brings has the encoding of its track, as those of the
// track's list have.
TEST_P(TrackListSearchTest, ChangedRecordingsHaveTheTrackEncoding) {
    OpenAndFill();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForSubscription(4));
    const size_t calls = host_->ContentCallCount();
    device->SendMessage(mdb::kMessageRecordingChanged,
                        FileInfoRecord(kEarly2024 + 100, kEarly2024 + 250, 0, 11), 1);  // known
    device->SendMessage(mdb::kMessageRecordingChanged,
                        FileInfoRecord(kEarly2024 + 900, kEarly2024 + 950, 0, 13), 1);  // new
    // Changes that reach the worker together give the host one call for the track: wait until
    // the second was merged and handed over.
    char merged[96];
    snprintf(merged, sizeof(merged),
             "Track[0001]::0000000D 0x%8.8X - 0x%8.8X  flags = 0x00000000 [offset = 0]",
             static_cast<unsigned>(kEarly2024 + 900), static_cast<unsigned>(kEarly2024 + 950));
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "OnContentModified", merged));
    ASSERT_TRUE(WorkerBarrier());
    ASSERT_TRUE(host_->WaitForContentCalls(calls + 1));
    mdb::Track& copy = *host_->LastContent().copy;
    ASSERT_EQ(RecordingIds(copy), (std::vector<ULONG>{11, 12, 13}));
    for (int i = 0; i < copy.GetRecordingCount(); ++i) {
        EXPECT_EQ(copy.GetRecordings()[i].GetEncoding(), 4) << "recording " << i;
    }
}

class RecorderSearchTest : public RepeatedSearchTest {};

TEST_P(RecorderSearchTest, NoticeClipsHaveTheTrackEncoding) {
    OpenAndFill();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForSubscription(3));
    const size_t calls = host_->ContentCallCount();
    Payload notice;
    notice.Text("recordings changed").U8(1).U32(1).U32(0);
    notice.Text("2").Text(TimeText(kEarly2024 + 900)).Text(TimeText(kEarly2024 + 950)).Text("text");
    Inject(mdb::kMessageRecorderChanged, 0, notice);
    ASSERT_TRUE(host_->WaitForContentCalls(calls + 1));
    mdb::Track& copy = *host_->LastContent().copy;
    ASSERT_EQ(copy.GetRecordingCount(), 3);
    EXPECT_EQ(copy.GetEncoding(), 4);
    for (int i = 0; i < copy.GetRecordingCount(); ++i) {
        EXPECT_EQ(copy.GetRecordings()[i].GetEncoding(), 4) << "recording " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecorderSearchTest,
                         ::testing::Values(KindCase{"Recorder", kRecorderWord}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace test
}  // namespace velto
