// A host thread reading the device's tracks and its cache while the worker fetches and merges:
// every reader serialises with the worker on the lock that guards what it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "decode/device_harness.h"

namespace velto {
namespace test {
namespace {

using mdb::kOpcodeFileInfo;
using mdb::StatusReady;

class HostReaderTest : public DeviceHarness {};

TEST_F(HostReaderTest, ReadersRunWhileTracksAreFetchedAndChanged) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});

    std::atomic<bool> stop(false);
    std::atomic<int> rounds(0);
    std::thread reader([&] {
        std::unique_ptr<mdb::Track[]> out(new mdb::Track[8]);
        mdb::Track copy;
        while (!stop.load()) {
            database->GetTracks(out.get(), 8);
            database->FindTrack(2, copy);
            database->GetTrack(0, copy);
            database->GetStatus();
            ++rounds;
        }
    });

    const int kTracks = 6;
    std::vector<Payload> records;
    for (int n = 1; n <= kTracks; ++n) {
        records.push_back(TrackListRecord(static_cast<uint16_t>(n), Address(10, 0, 0, 1), 1, u"t"));
    }
    ServeTrackList(records);
    for (int n = 1; n <= kTracks; ++n) {
        Payload clips;
        for (uint32_t i = 0; i < 20; ++i) clips.Raw(FileInfoRecord(1000 * i, 1000 * i + 500, 0, i));
        velto::testing::ScriptedRequest request = Expect(kOpcodeFileInfo, n);
        ASSERT_TRUE(request);
        // Let the reader look at the track while its request is out.
        const int seen = rounds.load();
        while (rounds.load() < seen + 3) std::this_thread::yield();
        device->Reply(request, clips);
    }
    ASSERT_TRUE(host.WaitForContentCalls(kTracks));
    ASSERT_TRUE(WaitForSubscription(4));
    for (uint32_t i = 0; i < 20; ++i) {
        device->SendMessage(mdb::kMessageRecordingChanged, FileInfoRecord(0, 0, 0, i), 2);
    }
    // Changes that reach the worker together give the host one call for the track: wait until
    // the last was merged and handed over.
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "OnContentModified",
                            "Track[0002]::00000013 0x00000000 - 0x00000000  flags = 0x00000000 "
                            "[offset = 0]"));
    ASSERT_TRUE(WorkerBarrier());
    ASSERT_TRUE(host.WaitForContentCalls(kTracks + 1));
    stop = true;
    reader.join();
    EXPECT_GT(rounds.load(), 0);

    std::shared_ptr<mdb::Track> cached = Cached(*database, 2);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->GetRecordingCount(), 20);
    EXPECT_EQ(cached->GetRecordings()[0].GetId(), 19u) << "zero times move to the front";
}

}  // namespace
}  // namespace test
}  // namespace velto
