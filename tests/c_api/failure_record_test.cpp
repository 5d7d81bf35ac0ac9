// How the worker's failure record judges a reply: one row per kind of failure, the good reply
// that clears it, and the payload left for CheckReplyStatus to read.
#include "mdb/device/failure_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/velto_header.h"
#include "mdb/device/opcodes.h"

namespace velto {
namespace mdb {
namespace {

// One reply and the failure expected from it. The fields from kind to sendCount are the input;
// code, detail and text are the expected result. A null text means that the wording is not pinned,
// only that there is some.
struct Reply {
    const char* what;
    DeviceKind kind;
    DWORD opcode;
    BYTE replyKind;
    DWORD clientError;
    std::vector<BYTE> payload;
    LONG sendCount;
    FailureCode code;
    DWORD detail;
    const char* text;
};

// A device error counts as a wrong device kind only when it refuses the first request of that
// kind: the track list for a TrackListDevice, the recorder query for a Recorder. A PartitionDevice
// that refuses a track list gives a plain device error. The detail depends on the failure: the
// first payload octet for a device error (0x03 out of 03 07, or 0 with no payload), the number of
// sends once retries run out, and the client error code otherwise. The second test relies on the
// first row staying first.
const Reply kReplies[] = {
    {"a refused first request",
     TrackListDevice,
     kOpcodeTrackList,
     kReplyKindDeviceError,
     0,
     {0x01},
     1,
     FailureWrongDeviceKind,
     0x01,
     "the device refused the track list request (error 0x01): not a track-list device?"},
    {"a refused first request without a code",
     Recorder,
     kOpcodeRecorderQuery,
     kReplyKindDeviceError,
     0,
     {},
     1,
     FailureWrongDeviceKind,
     0,
     nullptr},
    {"a device error on a later request",
     TrackListDevice,
     kOpcodeFileInfo,
     kReplyKindDeviceError,
     0,
     {0x03, 0x07},
     1,
     FailureDeviceError,
     0x03,
     "the device answered the file information request with error 0x03"},
    {"the first request of another kind",
     PartitionDevice,
     kOpcodeTrackList,
     kReplyKindDeviceError,
     0,
     {0x21},
     1,
     FailureDeviceError,
     0x21,
     nullptr},
    {"RetryLater on the last send",
     PartitionDevice,
     kOpcodePartitionDetails,
     kReplyKindDeviceError,
     0,
     {0xC0},
     3,
     FailureRetriesExceeded,
     3,
     nullptr},
    {"a time-out on the last send",
     Recorder,
     kOpcodeRecorderEvents,
     kReplyKindClientError,
     kClientErrorTimeout,
     {},
     3,
     FailureRetriesExceeded,
     3,
     "the device did not answer the recorder events request in 3 sends"},
    {"a refused login",
     Recorder,
     kOpcodeRecorderQuery,
     kReplyKindClientError,
     kClientErrorInvalidAddress,
     {},
     1,
     FailureLoginRefused,
     0x104,
     nullptr},
    {"an unknown host",
     TrackListDevice,
     kOpcodeTrackList,
     kReplyKindClientError,
     kClientErrorHostNotFound,
     {},
     1,
     FailureHostNotFound,
     0x105,
     nullptr},
    {"a refused connection",
     TrackListDevice,
     kOpcodeTrackList,
     kReplyKindClientError,
     kClientErrorConnectionRefused,
     {},
     1,
     FailureConnectionRefused,
     0x106,
     nullptr},
    {"an unreachable device",
     TrackListDevice,
     kOpcodeTrackList,
     kReplyKindClientError,
     kClientErrorUnreachable,
     {},
     1,
     FailureUnreachable,
     0x107,
     nullptr},
    {"a lost connection",
     TrackListDevice,
     kOpcodeFileInfo,
     kReplyKindClientError,
     kClientErrorConnectionLost,
     {},
     1,
     FailureConnectionLost,
     0x101,
     nullptr},
    {"a reply too large to store",
     TrackListDevice,
     kOpcodeFileInfo,
     kReplyKindClientError,
     kClientErrorOutOfMemory,
     {},
     1,
     FailureOutOfMemory,
     0x108,
     nullptr},
    {"another client error",
     TrackListDevice,
     kOpcodeFileInfo,
     kReplyKindClientError,
     0x1FF,
     {},
     1,
     FailureClientError,
     0x1FF,
     nullptr},
};

// Fills a request as if the reply had arrived, send count included, because Judge needs that count
// to tell a last send from one that will be repeated.
void Store(RequestResponse& request, const Reply& reply) {
    request.header.opcode = reply.opcode;
    request.header.replyKind = reply.replyKind;
    request.header.clientError = reply.clientError;
    // A row without a payload assigns a length of 0, which is how a device error without a code is
    // set up.
    request.payload.assign(reply.payload.data(), static_cast<int>(reply.payload.size()));
    request.sendCount = reply.sendCount;
}

TEST(FailureRecord, EachFailingReplyIsRecordedWithItsRequestAndDetail) {
    for (const Reply& reply : kReplies) {
        SCOPED_TRACE(reply.what);
        // A new record for each row, so that a failure left by an earlier row cannot make this one
        // pass.
        FailureRecord record;
        RequestResponse request(reply.opcode, nullptr);
        Store(request, reply);
        // The device kind is passed apart from the request, since the same opcode and error can
        // mean different failures for different kinds.
        record.Judge(reply.kind, &request);

        FailureReason reason;
        ASSERT_TRUE(record.Get(reason));
        EXPECT_EQ(reason.code, reply.code);
        EXPECT_EQ(reason.opcode, reply.opcode);
        EXPECT_EQ(reason.detail, reply.detail);
        // Covers the rows with a null text too: each failure has to carry some message for the
        // host.
        EXPECT_NE(reason.text[0], '\0');
        if (reply.text != nullptr) {
            EXPECT_STREQ(reason.text, reply.text);
        }
        // CheckReplyStatus reads the device's code after the record has seen it.
        EXPECT_EQ(request.payload.available(), static_cast<int>(reply.payload.size()));
        // The count is compared before this read, which takes an octet out of the payload. Getting
        // the first octet here shows that Judge looked at the code without moving the read
        // position; a row with no payload has nothing to read.
        if (!reply.payload.empty()) {
            EXPECT_EQ(request.payload.readOctet(), reply.payload[0]);
        }
    }
}

TEST(FailureRecord, TransientFailuresWithSendsLeftKeepTheRecordAndAGoodReplyClearsIt) {
    FailureRecord record;
    RequestResponse request(kOpcodeTrackList, nullptr);
    // Starts from a recorded failure, the wrong device kind of the first row. An empty record
    // could not show whether a transient reply leaves the old entry alone.
    Store(request, kReplies[0]);
    record.Judge(TrackListDevice, &request);

    // Send counts of 2 and 1 are below the 3 at which the table above expects
    // FailureRetriesExceeded, so both requests can still be repeated. The expected code is that of
    // the failure recorded before, not one of their own.
    const Reply transient[] = {
        {"RetryLater",
         TrackListDevice,
         kOpcodeFileInfo,
         kReplyKindDeviceError,
         0,
         {0xC0},
         2,
         FailureWrongDeviceKind,
         0x01,
         nullptr},
        {"a time-out",
         TrackListDevice,
         kOpcodeFileInfo,
         kReplyKindClientError,
         kClientErrorTimeout,
         {},
         1,
         FailureWrongDeviceKind,
         0x01,
         nullptr},
    };
    // Both replies go through the same record one after the other, so the second also shows that
    // the first changed nothing.
    for (const Reply& reply : transient) {
        SCOPED_TRACE(reply.what);
        RequestResponse retried(reply.opcode, nullptr);
        Store(retried, reply);
        record.Judge(TrackListDevice, &retried);
        FailureReason reason;
        ASSERT_TRUE(record.Get(reason));
        EXPECT_EQ(reason.code, FailureWrongDeviceKind);
    }

    // A reply kind of 0 is neither a device error nor a client error, so Judge takes it as a good
    // reply and drops the failure held so far.
    RequestResponse good(kOpcodeTrackList, nullptr);
    good.header.opcode = kOpcodeTrackList;
    good.header.replyKind = 0;
    record.Judge(TrackListDevice, &good);
    FailureReason reason;
    // With no failure held, Get returns false, and the reason still reads as FailureNone with an
    // empty text, so a caller can print it without a special case.
    EXPECT_FALSE(record.Get(reason));
    EXPECT_EQ(reason.code, FailureNone);
    EXPECT_STREQ(reason.text, "");
}

}  // namespace
}  // namespace mdb
}  // namespace velto
