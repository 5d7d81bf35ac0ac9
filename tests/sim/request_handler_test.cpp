// What a simulated device answers to each request, and how it refuses what it does not serve.
#include <gtest/gtest.h>

#include "sim/opcodes.h"
#include "sim/request_handler.h"
#include "tests/sim/sim_scenarios.h"
#include "tests/sim/sim_test_support.h"

namespace velto {
namespace sim {
namespace {

using testing::Hex;
using testing::Str;

// The fixed id 42 is what the parameterised test looks for in each reply. Number and payload
// default to 0 and empty, the form in which the list requests are answered.
server::DeviceRequest Request(uint32_t opcode, uint16_t number = 0, Bytes payload = {}) {
    server::DeviceRequest request;
    request.requestId = 42;
    request.opcode = opcode;
    request.number = number;
    request.payload = std::move(payload);
    return request;
}

// Str supplies the closing zero byte that the query check insists on, so this is the exact payload
// a recorder accepts.
Bytes QueryPayload() {
    return Str("select * from recording left join source on recording.source_id = source.id;");
}

// The recording is passed as text and placed in the XML unchanged. The window is wide and fixed,
// since these tests turn on the recording number and not on the times.
Bytes TimelinePayload(const std::string& recordingId) {
    return Str("<value><struct><member><name>recordingId</name><value><int>" + recordingId +
               "</int></value></member><member><name>from</name><value><string>"
               "2000-01-01T00:00:00.000</string></value></member><member><name>to</name>"
               "<value><string>2034-03-05T14:07:09.250</string></value></member></struct>"
               "</value>");
}

// Both values go in as raw text, which lets a case send something that is not a time, such as
// "yesterday".
Bytes EventPayload(const std::string& recordingId, const std::string& time) {
    return Str("<value><struct><member><name>recordingId</name><value><int>" + recordingId +
               "</int></value></member><member><name>time</name><value><string>" + time +
               "</string></value></member></struct></value>");
}

// One request to one kind of device, with the verdict expected. The reply's kind and error code
// are not listed, because the test derives them from the verdict.
struct HandlerCase {
    const char* what;
    // A function and not a finished Scenario: the content is built when the case runs, not when
    // the list of cases is registered.
    Scenario (*scenario)();
    server::DeviceRequest request;
    RequestVerdict verdict;
};

Scenario Partitions() { return testing::TwoPartitions(); }
Scenario Tracks() { return testing::TwoTracks(); }
// OneRecorder takes an argument and the pointer in HandlerCase takes none, so this wrapper fixes
// it at 10.
Scenario Recorder() { return testing::OneRecorder(10); }

class Handling : public ::testing::TestWithParam<HandlerCase> {};

// Runs each case against its own new model, so no case can depend on what an earlier request did.
// Verdict and reply are checked together because they must agree: a good reply has no reason, a
// refusal has a reason and one error octet.
TEST_P(Handling, VerdictAndReplyKind) {
    const HandlerCase& c = GetParam();
    DeviceModel model(c.scenario());
    const HandledRequest handled = HandleRequest(model, c.request);
    EXPECT_EQ(handled.verdict, c.verdict) << c.what << ": " << handled.reason;
    // The id, opcode and number are echoed in refusals too, so these checks stand before the
    // branch on the verdict.
    EXPECT_EQ(handled.reply.requestId, 42u);
    EXPECT_EQ(handled.reply.opcode, c.request.opcode);
    EXPECT_EQ(handled.reply.number, c.request.number);
    if (c.verdict == RequestVerdict::kAnswered) {
        EXPECT_EQ(handled.reply.replyKind, kReplyKindGood) << c.what;
        EXPECT_TRUE(handled.reason.empty());
        return;
    }
    EXPECT_EQ(handled.reply.replyKind, kReplyKindDeviceError) << c.what;
    // Maps the verdict to the octet sent to the client. The last arm takes every verdict not named
    // before it, so a new refusal verdict would be expected as kErrorNotFound until it gets its
    // own arm.
    const uint8_t code = c.verdict == RequestVerdict::kUnknownOpcode ? kErrorUnknownOpcode
                         : c.verdict == RequestVerdict::kBadRequest  ? kErrorBadRequest
                                                                     : kErrorNotFound;
    // Compares the whole payload: a refusal carries the code and nothing after it.
    EXPECT_EQ(handled.reply.payload, Bytes{code}) << c.what;
    EXPECT_FALSE(handled.reason.empty());
}

// The device kind decides first: a correct query at a partition device is an unknown opcode, not a
// bad request. Next comes the form of the request, then the lookup. Timeline number 18 with
// recording 17 in the parameters is a bad request, while 99 with 99 agrees with itself and so gets
// as far as not found. Event requests must carry number 0, so even a matching 17 is refused.
// Partition 0 is merely not found.
INSTANTIATE_TEST_SUITE_P(
    All, Handling,
    ::testing::Values(
        HandlerCase{"partition list", Partitions, Request(kOpPartitionList),
                    RequestVerdict::kAnswered},
        HandlerCase{"partition list with a number", Partitions, Request(kOpPartitionList, 1),
                    RequestVerdict::kBadRequest},
        HandlerCase{"partition list with a payload", Partitions,
                    Request(kOpPartitionList, 0, Bytes{1}), RequestVerdict::kBadRequest},
        HandlerCase{"partition 2", Partitions, Request(kOpPartitionDetails, 2),
                    RequestVerdict::kAnswered},
        HandlerCase{"partition 3", Partitions, Request(kOpPartitionDetails, 3),
                    RequestVerdict::kNotFound},
        HandlerCase{"partition 0", Partitions, Request(kOpPartitionDetails, 0),
                    RequestVerdict::kNotFound},
        HandlerCase{"partition file info", Partitions, Request(kOpFileInfo, 1),
                    RequestVerdict::kAnswered},
        HandlerCase{"file info of no track", Partitions, Request(kOpFileInfo, 9),
                    RequestVerdict::kNotFound},
        HandlerCase{"track list at a partition device", Partitions, Request(kOpTrackList),
                    RequestVerdict::kUnknownOpcode},
        HandlerCase{"query at a partition device", Partitions,
                    Request(kOpRecorderQuery, 0, QueryPayload()), RequestVerdict::kUnknownOpcode},
        HandlerCase{"unknown opcode", Partitions, Request(0x12345678),
                    RequestVerdict::kUnknownOpcode},
        HandlerCase{"track list", Tracks, Request(kOpTrackList), RequestVerdict::kAnswered},
        HandlerCase{"track file info", Tracks, Request(kOpFileInfo, 6), RequestVerdict::kAnswered},
        HandlerCase{"file info with a payload", Tracks, Request(kOpFileInfo, 6, Bytes{0}),
                    RequestVerdict::kBadRequest},
        HandlerCase{"partition list at a track-list device", Tracks, Request(kOpPartitionList),
                    RequestVerdict::kUnknownOpcode},
        HandlerCase{"query", Recorder, Request(kOpRecorderQuery, 0, QueryPayload()),
                    RequestVerdict::kAnswered},
        HandlerCase{"query of another text", Recorder,
                    Request(kOpRecorderQuery, 0, Str("select 1;")), RequestVerdict::kBadRequest},
        HandlerCase{"query without payload", Recorder, Request(kOpRecorderQuery),
                    RequestVerdict::kBadRequest},
        HandlerCase{"query with a number", Recorder, Request(kOpRecorderQuery, 3, QueryPayload()),
                    RequestVerdict::kBadRequest},
        HandlerCase{"timeline", Recorder, Request(kOpRecorderTimeline, 17, TimelinePayload("17")),
                    RequestVerdict::kAnswered},
        HandlerCase{"timeline numbered for another recording", Recorder,
                    Request(kOpRecorderTimeline, 18, TimelinePayload("17")),
                    RequestVerdict::kBadRequest},
        HandlerCase{"timeline of no recording", Recorder,
                    Request(kOpRecorderTimeline, 99, TimelinePayload("99")),
                    RequestVerdict::kNotFound},
        HandlerCase{"timeline of garbage", Recorder,
                    Request(kOpRecorderTimeline, 17, Str("<value>")), RequestVerdict::kBadRequest},
        HandlerCase{"events", Recorder,
                    Request(kOpRecorderEvents, 0, EventPayload("17", "2000-01-01T00:00:00.000")),
                    RequestVerdict::kAnswered},
        HandlerCase{"events with a number", Recorder,
                    Request(kOpRecorderEvents, 17, EventPayload("17", "2000-01-01T00:00:00.000")),
                    RequestVerdict::kBadRequest},
        HandlerCase{"events of no recording", Recorder,
                    Request(kOpRecorderEvents, 0, EventPayload("5", "2000-01-01T00:00:00.000")),
                    RequestVerdict::kNotFound},
        HandlerCase{"events at a bad time", Recorder,
                    Request(kOpRecorderEvents, 0, EventPayload("17", "yesterday")),
                    RequestVerdict::kBadRequest},
        HandlerCase{"file info at a recorder", Recorder, Request(kOpFileInfo, 17),
                    RequestVerdict::kUnknownOpcode}));

// The request number has 16 bits and a recording number 32, so only the low half can be compared.
// 65553 is 0x10011, and its low half is 0x0011.
TEST(Handling, TimelineNumberIsTheLowSixteenBitsOfTheRecording) {
    Scenario scenario = testing::OneRecorder(0);
    // Overwrites the number before the model is built from the scenario, so that the model starts
    // out with the large number.
    scenario.tracks[0].number = 0x10011;
    DeviceModel model(scenario);
    const HandledRequest handled =
        HandleRequest(model, Request(kOpRecorderTimeline, 0x0011, TimelinePayload("65553")));
    EXPECT_EQ(handled.verdict, RequestVerdict::kAnswered) << handled.reason;
    // The reply has to give the full number from the parameters, not the shortened 17 of the
    // request header.
    EXPECT_NE(testing::Text(handled.reply.payload).find("<int>65553</int>"), std::string::npos);
}

// The recorder is built with 3 and the reply announces two rows, so what lies before the asked
// time is left out of the page.
TEST(Handling, EventRepliesPageFromTheAskedTime) {
    DeviceModel model(testing::OneRecorder(3));
    const HandledRequest handled = HandleRequest(
        model, Request(kOpRecorderEvents, 0, EventPayload("17", "2024-03-05T10:01:00.500")));
    // Must stop the test on failure: an error reply has a payload of one octet, and taking the
    // first five bytes of it below would run past its end.
    ASSERT_EQ(handled.verdict, RequestVerdict::kAnswered) << handled.reason;
    // Header: empty error text, two rows.
    EXPECT_EQ(Bytes(handled.reply.payload.begin(), handled.reply.payload.begin() + 5),
              Hex("00 02 00 00 00"));
}

// Reasons are read by people looking for the cause, so the useful details are pinned and the rest
// of the wording is left free.
TEST(Handling, ReasonsNameWhatWasWrong) {
    DeviceModel model(testing::OneRecorder(0));
    // Both numbers have to appear, the one in the header and the one in the parameters, since the
    // fault is that they differ.
    EXPECT_NE(HandleRequest(model, Request(kOpRecorderTimeline, 18, TimelinePayload("17")))
                  .reason.find("request number 18 for recording 17"),
              std::string::npos);
    // The opcode is given by its name, not only as a number. Recorders do not serve this request,
    // so it is refused although 17 is a recording they have.
    EXPECT_NE(HandleRequest(model, Request(kOpFileInfo, 17)).reason.find("fileInfo"),
              std::string::npos);
}

}  // namespace
}  // namespace sim
}  // namespace velto
