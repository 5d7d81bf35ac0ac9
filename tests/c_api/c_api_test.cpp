// The C interface against a scripted in-process device: the failure reasons a host reads when
// the device refuses it, and the contracts of the calls around them.
#include <velto/veltomdb_c.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/velto_header.h"
#include "mdb/device/opcodes.h"
#include "platform/velto/testing/scripted_device.h"
#include "support/log_capture.h"
#include "support/refused_allocation_size.h"

namespace velto {
namespace {

// Records the states the worker reports, for waits with a bound.
struct StatusLog {
    // Guards last, which the callback writes and the test reads. Each write is followed by a
    // notify on changed.
    std::mutex mutex;
    std::condition_variable changed;
    // Stays -1 until the first callback arrives.
    int last = -1;

    // Static because the C interface takes a plain function pointer. The log comes back through
    // user, the third member of the callbacks that the tests fill in.
    static void VELTOMDB_CALL OnStatus(void* user, VeltoMdb*, int status) {
        StatusLog* log = static_cast<StatusLog*>(user);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->last = status;
        log->changed.notify_all();
    }
    // Looks at the latest status alone. One that was already reported satisfies the wait at once,
    // but one that a later status has overwritten is missed, so wait only for a status the worker
    // stays in. Returns false once 60 seconds pass without a match.
    bool WaitFor(int status) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return last == status; });
    }
};

// Chooses between an error sent by the device itself and one that the protocol client raises.
enum class Answer { kDeviceError, kLoginRefused };

// One row of the refusal test: hardwareVersion and answer set up the case, and status, code,
// opcode and detail are what the host must read back.
struct Refusal {
    const char* what;
    unsigned int hardwareVersion;
    Answer answer;
    int status;
    int code;
    unsigned int opcode;
    unsigned int detail;
};

// The first two rows get the same device error 0x01 and differ in hardware version, which decides
// the request that is sent first and so the opcode expected in the failure. The third keeps the
// hardware version of the second but fails in the client, so its detail is the client error and
// its status NO_ACCESS instead of ERROR.
const Refusal kRefusals[] = {
    {"a recorder that is a track-list device", 0x10000000u, Answer::kDeviceError,
     VELTOMDB_STATUS_ERROR, VELTOMDB_FAILURE_WRONG_DEVICE_KIND, mdb::kOpcodeRecorderQuery, 0x01},
    {"a track-list device that refuses its list", 0xF000FC00u, Answer::kDeviceError,
     VELTOMDB_STATUS_ERROR, VELTOMDB_FAILURE_WRONG_DEVICE_KIND, mdb::kOpcodeTrackList, 0x01},
    {"a refused login", 0xF000FC00u, Answer::kLoginRefused, VELTOMDB_STATUS_NO_ACCESS,
     VELTOMDB_FAILURE_LOGIN_REFUSED, mdb::kOpcodeTrackList, kClientErrorInvalidAddress},
};

TEST(CInterface, ARefusingDeviceIsReportedWithItsReason) {
    int index = 0;
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.what);
        // The index gives each row an address of its own: c-api-refusal-0, then -1 and -2.
        velto::testing::ScriptedDevice device("c-api-refusal-" + std::to_string(index++));
        const Answer answer = refusal.answer;
        // Installed before the database exists, so that the very first request already meets the
        // refusal. Each request gets the same answer, whatever its opcode.
        device.SetAutoReply([answer](velto::testing::ScriptedDevice& d,
                                     const velto::testing::ScriptedRequest& request) {
            if (answer == Answer::kDeviceError) {
                d.ReplyDeviceError(request, 0x01);
            } else {
                d.ReplyClientError(request, kClientErrorInvalidAddress);
            }
            return true;
        });
        // The callbacks keep a pointer to this log, so it has to outlive the database destroyed at
        // the end of the pass.
        StatusLog log;
        VeltoMdbCallbacks callbacks = {&StatusLog::OnStatus, nullptr, &log};
        VeltoMdb* database = nullptr;
        ASSERT_EQ(VeltoMdbCreate(device.address().c_str(), refusal.hardwareVersion, &callbacks,
                                 &database),
                  VELTOMDB_OK);
        ASSERT_EQ(VeltoMdbAttach(database, 1, nullptr, 0), VELTOMDB_OK);
        ASSERT_TRUE(log.WaitFor(refusal.status));

        // Read only after the wait above has seen the failing status; before that the failure
        // might not be recorded yet.
        VeltoMdbFailure failure;
        ASSERT_EQ(VeltoMdbGetFailure(database, &failure), VELTOMDB_OK);
        EXPECT_EQ(failure.code, refusal.code);
        EXPECT_EQ(failure.opcode, refusal.opcode);
        EXPECT_EQ(failure.detail, refusal.detail);
        EXPECT_NE(failure.text[0], '\0');
        // Starts at a value other than 0, so that the check for 0 proves the call writes the count
        // even when it answers NOT_READY.
        unsigned int count = 7;
        EXPECT_EQ(VeltoMdbGetDeviceTracks(database, nullptr, 0, &count), VELTOMDB_ERROR_NOT_READY);
        EXPECT_EQ(count, 0u);
        VeltoMdbDestroy(database);
    }
}

// The protocol client answers an address it cannot parse as it answers a refused login; the
// database tells the two apart.
TEST(CInterface, AnUnparsableAddressIsReportedAsSuch) {
    StatusLog log;
    VeltoMdbCallbacks callbacks = {&StatusLog::OnStatus, nullptr, &log};
    VeltoMdb* database = nullptr;
    // Creation succeeds with the bad port. The address error shows up only after Attach, through
    // the status callback and the failure record.
    ASSERT_EQ(VeltoMdbCreate("127.0.0.1:not-a-port", 0xF000FC00u, &callbacks, &database),
              VELTOMDB_OK);
    ASSERT_EQ(VeltoMdbAttach(database, 0, nullptr, 0), VELTOMDB_OK);
    ASSERT_TRUE(log.WaitFor(VELTOMDB_STATUS_NO_ACCESS));
    VeltoMdbFailure failure;
    ASSERT_EQ(VeltoMdbGetFailure(database, &failure), VELTOMDB_OK);
    EXPECT_EQ(failure.code, VELTOMDB_FAILURE_ADDRESS_INVALID);
    EXPECT_STREQ(failure.text, "the address could not be parsed");
    VeltoMdbDestroy(database);
}

TEST(CInterface, NullArgumentsAreRefusedAndDestroyingNullIsHarmless) {
    VeltoMdb* database = nullptr;
    EXPECT_EQ(VeltoMdbCreate(nullptr, 0, nullptr, &database), VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbCreate("inproc:c-api-none", 0, nullptr, nullptr), VELTOMDB_ERROR_ARGUMENT);
    int status = 0;
    VeltoMdbFailure failure;
    VeltoMdbTrackInfo info;
    unsigned int count = 0;
    EXPECT_EQ(VeltoMdbGetStatus(nullptr, &status), VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbGetFailure(nullptr, &failure), VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbFindTrack(nullptr, 1, &info), VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbAttach(nullptr, 1, nullptr, 0), VELTOMDB_ERROR_ARGUMENT);
    VeltoMdbDestroy(nullptr);

    ASSERT_EQ(VeltoMdbCreate("inproc:c-api-none", 0, nullptr, &database), VELTOMDB_OK);
    // A null buffer with a capacity of 3 is an argument error. With a capacity of 0 the same null
    // is a valid way to ask for the count, as c_host does.
    EXPECT_EQ(VeltoMdbGetDeviceTracks(database, nullptr, 3, &count), VELTOMDB_ERROR_ARGUMENT);
    EXPECT_EQ(VeltoMdbCopyTrack(database, 1, nullptr, nullptr, 1, nullptr, nullptr, 0, nullptr),
              VELTOMDB_ERROR_ARGUMENT);
    // This database was created but never attached, which is a different error from a bad
    // argument. GetFailure below needs no attachment.
    EXPECT_EQ(VeltoMdbResetModified(database, 1), VELTOMDB_ERROR_NOT_ATTACHED);
    EXPECT_EQ(VeltoMdbGetFailure(database, &failure), VELTOMDB_OK);
    EXPECT_STREQ(VeltoMdbGetLibraryVersion(), VELTOMDB_VERSION);
    VeltoMdbDestroy(database);
}

// An attach that runs out of memory, at each of its allocations in turn, answers OUT_OF_MEMORY
// and leaves the database detached; one that answers OK has attached it.
TEST(CInterface, AnAttachThatRunsOutOfMemoryLeavesTheDatabaseDetached) {
    velto::testing::ScriptedDevice device("c-api-attach-memory");
    StatusLog log;
    VeltoMdbCallbacks callbacks = {&StatusLog::OnStatus, nullptr, &log};
    VeltoMdb* database = nullptr;
    ASSERT_EQ(VeltoMdbCreate(device.address().c_str(), 0xF000FC00u, &callbacks, &database),
              VELTOMDB_OK);
    const int tracks[] = {1, 2, 3};
    for (int which = 1;; ++which) {
        ASSERT_LT(which, 10000) << "the attach never got through";
        VeltoMdbResult result = VELTOMDB_ERROR_INTERNAL;
        bool refused = false;
        {
            test::RefusedThreadAllocation refusal(which);
            result = VeltoMdbAttach(database, 1, tracks, 3);
            refused = refusal.refused();
        }
        if (!refused) {
            ASSERT_EQ(result, VELTOMDB_OK);
            break;
        }
        if (result == VELTOMDB_OK) {
            // The refused allocation was one the library does without (a log line).
            EXPECT_EQ(VeltoMdbDetach(database), VELTOMDB_OK) << which;
        } else {
            EXPECT_EQ(result, VELTOMDB_ERROR_OUT_OF_MEMORY) << which;
            EXPECT_EQ(VeltoMdbDetach(database), VELTOMDB_ERROR_NOT_ATTACHED) << which;
        }
    }
    EXPECT_TRUE(log.WaitFor(VELTOMDB_STATUS_SEARCHING));
    VeltoMdbDestroy(database);
}

// A handle already destroyed is refused by every function, and destroying it again does nothing.
TEST(CInterface, ADestroyedHandleIsRefused) {
    velto::testing::ScriptedDevice device("c-api-destroyed");
    VeltoMdb* database = nullptr;
    ASSERT_EQ(VeltoMdbCreate(device.address().c_str(), 0xF000FC00u, nullptr, &database),
              VELTOMDB_OK);
    ASSERT_EQ(VeltoMdbAttach(database, 1, nullptr, 0), VELTOMDB_OK);
    VeltoMdbDestroy(database);
    VeltoMdbDestroy(database);

    int status = 0;
    unsigned int cached = 0;
    unsigned int count = 0;
    VeltoMdbTrackInfo info;
    VeltoMdbFailure failure;
    const struct {
        const char* function;
        std::function<VeltoMdbResult()> call;
    } calls[] = {
        {"Attach", [&] { return VeltoMdbAttach(database, 1, nullptr, 0); }},
        {"Detach", [&] { return VeltoMdbDetach(database); }},
        {"GetStatus", [&] { return VeltoMdbGetStatus(database, &status); }},
        {"GetTrackCounts", [&] { return VeltoMdbGetTrackCounts(database, &cached, nullptr); }},
        {"GetDeviceTracks", [&] { return VeltoMdbGetDeviceTracks(database, nullptr, 0, &count); }},
        {"GetTrack", [&] { return VeltoMdbGetTrack(database, 0, &info); }},
        {"FindTrack", [&] { return VeltoMdbFindTrack(database, 1, &info); }},
        {"CopyTrack",
         [&] {
             return VeltoMdbCopyTrack(database, 1, &info, nullptr, 0, nullptr, nullptr, 0, nullptr);
         }},
        {"ResetModified", [&] { return VeltoMdbResetModified(database, 1); }},
        {"GetFailure", [&] { return VeltoMdbGetFailure(database, &failure); }},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(c.call(), VELTOMDB_ERROR_ARGUMENT) << c.function;
    }
}

// A C++ host's callback that throws, against the header's word: the worker catches the
// exception, the database reports VELTOMDB_STATUS_ERROR through the same callback, and the
// process goes on.
struct ThrowingHost {
    StatusLog log;
    std::atomic<bool> thrown{false};

    static void VELTOMDB_CALL OnStatus(void* user, VeltoMdb* database, int status) {
        ThrowingHost* host = static_cast<ThrowingHost*>(user);
        if (!host->thrown.exchange(true)) throw std::runtime_error("host failure");
        StatusLog::OnStatus(&host->log, database, status);
    }
};

TEST(CInterface, ACallbackThatThrowsIsCaughtAndReportedAsAnError) {
    velto::testing::ScriptedDevice device("c-api-throwing-host");
    ThrowingHost host;
    VeltoMdbCallbacks callbacks = {&ThrowingHost::OnStatus, nullptr, &host};
    VeltoMdb* database = nullptr;
    ASSERT_EQ(VeltoMdbCreate(device.address().c_str(), 0xF000FC00u, &callbacks, &database),
              VELTOMDB_OK);
    ASSERT_EQ(VeltoMdbAttach(database, 1, nullptr, 0), VELTOMDB_OK);
    EXPECT_TRUE(host.log.WaitFor(VELTOMDB_STATUS_ERROR));
    EXPECT_TRUE(host.thrown.load());
    VeltoMdbDestroy(database);
}

// A status callback that destroys its own database, the last of its address: the call returns,
// and the address serves a new database afterwards.
struct DestroyingHost {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool returned = false;

    static void VELTOMDB_CALL OnStatus(void* user, VeltoMdb* database, int) {
        DestroyingHost* host = static_cast<DestroyingHost*>(user);
        {
            std::lock_guard<std::mutex> lock(host->mutex);
            if (++host->calls != 1) return;
        }
        VeltoMdbDestroy(database);
        std::lock_guard<std::mutex> lock(host->mutex);
        host->returned = true;
        host->changed.notify_all();
    }
    bool WaitReturned() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return returned; });
    }
};

TEST(CInterface, ACallbackDestroysItsOwnDatabase) {
    velto::testing::ScriptedDevice device("c-api-self-destroy");
    DestroyingHost host;
    VeltoMdbCallbacks callbacks = {&DestroyingHost::OnStatus, nullptr, &host};
    VeltoMdb* database = nullptr;
    ASSERT_EQ(VeltoMdbCreate(device.address().c_str(), 0xF000FC00u, &callbacks, &database),
              VELTOMDB_OK);
    ASSERT_EQ(VeltoMdbAttach(database, 1, nullptr, 0), VELTOMDB_OK);
    ASSERT_TRUE(host.WaitReturned()) << "VeltoMdbDestroy did not return inside the callback";

    StatusLog log;
    VeltoMdbCallbacks again = {&StatusLog::OnStatus, nullptr, &log};
    ASSERT_EQ(VeltoMdbCreate(device.address().c_str(), 0xF000FC00u, &again, &database),
              VELTOMDB_OK);
    ASSERT_EQ(VeltoMdbAttach(database, 1, nullptr, 0), VELTOMDB_OK);
    EXPECT_TRUE(log.WaitFor(VELTOMDB_STATUS_SEARCHING));
    VeltoMdbDestroy(database);
}

// A status callback that holds the worker inside the callback of its first call until the test
// lets it go.
struct HoldingHost {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool open = false;

    static void VELTOMDB_CALL OnStatus(void* user, VeltoMdb*, int) {
        HoldingHost* host = static_cast<HoldingHost*>(user);
        std::unique_lock<std::mutex> lock(host->mutex);
        ++host->calls;
        host->changed.notify_all();
        if (host->calls == 1) {
            host->changed.wait_for(lock, std::chrono::seconds(60), [&] { return host->open; });
        }
    }
    bool WaitForCalls(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return calls >= count; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// An attach that the library refuses, because a Detach of the same database on another thread
// waits for the worker, answers ALREADY_ATTACHED; once that Detach is done, the database
// attaches again and is served.
TEST(CInterface, AnAttachTheLibraryRefusesIsReportedAndLeavesTheHandleDetachable) {
    test::LogCapture log;
    velto::testing::ScriptedDevice device("c-api-refused-attach");
    HoldingHost host;
    VeltoMdbCallbacks callbacks = {&HoldingHost::OnStatus, nullptr, &host};
    VeltoMdb* database = nullptr;
    ASSERT_EQ(VeltoMdbCreate(device.address().c_str(), 0xF000FC00u, &callbacks, &database),
              VELTOMDB_OK);
    ASSERT_EQ(VeltoMdbAttach(database, 1, nullptr, 0), VELTOMDB_OK);
    ASSERT_TRUE(host.WaitForCalls(1));

    VeltoMdbResult detached = VELTOMDB_ERROR_INTERNAL;
    std::thread detaching([&] { detached = VeltoMdbDetach(database); });
    ASSERT_TRUE(log.WaitFor("MediaDatabase", "Detach",
                            "Detach from velto::mdb::DeviceDatabase and clean-up!"));
    EXPECT_EQ(VeltoMdbAttach(database, 1, nullptr, 0), VELTOMDB_ERROR_ALREADY_ATTACHED);
    EXPECT_TRUE(log.Contains("MediaDatabase", "Attach",
                             "Attach refused: velto::mdb::MediaDatabase is attached already"));
    host.Open();
    detaching.join();
    EXPECT_EQ(detached, VELTOMDB_OK);

    EXPECT_EQ(VeltoMdbDetach(database), VELTOMDB_ERROR_NOT_ATTACHED);
    EXPECT_EQ(VeltoMdbAttach(database, 1, nullptr, 0), VELTOMDB_OK);
    EXPECT_TRUE(host.WaitForCalls(2)) << "the database attached again is not served";
    VeltoMdbTrackInfo info;
    EXPECT_EQ(VeltoMdbFindTrack(database, 1, &info), VELTOMDB_ERROR_NOT_FOUND);
    EXPECT_EQ(VeltoMdbDetach(database), VELTOMDB_OK);
    EXPECT_EQ(VeltoMdbFindTrack(database, 1, &info), VELTOMDB_ERROR_NOT_ATTACHED);
    VeltoMdbDestroy(database);
}

}  // namespace
}  // namespace velto
