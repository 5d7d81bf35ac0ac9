/*
 * Answers one device request from a read-only device model. HandleRequest passes the request to
 * Dispatch, which first checks that this kind of device serves the opcode and then runs the
 * matching handler. Handlers validate the request number and payload before asking the model for
 * data, and return an Outcome holding either a payload or a verdict with a reason. HandleRequest
 * then wraps that Outcome in a reply that repeats the request's id, opcode and number, so a
 * refusal also gets a reply.
 */
#include "sim/request_handler.h"

#include "sim/message_payloads.h"
#include "sim/opcodes.h"
#include "sim/request_checks.h"

namespace velto {
namespace sim {

namespace {

// What a handler returns. The default verdict is kAnswered, so a fresh Outcome means "nothing
// wrong so far"; reason is filled for refusals and payload for answers.
struct Outcome {
    RequestVerdict verdict = RequestVerdict::kAnswered;
    std::string reason;
    Bytes payload;
};

Outcome Refuse(RequestVerdict verdict, const std::string& reason) {
    Outcome outcome;
    outcome.verdict = verdict;
    outcome.reason = reason;
    return outcome;
}

Outcome Answer(Bytes payload) {
    Outcome outcome;
    outcome.payload = std::move(payload);
    return outcome;
}

// Decides which kind of device knows an opcode. An opcode not listed here falls through to false,
// so a new one must be added here as well as in Dispatch, or it is refused before its handler is
// reached.
bool ServedBy(uint32_t opcode, DeviceKind kind) {
    switch (opcode) {
        case kOpPartitionList:
        case kOpPartitionDetails:
            return kind == DeviceKind::kPartition;
        case kOpTrackList:
            return kind == DeviceKind::kTrackList;
        case kOpFileInfo:
            // File information is served by both partition and track list devices, the two kinds
            // that are not recorders.
            return kind != DeviceKind::kRecorder;
        case kOpRecorderQuery:
        case kOpRecorderTimeline:
        case kOpRecorderEvents:
            return kind == DeviceKind::kRecorder;
    }
    return false;
}

std::string NumberText(uint16_t number) { return std::to_string(number); }

// The requests without a number of their own carry 0; those without payload carry none.
Outcome CheckPlain(const server::DeviceRequest& request, bool numbered) {
    // With numbered set, the request number is left for the caller to look up; otherwise it must
    // be 0.
    if (!numbered && request.number != 0) {
        return Refuse(RequestVerdict::kBadRequest,
                      "request number " + NumberText(request.number) + ", expected 0");
    }
    if (!request.payload.empty()) {
        return Refuse(RequestVerdict::kBadRequest,
                      "unexpected payload of " + std::to_string(request.payload.size()) + " bytes");
    }
    // Means that the checks passed. The payload is still empty and has to be supplied by the
    // caller.
    return Outcome();
}

Outcome HandlePartitionDetails(const DeviceModel& model, const server::DeviceRequest& request) {
    Outcome outcome = CheckPlain(request, true);
    if (outcome.verdict != RequestVerdict::kAnswered) return outcome;
    Bytes payload;
    // A well-formed request for a partition the model does not have is kNotFound, which the client
    // sees as a different error code from kBadRequest.
    if (!model.PartitionDetailsPayload(request.number, &payload)) {
        return Refuse(RequestVerdict::kNotFound, "no partition " + NumberText(request.number));
    }
    return Answer(std::move(payload));
}

Outcome HandleFileInfo(const DeviceModel& model, const server::DeviceRequest& request) {
    Outcome outcome = CheckPlain(request, true);
    if (outcome.verdict != RequestVerdict::kAnswered) return outcome;
    Bytes payload;
    if (!model.FileInfoPayload(request.number, &payload)) {
        return Refuse(RequestVerdict::kNotFound, "no track " + NumberText(request.number));
    }
    return Answer(std::move(payload));
}

Outcome HandleRecorderQuery(const DeviceModel& model, const server::DeviceRequest& request) {
    if (request.number != 0) {
        return Refuse(RequestVerdict::kBadRequest,
                      "request number " + NumberText(request.number) + ", expected 0");
    }
    // The query text is not interpreted: anything but the one expected byte sequence is refused,
    // and the reply is the whole recording table.
    if (!IsRecorderQueryPayload(request.payload)) {
        return Refuse(
            RequestVerdict::kBadRequest,
            "not the recording query (" + std::to_string(request.payload.size()) + " bytes)");
    }
    return Answer(model.RecordingTablePayload());
}

Outcome HandleTimeline(const DeviceModel& model, const server::DeviceRequest& request) {
    TimelineQuery query;
    std::string error;
    // Parsing has to come first here, since the expected request number depends on the recording
    // id in the payload.
    if (!ParseTimelineQuery(request.payload, &query, &error)) {
        return Refuse(RequestVerdict::kBadRequest, "timeline parameters: " + error);
    }
    // The request number has 16 bits and so repeats the low half of the recording id: recording
    // 65537 must come with number 1.
    if (request.number != static_cast<uint16_t>(query.recordingId)) {
        return Refuse(RequestVerdict::kBadRequest, "request number " + NumberText(request.number) +
                                                       " for recording " +
                                                       std::to_string(query.recordingId));
    }
    // Equal ends pass, so a timeline of zero length is a valid request.
    if (query.to < query.from) return Refuse(RequestVerdict::kBadRequest, "timeline ends early");
    Bytes payload;
    if (!model.TimelinePayload(query, &payload)) {
        return Refuse(RequestVerdict::kNotFound,
                      "no recording " + std::to_string(query.recordingId));
    }
    return Answer(std::move(payload));
}

Outcome HandleEvents(const DeviceModel& model, const server::DeviceRequest& request) {
    // Unlike a timeline request, an event request does not repeat the recording id in its number,
    // so this can be tested before the payload is parsed.
    if (request.number != 0) {
        return Refuse(RequestVerdict::kBadRequest,
                      "request number " + NumberText(request.number) + ", expected 0");
    }
    EventQuery query;
    std::string error;
    if (!ParseEventQuery(request.payload, &query, &error)) {
        return Refuse(RequestVerdict::kBadRequest, "event parameters: " + error);
    }
    Bytes payload;
    // A false result is reported as an unknown recording, after the parameters themselves have
    // been accepted.
    if (!model.EventPagePayload(query, &payload)) {
        return Refuse(RequestVerdict::kNotFound,
                      "no recording " + std::to_string(query.recordingId));
    }
    return Answer(std::move(payload));
}

Outcome Dispatch(const DeviceModel& model, const server::DeviceRequest& request) {
    // Checked before any payload, so an opcode meant for another kind of device is reported as
    // unknown even when its parameters are malformed too.
    if (!ServedBy(request.opcode, model.kind())) {
        return Refuse(RequestVerdict::kUnknownOpcode, "opcode " + OpcodeName(request.opcode) +
                                                          " is not served by a " +
                                                          DeviceKindName(model.kind()) + " device");
    }
    switch (request.opcode) {
        case kOpPartitionList: {
            Outcome outcome = CheckPlain(request, false);
            // The payload is built after the checks pass; a refusal is returned as it stands.
            if (outcome.verdict == RequestVerdict::kAnswered)
                outcome.payload = model.PartitionListPayload();
            return outcome;
        }
        case kOpPartitionDetails:
            return HandlePartitionDetails(model, request);
        case kOpTrackList: {
            Outcome outcome = CheckPlain(request, false);
            if (outcome.verdict == RequestVerdict::kAnswered)
                outcome.payload = model.TrackListPayload();
            return outcome;
        }
        case kOpFileInfo:
            return HandleFileInfo(model, request);
        case kOpRecorderQuery:
            return HandleRecorderQuery(model, request);
        case kOpRecorderTimeline:
            return HandleTimeline(model, request);
        case kOpRecorderEvents:
            return HandleEvents(model, request);
    }
    // Reached if ServedBy accepts an opcode that the switch above has no case for.
    return Refuse(RequestVerdict::kUnknownOpcode, "opcode " + OpcodeName(request.opcode));
}

// Maps a refusal to the one-byte code sent to the client. The cases are listed without a default,
// and kAnswered yields 0, which HandleRequest does not send because it asks for a code on refusals
// alone.
uint8_t ErrorCodeOf(RequestVerdict verdict) {
    switch (verdict) {
        case RequestVerdict::kUnknownOpcode:
            return kErrorUnknownOpcode;
        case RequestVerdict::kBadRequest:
            return kErrorBadRequest;
        case RequestVerdict::kNotFound:
            return kErrorNotFound;
        case RequestVerdict::kAnswered:
            break;
    }
    return 0;
}

}  // namespace

const char* RequestVerdictName(RequestVerdict verdict) {
    switch (verdict) {
        case RequestVerdict::kAnswered:
            return "answered";
        case RequestVerdict::kUnknownOpcode:
            return "unknownOpcode";
        case RequestVerdict::kBadRequest:
            return "badRequest";
        case RequestVerdict::kNotFound:
            return "notFound";
    }
    return "?";
}

// Builds an error reply without needing a model or a verdict, so a caller can also send an error
// code of its own choice. The payload is just that code.
server::DeviceReply DeviceErrorReply(const server::DeviceRequest& request, uint8_t code) {
    server::DeviceReply reply;
    reply.requestId = request.requestId;
    reply.opcode = request.opcode;
    reply.number = request.number;
    reply.replyKind = kReplyKindDeviceError;
    reply.payload = EncodeDeviceError(code);
    return reply;
}

HandledRequest HandleRequest(const DeviceModel& model, const server::DeviceRequest& request) {
    Outcome outcome = Dispatch(model, request);
    HandledRequest handled;
    handled.verdict = outcome.verdict;
    // The reason stays on this side for the caller; the reply to the client carries the error code
    // but not the text.
    handled.reason = std::move(outcome.reason);
    if (handled.verdict != RequestVerdict::kAnswered) {
        handled.reply = DeviceErrorReply(request, ErrorCodeOf(handled.verdict));
        return handled;
    }
    handled.reply.requestId = request.requestId;
    handled.reply.opcode = request.opcode;
    handled.reply.number = request.number;
    handled.reply.replyKind = kReplyKindGood;
    handled.reply.payload = std::move(outcome.payload);
    return handled;
}

}  // namespace sim
}  // namespace velto
