// The C interface's load count and time queries against the in-process track-list device: the
// results and errors each function's comment gives, a buffer too small, the end of time as a
// range's end, and the queries from inside the track callback.
#include <velto/veltomdb_c.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sim/builtin_scenarios.h"
#include "sim/inproc_sim_device.h"

namespace velto {
namespace {

VeltoMdbTime Time(unsigned int seconds, unsigned int milliseconds = 0) {
    VeltoMdbTime time;
    time.seconds = seconds;
    time.milliseconds = milliseconds;
    return time;
}

// Counts the complete tracks from inside the track callback, and checks there that a range
// query of the changed track finds as many recordings as the track has.
struct Host {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int wrong = 0;

    static int VELTOMDB_CALL OnTrack(void* user, VeltoMdb* database,
                                     const VeltoMdbTrackInfo* track) {
        Host* host = static_cast<Host*>(user);
        const VeltoMdbTime from = Time(0);
        const VeltoMdbTime to = Time(0xFFFFFFFFu, 1000);
        unsigned int count = 0;
        unsigned int complete = 0;
        const VeltoMdbResult found =
            VeltoMdbGetRecordingsIn(database, track->number, &from, &to, nullptr, 0, &count);
        const bool right = (found == VELTOMDB_OK || found == VELTOMDB_ERROR_BUFFER_TOO_SMALL) &&
                           count == track->recordingCount &&
                           VeltoMdbGetCompleteCount(database, &complete) == VELTOMDB_OK;
        std::lock_guard<std::mutex> lock(host->mutex);
        ++host->calls;
        if (!right) ++host->wrong;
        host->changed.notify_all();
        return 1;
    }
};

class CQueryTest : public ::testing::Test {
protected:
    CQueryTest()
        : device("c-api-queries-" + std::to_string(++serial), sim::BuiltinScenario("trackList")) {
        VeltoMdbCallbacks callbacks = {nullptr, &Host::OnTrack, &host};
        EXPECT_EQ(
            VeltoMdbCreate(device.Address().c_str(), device.hwVersion(), &callbacks, &database),
            VELTOMDB_OK);
    }
    ~CQueryTest() override { VeltoMdbDestroy(database); }

    void AttachAndLoad() {
        int all = -1;
        ASSERT_EQ(VeltoMdbAttach(database, 1, &all, 1), VELTOMDB_OK);
        const std::chrono::steady_clock::time_point end =
            std::chrono::steady_clock::now() + std::chrono::seconds(30);
        unsigned int complete = 0;
        while (VeltoMdbGetCompleteCount(database, &complete) == VELTOMDB_OK && complete < 4 &&
               std::chrono::steady_clock::now() < end) {
            std::unique_lock<std::mutex> lock(host.mutex);
            host.changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        ASSERT_EQ(complete, 4u);
    }

    static int serial;
    sim::InprocSimDevice device;
    Host host;
    VeltoMdb* database = nullptr;
};

int CQueryTest::serial = 0;

TEST_F(CQueryTest, EachFunctionGivesTheResultsAndErrorsItsHeaderStates) {
    const VeltoMdbTime from = Time(0);
    const VeltoMdbTime to = Time(0xFFFFFFFFu, 1000);
    const VeltoMdbTime none = Time(0);
    VeltoMdbRecording recordings[2];
    VeltoMdbEvent events[2];
    VeltoMdbRecordingsAt at;
    VeltoMdbSpan gaps[2];
    unsigned int count = 0;

    // Arguments, before anything else.
    EXPECT_EQ(VeltoMdbGetCompleteCount(nullptr, &count), VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbGetCompleteCount(database, nullptr), VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbGetRecordingsIn(nullptr, 1, &from, &to, recordings, 2, &count),
              VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbGetRecordingsIn(database, 1, &from, nullptr, recordings, 2, &count),
              VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbGetRecordingsIn(database, 1, &from, &to, nullptr, 2, &count),
              VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbGetEventsIn(database, 1, &from, &to, events, 2, nullptr),
              VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbFindRecordingsAt(database, 1, nullptr, &at), VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbFindRecordingsAt(database, 1, &from, nullptr), VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbGetGaps(database, 1, &from, &to, nullptr, gaps, 2, &count, nullptr, nullptr),
              VELTOMDB_ERROR_ARGUMENT);

    // Not attached, then a number the cache does not hold.
    for (int attached = 0; attached < 2; ++attached) {
        if (attached == 1) AttachAndLoad();
        const VeltoMdbResult missing =
            attached == 1 ? VELTOMDB_ERROR_NOT_FOUND : VELTOMDB_ERROR_NOT_ATTACHED;
        const unsigned int number = attached == 1 ? 99 : 1;
        count = 7;
        EXPECT_EQ(VeltoMdbGetRecordingsIn(database, number, &from, &to, recordings, 2, &count),
                  missing);
        EXPECT_EQ(count, 7u);  // untouched
        EXPECT_EQ(VeltoMdbGetEventsIn(database, number, &from, &to, events, 2, &count), missing);
        EXPECT_EQ(VeltoMdbFindRecordingsAt(database, number, &from, &at), missing);
        EXPECT_EQ(
            VeltoMdbGetGaps(database, number, &from, &to, &none, gaps, 2, &count, nullptr, nullptr),
            missing);
    }

    // Track 1: 24 clips of an hour, one after the other.
    EXPECT_EQ(VeltoMdbGetRecordingsIn(database, 1, &from, &to, nullptr, 0, &count),
              VELTOMDB_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 24u);
    EXPECT_EQ(VeltoMdbGetRecordingsIn(database, 1, &from, &to, recordings, 2, &count),
              VELTOMDB_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 24u);
    EXPECT_EQ(recordings[1].begin.seconds, recordings[0].end.seconds);
    const VeltoMdbTime inside = Time(recordings[0].begin.seconds + 1800);
    const VeltoMdbTime later = Time(recordings[0].begin.seconds + 1801);
    EXPECT_EQ(VeltoMdbGetRecordingsIn(database, 1, &inside, &later, recordings + 1, 1, &count),
              VELTOMDB_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(recordings[1].id, recordings[0].id);
    ASSERT_EQ(VeltoMdbFindRecordingsAt(database, 1, &inside, &at), VELTOMDB_OK);
    EXPECT_TRUE(at.covered && !at.hasBefore && !at.hasAfter);
    EXPECT_EQ(at.covering.id, recordings[0].id);
    ASSERT_EQ(VeltoMdbFindRecordingsAt(database, 1, &from, &at), VELTOMDB_OK);
    EXPECT_TRUE(!at.covered && !at.hasBefore && at.hasAfter);
    EXPECT_EQ(at.after.id, recordings[0].id);

    // All of time: a gap before the first clip and one after the last, whose end comes back
    // as it was given, one past the last millisecond.
    VeltoMdbTime recorded;
    double share = -1;
    ASSERT_EQ(VeltoMdbGetGaps(database, 1, &from, &to, &none, gaps, 2, &count, &recorded, &share),
              VELTOMDB_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(gaps[0].begin.seconds, 0u);
    EXPECT_EQ(gaps[0].end.seconds, recordings[0].begin.seconds);
    EXPECT_EQ(gaps[1].end.seconds, to.seconds);
    EXPECT_EQ(gaps[1].end.milliseconds, to.milliseconds);
    EXPECT_EQ(recorded.seconds, 24u * 3600);
    EXPECT_EQ(recorded.milliseconds, 0u);
    EXPECT_GT(share, 0);
    EXPECT_EQ(VeltoMdbGetGaps(database, 1, &from, &to, &none, gaps, 1, &count, nullptr, nullptr),
              VELTOMDB_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);

    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_GT(host.calls, 0);
    EXPECT_EQ(host.wrong, 0);
}

}  // namespace
}  // namespace velto
