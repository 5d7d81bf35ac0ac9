// Host threads reading one database while other host threads detach and attach that same
// object again and again, and while its own callbacks read it back: every reader finds the cache
// whole or finds the object detached, nothing is read after it was freed, and once the cycles
// end one more Attach fills the cache as the device holds it. Run it under TSan and ASan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "device/host_pattern_support.h"
#include "sim/builtin_scenarios.h"
#include "sim/inproc_sim_device.h"

namespace velto {
namespace test {
namespace {

const int kReaders = 3;
const int kCyclers = 2;
const int kCycles = 60;
const unsigned int kTracks = 4;  // of the built-in track-list device, numbered 1 to 4

LONG gEveryTrack = -1;

bool KnownNumber(mdb::Track& track) { return track.GetId() >= 1 && track.GetId() <= kTracks; }

TEST(ReaderRaceTest, ReadersRaceDetachAndAttachOfTheSameObject) {
    sim::InprocSimDevice device("pattern-reader-race", sim::BuiltinScenario("trackList"));
    const std::string address = device.Address();
    HookedHost referenceHost(device.hwVersion());
    mdb::MediaDatabase reference(&referenceHost, address.c_str());
    reference.Attach(true, &gEveryTrack, 1);

    HookedHost host(device.hwVersion());
    mdb::MediaDatabase database(&host, address.c_str());
    std::atomic<int> wrong(0);
    host.onStatus = [&](mdb::Status) {
        mdb::Track track;
        if (database.GetTrack(0, track) && !KnownNumber(track)) ++wrong;
    };
    host.onContent = [&](mdb::Track& changed) {
        mdb::Track track;
        if (database.FindTrack(changed.GetId(), track) && track.GetId() != changed.GetId()) {
            ++wrong;
        }
        return true;
    };

    std::atomic<bool> stop(false);
    std::atomic<long> reads(0);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            std::unique_ptr<mdb::Track[]> out(new mdb::Track[kTracks]);
            while (!stop.load()) {
                const unsigned int count = database.GetTrackCount();
                if (count > kTracks || database.GetTrackReadyCount() > kTracks) ++wrong;
                mdb::Track track;
                for (unsigned int i = 0; i <= count; ++i) {
                    if (database.GetTrack(i, track) && !KnownNumber(track)) ++wrong;
                }
                if (database.FindTrack(2, track) && track.GetId() != 2) ++wrong;
                database.ResetModified(1);
                database.GetTracks(out.get(), kTracks);
                database.GetStatus();
                ++reads;
            }
        });
    }
    std::vector<std::thread> cyclers;
    for (int t = 0; t < kCyclers; ++t) {
        cyclers.emplace_back([&, t] {
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                database.Attach(cycle % 2 == 0, &gEveryTrack, 1);
                if (t == 0 && cycle % 4 == 0) {
                    // Now and then let the worker fill the cache, so that Detach frees tracks
                    // that readers copy. The other cycler may detach meanwhile: no matter.
                    host.WaitUntil([&] { return database.GetTrackCount() > 0; },
                                   std::chrono::milliseconds(200));
                }
                database.Detach();
            }
        });
    }
    for (std::thread& cycler : cyclers) cycler.join();
    stop = true;
    for (std::thread& reader : threads) reader.join();

    database.Attach(true, &gEveryTrack, 1);
    EXPECT_TRUE(host.WaitUntil([&] {
        return CacheDifference(database, reference, kTracks).empty();
    })) << CacheDifference(database, reference, kTracks);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace test
}  // namespace velto
