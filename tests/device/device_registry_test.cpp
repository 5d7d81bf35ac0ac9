// The registry of device databases: one per address text, shared by reference, gone with the
// last MediaDatabase of its address; and many databases made and destroyed at once.
#include <gtest/gtest.h>

#include <thread>

#include "device/device_test_support.h"
#include "mdb/device/device_registry.h"

namespace velto {
namespace test {
namespace {

using mdb::DeviceDatabase;
using mdb::MediaDatabase;

class RegistryTest : public DeviceEngineTest {
protected:
    RegistryTest() : registeredBefore(mdb::RegisteredDeviceDatabaseCount()) {}

    int Registered() const { return mdb::RegisteredDeviceDatabaseCount() - registeredBefore; }

    const int registeredBefore;
};

// Two objects of one address share one device database; it lives until both are gone.
TEST_F(RegistryTest, TwoObjectsShareOneDeviceDatabase) {
    RecordingCallback firstCallback(kHwTrackList);
    RecordingCallback secondCallback(kHwPartition);
    mdb::DeviceSearch* worker = nullptr;
    {
        MediaDatabase first(&firstCallback, Address().c_str());
        {
            MediaDatabase second(&secondCallback, Address().c_str());
            EXPECT_EQ(firstCallback.hwAsked.load(), 1);
            EXPECT_EQ(secondCallback.hwAsked.load(), 0);
            EXPECT_EQ(Registered(), 1);

            DeviceDatabase* shared = DeviceDatabase::FindDeviceDatabase(Address().c_str());
            ASSERT_NE(shared, nullptr);
            worker = shared->Search();
            // Two objects and this lookup hold it.
            EXPECT_EQ(shared->AddRef(), 4);
            EXPECT_EQ(shared->Release(), 4);
            EXPECT_EQ(shared->Release(), 3);
            // The first word decided the kind.
            EXPECT_EQ(worker->Kind(), mdb::TrackListDevice);
            Next(kOpTrackList);
        }
        EXPECT_EQ(Registered(), 1);
        EXPECT_EQ(WorkerOf(Address()), worker);
        EXPECT_EQ(CountOf(worker, "~DeviceSearch",
                          "Destroyed! 0x" + std::string(ObjectAddress(worker).c_str())),
                  0u);
        EXPECT_EQ(first.GetStatus(), mdb::StatusSearching);
    }
    EXPECT_EQ(Registered(), 0);
    EXPECT_EQ(DeviceDatabase::FindDeviceDatabase(Address().c_str()), nullptr);
    EXPECT_EQ(CountOf(worker, "~DeviceSearch",
                      "Destroyed! 0x" + std::string(ObjectAddress(worker).c_str())),
              1u);
}

struct AddressPair {
    const char* label;
    const char* first;   // in front of the device name
    const char* second;  // in front of the device name
    const char* secondSuffix;
};

class DistinctAddresses : public RegistryTest, public ::testing::WithParamInterface<AddressPair> {};

// Addresses are compared as exact texts: case, credentials and blanks all count.
TEST_P(DistinctAddresses, GetTwoDeviceDatabases) {
    const std::string stem = UniqueName("pair");
    const std::string first = GetParam().first + stem;
    const std::string second = GetParam().second + stem + GetParam().secondSuffix;
    RecordingCallback firstCallback;
    RecordingCallback secondCallback;
    MediaDatabase a(&firstCallback, first.c_str());
    MediaDatabase b(&secondCallback, second.c_str());
    EXPECT_EQ(firstCallback.hwAsked.load(), 1);
    EXPECT_EQ(secondCallback.hwAsked.load(), 1);
    EXPECT_EQ(Registered(), 2);
    mdb::DeviceSearch* one = WorkerOf(first);
    mdb::DeviceSearch* two = WorkerOf(second);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, DistinctAddresses,
    ::testing::Values(AddressPair{"Case", "inproc:", "INPROC:", ""},
                      AddressPair{"CaseOfName", "inproc:a", "inproc:A", ""},
                      AddressPair{"Login", "user:one@inproc:", "user:two@inproc:", ""},
                      AddressPair{"LoginCase", "user:one@inproc:", "User:one@inproc:", ""},
                      AddressPair{"NoLogin", "inproc:", "user:one@inproc:", ""},
                      AddressPair{"TrailingBlank", "inproc:", "inproc:", " "}),
    [](const ::testing::TestParamInfo<AddressPair>& info) {
        return std::string(info.param.label);
    });

// After the last object of an address is gone, a new one asks for the word again and starts a
// new worker with a new search.
TEST_F(RegistryTest, NewDeviceDatabaseAfterTheLastWent) {
    RecordingCallback callback(kHwTrackList);
    {
        MediaDatabase db(&callback, Address().c_str());
        Next(kOpTrackList);
    }
    EXPECT_EQ(Registered(), 0);
    {
        RecordingCallback recorder(kHwRecorder);
        MediaDatabase db(&recorder, Address().c_str());
        EXPECT_EQ(recorder.hwAsked.load(), 1);
        Next(kOpRecorderQuery);
        EXPECT_EQ(Registered(), 1);
    }
    EXPECT_EQ(callback.hwAsked.load(), 1);
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "BEGIN"), 2u);
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "EVENT_STOPTHREAD Signalled"), 2u);
    EXPECT_EQ(Registered(), 0);
}

// A null address is refused with the text "Invalid URL" before anything is made or asked.
TEST_F(RegistryTest, NullAddressThrowsInvalidUrl) {
    RecordingCallback callback;
    const char* thrown = nullptr;
    try {
        MediaDatabase db(&callback, nullptr);
    } catch (const char* text) {
        thrown = text;
    }
    ASSERT_NE(thrown, nullptr);
    EXPECT_STREQ(thrown, "Invalid URL");
    EXPECT_EQ(callback.hwAsked.load(), 0);
    EXPECT_EQ(Registered(), 0);
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "BEGIN"), 0u);
    EXPECT_EQ(log.Count("MediaDatabase", nullptr, nullptr), 0u);

    thrown = nullptr;
    try {
        DeviceDatabase direct(nullptr, 0);
    } catch (const char* text) {
        thrown = text;
    }
    ASSERT_NE(thrown, nullptr);
    EXPECT_STREQ(thrown, "Invalid URL");
    EXPECT_EQ(DeviceDatabase::FindDeviceDatabase(nullptr), nullptr);
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "BEGIN"), 0u);
}

// Answers every request of a track-list device at once: two tracks, one recording each.
bool AnswerEverything(testing::ScriptedDevice& device, const testing::ScriptedRequest& request) {
    if (request.opcode == kOpTrackList) {
        device.Reply(request, TrackList({1, 2}));
    } else if (request.opcode == kOpFileInfo) {
        VeltoOutputStream records;
        AppendFileInfo(records, 100 * request.number, 100 * request.number + 50, request.number);
        device.Reply(request, records);
    } else {
        device.ReplyDeviceError(request, 0x05);
    }
    return true;
}

// Many threads make, attach, read and destroy databases of the given addresses at once.
void Churn(const std::vector<std::string>& addresses, int threads, int rounds) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&addresses, t, rounds] {
            RecordingCallback callback(kHwTrackList);
            for (int round = 0; round < rounds; ++round) {
                const std::string& address = addresses[(t + round) % addresses.size()];
                MediaDatabase kept(&callback, address.c_str());
                LONG wanted[] = {-1};
                kept.Attach(round % 2 == 0, (round % 3 == 0) ? nullptr : wanted, 1);
                {
                    MediaDatabase brief(&callback, address.c_str());
                    brief.GetStatus();
                }
                mdb::Track tracks[2];
                kept.GetTracks(tracks, 2);
                mdb::Track one;
                kept.GetTrack(0, one);
                kept.FindTrack(2, one);
                if (round % 4 == 1) kept.Detach();
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
}

TEST_F(RegistryTest, ManyDatabasesOfOneAddressFromManyThreads) {
    device->SetAutoReply(&AnswerEverything);
    Churn({Address()}, 8, 12);
    EXPECT_EQ(Registered(), 0);
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "BEGIN"),
              log.Count("DeviceSearch", "thread", "EVENT_STOPTHREAD Signalled"));
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "BEGIN"),
              log.LinesOf("DeviceSearch", "~DeviceSearch").size());
}

TEST_F(RegistryTest, ManyDatabasesOfSeveralAddressesFromManyThreads) {
    device->SetAutoReply(&AnswerEverything);
    testing::ScriptedDevice other(UniqueName("other"));
    other.SetAutoReply(&AnswerEverything);
    testing::ScriptedDevice silent(UniqueName("silent"));
    Churn({Address(), other.address(), silent.address(), "inproc:" + UniqueName("nobody")}, 8, 12);
    EXPECT_EQ(Registered(), 0);
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "BEGIN"),
              log.LinesOf("DeviceSearch", "~DeviceSearch").size());
    EXPECT_EQ(log.Count("MediaDatabase", "MediaDatabase", nullptr),
              log.Count("MediaDatabase", "~MediaDatabase", nullptr));
}

}  // namespace
}  // namespace test
}  // namespace velto
