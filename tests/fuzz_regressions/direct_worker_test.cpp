// The worker made without a thread and driven on the test's thread, as the direct fuzz target
// drives it: it searches, decodes and handles messages as the running worker does.
#include <gtest/gtest.h>

#include <vector>

#include "fuzz/harness/direct_worker.h"
#include "fuzz/harness/sim_answers.h"
#include "mdb/device/work_meter.h"
#include "sim/opcodes.h"

namespace velto {
namespace fuzz {
namespace {

// Answers every request from the built-in device, a bounded number at most; returns how many.
int AnswerAll(DirectWorker& worker) {
    int answered = 0;
    while (answered < 1000 && worker.AnswerFromModel()) ++answered;
    return answered;
}

TEST(DirectWorkerTest, LoadsEveryTrackOfThePartitionAndTrackListDevices) {
    for (const sim::DeviceKind kind : {sim::DeviceKind::kPartition, sim::DeviceKind::kTrackList}) {
        DirectWorker worker(kind);
        EXPECT_GT(AnswerAll(worker), 1);
        // A partition that holds nothing is no track.
        size_t holding = 0;
        for (const sim::SimTrack& track : worker.model().scenario().tracks) {
            if (track.size != 0) ++holding;
        }
        EXPECT_EQ(worker.DeviceTracks(), holding);
        testing::ScriptedRequest none;
        EXPECT_FALSE(worker.Head(&none));
    }
}

TEST(DirectWorkerTest, LoadsTheRecordersTracksFromItsTable) {
    DirectWorker worker(sim::DeviceKind::kRecorder);
    testing::ScriptedRequest request;
    ASSERT_TRUE(worker.Head(&request));
    EXPECT_EQ(request.opcode, sim::kOpRecorderQuery);
    ASSERT_TRUE(worker.Answer(GoodReply(request, worker.model().RecordingTablePayload())));
    EXPECT_EQ(worker.DeviceTracks(), ModelTrackNumbers(worker.model()).size());
    // A timeline request for each recording follows.
    ASSERT_TRUE(worker.Head(&request));
    EXPECT_EQ(request.opcode, sim::kOpRecorderTimeline);
}

TEST(DirectWorkerTest, MessagesAreHandledOnTheCallingThread) {
    DirectWorker worker(sim::DeviceKind::kTrackList);
    AnswerAll(worker);
    const uint16_t number = static_cast<uint16_t>(ModelTrackNumbers(worker.model()).front());
    const uint64_t before = mdb::ReadWorkCounts().messages;
    // A reload of a complete track asks for its file information again; a restart begins a new
    // search with the track list.
    worker.Message(sim::kMsgTrackReload, number, {});
    testing::ScriptedRequest request;
    ASSERT_TRUE(worker.Head(&request));
    EXPECT_EQ(request.opcode, sim::kOpFileInfo);
    EXPECT_EQ(request.number, number);
    worker.Message(sim::kMsgRestart, 0, {});
    ASSERT_TRUE(worker.Head(&request));
    EXPECT_EQ(request.opcode, sim::kOpTrackList);
    EXPECT_EQ(mdb::ReadWorkCounts().messages - before, 2u);
}

}  // namespace
}  // namespace fuzz
}  // namespace velto
