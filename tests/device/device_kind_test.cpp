// The device kind of the hardware version word, and the request that starts each kind's search.
#include <gtest/gtest.h>

#include <stdio.h>

#include "device/device_test_support.h"
#include "mdb/device/device_kind.h"

namespace velto {
namespace test {
namespace {

using mdb::DeviceKind;
using mdb::MediaDatabase;

struct KindCase {
    DWORD word;
    DeviceKind kind;
};

class DeviceKindTable : public ::testing::TestWithParam<KindCase> {};

TEST_P(DeviceKindTable, HardwareWordSelectsKind) {
    EXPECT_EQ(mdb::DeviceKindFromHwVersion(GetParam().word), GetParam().kind)
        << std::hex << GetParam().word;
}

INSTANTIATE_TEST_SUITE_P(
    Words, DeviceKindTable,
    ::testing::Values(
        KindCase{0x00000000, mdb::PartitionDevice}, KindCase{0x10000000, mdb::Recorder},
        KindCase{0x1FFFFFFF, mdb::Recorder}, KindCase{0x1000FC00, mdb::Recorder},
        KindCase{0xF000FC00, mdb::TrackListDevice}, KindCase{0xFFFFFCFF, mdb::TrackListDevice},
        KindCase{0xF000FD00, mdb::PartitionDevice}, KindCase{0xF0000000, mdb::PartitionDevice},
        KindCase{0xF00000FC, mdb::PartitionDevice}, KindCase{0xF0FC0000, mdb::PartitionDevice},
        KindCase{0x2000FC00, mdb::PartitionDevice}, KindCase{0x20000000, mdb::PartitionDevice},
        KindCase{0x0000FC00, mdb::PartitionDevice}, KindCase{0xE000FC00, mdb::PartitionDevice},
        KindCase{0x00000001, mdb::PartitionDevice}),
    [](const ::testing::TestParamInfo<KindCase>& info) {
        char name[16];
        snprintf(name, sizeof(name), "Word%8.8X", static_cast<unsigned>(info.param.word));
        return std::string(name);
    });

struct FirstRequestCase {
    const char* label;
    DWORD word;
    DWORD opcode;
};

class FirstRequest : public DeviceEngineTest,
                     public ::testing::WithParamInterface<FirstRequestCase> {};

// The first pass of a new worker logs "BEGIN", then "Initializing search", and sends the first
// request of its kind, logged before it goes out.
TEST_P(FirstRequest, FirstPassStartsSearchOfTheKind) {
    RecordingCallback callback(GetParam().word);
    MediaDatabase db(&callback, Address().c_str());
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);

    testing::ScriptedRequest request = Next(GetParam().opcode);
    ASSERT_TRUE(request);
    EXPECT_EQ(request.number, 0);
    EXPECT_EQ(worker->Kind(), mdb::DeviceKindFromHwVersion(GetParam().word));

    const std::vector<std::string> thread = MessagesOf(worker, "thread");
    ASSERT_GE(thread.size(), 3u);
    EXPECT_EQ(thread[0], "BEGIN");
    EXPECT_EQ(thread[1], "Initializing search");
    EXPECT_EQ(thread[2], "Sending Request for " + RequestTag(0, GetParam().opcode));
    EXPECT_EQ(db.GetStatus(), mdb::StatusSearching);
    EXPECT_EQ(callback.hwAsked.load(), 1);

    // Every line of the worker names it, at level 3.
    for (const CapturedLine& line : log.LinesOf("DeviceSearch", nullptr)) {
        if (line.objectAddress != ObjectAddress(worker).c_str()) continue;
        EXPECT_EQ(line.level, 3u) << line.message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FirstRequest,
    ::testing::Values(FirstRequestCase{"Partition", kHwPartition, kOpPartitionList},
                      FirstRequestCase{"PartitionFd", 0xF000FD00, kOpPartitionList},
                      FirstRequestCase{"Recorder", kHwRecorder, kOpRecorderQuery},
                      FirstRequestCase{"TrackList", kHwTrackList, kOpTrackList}),
    [](const ::testing::TestParamInfo<FirstRequestCase>& info) {
        return std::string(info.param.label);
    });

// The recorder's first request carries its query text.
TEST_F(DeviceEngineTest, RecorderQueryCarriesSqlText) {
    RecordingCallback callback(kHwRecorder);
    MediaDatabase db(&callback, Address().c_str());
    testing::ScriptedRequest request = Next(kOpRecorderQuery);
    ASSERT_TRUE(request);
    const std::string text(request.payload.begin(), request.payload.end());
    EXPECT_NE(text.find("select"), std::string::npos) << text;
}

// Without a callback there is no word to ask for: the device is served as a partition device.
TEST_F(DeviceEngineTest, NullCallbackMakesPartitionDevice) {
    MediaDatabase db(nullptr, Address().c_str());
    Next(kOpPartitionList);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->Kind(), mdb::PartitionDevice);
}

}  // namespace
}  // namespace test
}  // namespace velto
