// A recorder that answers a request with a track list reply (a reply carries the opcode the
// device gives it) gets a plain device track among its recordings. A change notice for that track
// must not treat it as a recording: the notice was once taken to a timeline track's members
// through a bad cast, writing past the device track (UBSan: downcast of an object of type
// DeviceTrack; ASan: heap-buffer-overflow) and sending an event request for a recording read from
// beyond it.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "framework/velto_streams.h"
#include "fuzz/harness/sim_answers.h"
#include "fuzz/harness/worker_fixture.h"
#include "fuzz/targets/fuzz_targets.h"
#include "sim/file_info_payloads.h"
#include "sim/message_payloads.h"
#include "sim/opcodes.h"
#include "sim/sim_time.h"
#include "sim/track_list_payloads.h"

namespace velto {
namespace fuzz {
namespace {

const uint16_t kForeignTrack = 21;

// The device message target's input: recorder; a notice over recording 17, whose event request
// is answered as a track list holding track 21, whose file information request is answered with
// one clip; then a notice over that clip of track 21.
const uint8_t kForeignTrackNotice[] = {
    0x02, 0x03, 0x00, 0x6B, 0x72, 0x65, 0x63, 0x6F, 0x72, 0x64, 0x69, 0x6E, 0x67, 0x00, 0x01, 0x01,
    0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x72, 0x65, 0x63, 0x6F, 0x72, 0x64, 0x69, 0x6E, 0x67,
    0x5F, 0x69, 0x64, 0x00, 0x73, 0x74, 0x61, 0x72, 0x74, 0x00, 0x65, 0x6E, 0x64, 0x00, 0x73, 0x74,
    0x61, 0x74, 0x65, 0x00, 0x31, 0x37, 0x00, 0x32, 0x30, 0x32, 0x34, 0x2D, 0x30, 0x33, 0x2D, 0x30,
    0x34, 0x54, 0x30, 0x31, 0x3A, 0x30, 0x30, 0x3A, 0x30, 0x30, 0x2E, 0x30, 0x30, 0x30, 0x00, 0x32,
    0x30, 0x32, 0x34, 0x2D, 0x30, 0x33, 0x2D, 0x30, 0x34, 0x54, 0x30, 0x32, 0x3A, 0x30, 0x30, 0x3A,
    0x30, 0x30, 0x2E, 0x30, 0x30, 0x30, 0x00, 0x63, 0x68, 0x61, 0x6E, 0x67, 0x65, 0x64, 0x00, 0xC8,
    0x02, 0x0E, 0x0E, 0x00, 0x15, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x01, 0x58, 0x00, 0x00, 0x00,
    0xC7, 0x00, 0x10, 0x64, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x6B, 0x72, 0x65, 0x63, 0x6F, 0x72, 0x64, 0x69, 0x6E, 0x67, 0x00,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x72, 0x65, 0x63, 0x6F, 0x72, 0x64, 0x69,
    0x6E, 0x67, 0x5F, 0x69, 0x64, 0x00, 0x73, 0x74, 0x61, 0x72, 0x74, 0x00, 0x65, 0x6E, 0x64, 0x00,
    0x73, 0x74, 0x61, 0x74, 0x65, 0x00, 0x32, 0x31, 0x00, 0x32, 0x30, 0x30, 0x30, 0x2D, 0x30, 0x31,
    0x2D, 0x30, 0x31, 0x54, 0x30, 0x30, 0x3A, 0x30, 0x32, 0x3A, 0x33, 0x30, 0x2E, 0x30, 0x30, 0x30,
    0x00, 0x32, 0x30, 0x30, 0x30, 0x2D, 0x30, 0x31, 0x2D, 0x30, 0x31, 0x54, 0x30, 0x30, 0x3A, 0x30,
    0x33, 0x3A, 0x30, 0x30, 0x2E, 0x30, 0x30, 0x30, 0x00, 0x63, 0x68, 0x61, 0x6E, 0x67, 0x65, 0x64,
    0x00,
};

Bytes Notice(uint32_t recording, sim::SimTime begin, sim::SimTime end) {
    sim::RecorderChangeNotice notice;
    sim::RecorderChange change;
    change.recordingId = recording;
    change.begin = begin;
    change.end = end;
    notice.changes.push_back(change);
    return sim::EncodeRecorderChangeNotice(notice);
}

TEST(RecorderForeignTrackTest, TheFuzzInputRunsClean) {
    EXPECT_EQ(FuzzDeviceMessage(kForeignTrackNotice, sizeof kForeignTrackNotice), 0);
}

TEST(RecorderForeignTrackTest, NoticeForATrackThatIsNoRecordingAsksForNoEvents) {
    WorkerFixture fixture(sim::DeviceKind::kRecorder);
    fixture.PumpModel();
    const sim::SimTrack& lobby = fixture.model().scenario().tracks.front();

    sim::TrackListRecord record;
    record.number = kForeignTrack;
    record.name = u"X";
    sim::FileInfoRecord clip;
    clip.begin = 100;
    clip.end = 200;
    clip.id = 5;
    // Answers the request of `asked` with a track list naming track 21, and the file
    // information request of that track with one clip.
    auto answerWithATrackList = [&](uint32_t asked, std::vector<uint32_t>* answered) {
        return [&, asked, answered](const testing::ScriptedRequest& request,
                                    server::DeviceReply* reply) {
            answered->push_back(request.opcode);
            if (request.opcode == asked) {
                *reply = GoodReply(request, sim::EncodeTrackList({record}));
                reply->opcode = sim::kOpTrackList;
                return true;
            }
            if (request.opcode == sim::kOpFileInfo && request.number == kForeignTrack) {
                *reply = GoodReply(request, sim::EncodeFileInfo({clip}));
                return true;
            }
            return false;
        };
    };

    // The event request that a notice over recording 17 leads to, answered as a track list:
    // only the answer to a search's first request lists the tracks, so it makes none.
    std::vector<uint32_t> answered;
    fixture.Inject(sim::kMsgRecorderChanged, 0,
                   Notice(lobby.number, lobby.clips.front().begin + 1000, lobby.clips.front().end));
    fixture.Pump(answerWithATrackList(sim::kOpRecorderEvents, &answered));
    EXPECT_EQ(answered, (std::vector<uint32_t>{sim::kOpRecorderEvents}));

    // A new search whose first request is answered as a track list: track 21 is made, with
    // its clip.
    answered.clear();
    fixture.Inject(sim::kMsgRestart, 0, {});
    fixture.Pump(answerWithATrackList(sim::kOpRecorderQuery, &answered));
    ASSERT_EQ(answered, (std::vector<uint32_t>{sim::kOpRecorderQuery, sim::kOpFileInfo}));

    // A notice over that clip of track 21 merges into the track, and that is all.
    answered.clear();
    fixture.Inject(sim::kMsgRecorderChanged, 0, Notice(kForeignTrack, 150000, 180000));
    fixture.Pump([&](const testing::ScriptedRequest& request, server::DeviceReply*) {
        answered.push_back(request.opcode);
        return false;
    });
    EXPECT_TRUE(answered.empty()) << "first request after the notice: 0x" << std::hex
                                  << answered.front();
}

}  // namespace
}  // namespace fuzz
}  // namespace velto
