// The fuzz targets. Each takes one input, runs it through the code it names and returns 0; a
// fault ends the process (a sanitizer report, or Fatal for a hang or a broken invariant). The
// libFuzzer programs call one each (fuzz/fuzzer_main.cpp); the regression tests replay the inputs
// that once found faults through the same functions.
//
// Reply decoders, through a real worker (WorkerFixture): the input answers the requests of one
// opcode; where a target answers more than one request, the parts of the input between
// kChunkSeparator answer them in turn.
#ifndef VELTO_FUZZ_TARGETS_FUZZ_TARGETS_H
#define VELTO_FUZZ_TARGETS_FUZZ_TARGETS_H

#include <stddef.h>
#include <stdint.h>

namespace velto {
namespace fuzz {

// The partition list reply (0x090D0C30) of a partition device.
int FuzzReplyPartitionList(const uint8_t* data, size_t size);
// The partition details replies (0x090B0C30), one part per partition asked for.
int FuzzReplyPartitionDetails(const uint8_t* data, size_t size);
// The track list reply (0xD0070C30) of a track-list device.
int FuzzReplyTrackList(const uint8_t* data, size_t size);
// The recording table reply (0xE0040C30) of a recorder.
int FuzzReplyRecordingTable(const uint8_t* data, size_t size);
// File information replies (0x09010C30), one part per request; once every track is loaded,
// reload messages ask for more.
int FuzzReplyFileInfo(const uint8_t* data, size_t size);
// Timeline replies (0xE00D1030), one part per recording.
int FuzzReplyTimeline(const uint8_t* data, size_t size);
// Event table replies (0xE0101030), one part per page; once loaded, change notices ask for
// more.
int FuzzReplyEventTable(const uint8_t* data, size_t size);
// How the worker judges replies (CheckReplyStatus) and routes them: the input picks, reply by
// reply, the reply kind, client error, device error code, opcode and number.
int FuzzReplyStatus(const uint8_t* data, size_t size);
// Device messages through ProcessMessage on a loaded device of any kind: the input is a sequence
// of messages (opcode, number, payload), with control bytes for the replies to the requests they
// lead to (the built-in device's answer, or one as in FuzzReplyStatus).
int FuzzDeviceMessage(const uint8_t* data, size_t size);
// The recorder change notice (0xE0070C30) on a loaded recorder, one notice per part.
int FuzzRecorderChangeNotice(const uint8_t* data, size_t size);
// Bursts of device messages on a loaded device of any kind: each burst is one message (opcode,
// number, payload; a change notice may be described as one entry repeated) queued up to 65,536
// times before the worker takes one, up to a megabyte per input, with control bytes for the
// replies as in FuzzDeviceMessage.
int FuzzMessageFlood(const uint8_t* data, size_t size);
// The worker's reply judging, decoders and message handling without its thread, on the calling
// thread (DirectWorker): per step, a message (with up to eight copies) or an answer to the
// request at the head of the queue (the built-in device's, a good reply carrying input bytes,
// or as in FuzzReplyStatus).
int FuzzDirectWorker(const uint8_t* data, size_t size);

// The XML value codec reading (and writing back) a timeline reply and an event parameter.
int FuzzXmlTimelineResult(const uint8_t* data, size_t size);
int FuzzXmlEventParam(const uint8_t* data, size_t size);
// DateTime from text, and the conversions of what it reads.
int FuzzDateTimeText(const uint8_t* data, size_t size);
// The protocol client's frame parser, fed in pieces; every frame must encode back to its bytes.
int FuzzFrameParser(const uint8_t* data, size_t size);
// The simulator's request checks and XML-RPC reader, through its request handler.
int FuzzSimRequest(const uint8_t* data, size_t size);

struct FuzzTarget {
    const char* name;  // as fuzz/CMakeLists.txt and fuzz/run_fuzzers.sh know it
    int (*run)(const uint8_t* data, size_t size);
};

// Every target, in the order above; the last entry has no name.
extern const FuzzTarget kFuzzTargets[];
// The target of that name, or null.
const FuzzTarget* FindFuzzTarget(const char* name);

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_TARGETS_FUZZ_TARGETS_H
