#include "mdb/nvr/timeline.h"

#include <string.h>

#include <velto/mdb/status.h>

#include "mdb/device/opcodes.h"

namespace velto {
namespace mdb {
namespace nvr {

namespace {

const size_t kPayloadBufferSize = 1020;
const WORD kWindowYearsAhead = 10;

bool IsLeapYear(WORD year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

Timeline::Timeline(ULONG number, HANDLE replyEvent)
    : DeviceTrack(number, replyEvent),
      replyText(NULL),
      messageUpdate(false),
      noticeDeferred(false) {
    param.recordingId.Value() = static_cast<int>(number);
}

Timeline::~Timeline() { delete[] replyText; }

void Timeline::DeferNotice(DateTime& from, DateTime& to) {
    if (!noticeDeferred || from < noticeFrom) noticeFrom = from;
    if (!noticeDeferred || noticeTo < to) noticeTo = to;
    noticeDeferred = true;
}

void Timeline::DeferSpan(DateTime& begin, DateTime& end) {
    DeferNotice(begin, end);
    // A stretch that the one before holds (a clip announced again as it grows) widens that one:
    // merged one after the other, the second would only move the first one's end.
    if (!deferredSpans.empty()) {
        NoticeSpan& last = deferredSpans.back();
        if (begin == last.begin || (last.begin < begin && begin < last.end)) {
            if (last.end < end) last.end = end;
            return;
        }
    }
    deferredSpans.push_back(NoticeSpan{begin, end});
}

bool Timeline::TakeDeferredNotice(DateTime* from, DateTime* to, std::vector<NoticeSpan>* spans) {
    if (!noticeDeferred) return false;
    noticeDeferred = false;
    *from = noticeFrom;
    *to = noticeTo;
    spans->clear();
    spans->swap(deferredSpans);
    return true;
}

SYSTEMTIME TimelineWindowEnd(const SYSTEMTIME& now) {
    SYSTEMTIME end = now;
    end.wYear = static_cast<WORD>(end.wYear + kWindowYearsAhead);
    // 29 February ten years on is no date unless that year is a leap year too.
    if (end.wMonth == 2 && end.wDay == 29 && !IsLeapYear(end.wYear)) end.wDay = 28;
    return end;
}

bool Timeline::WriteRequestText(const SYSTEMTIME& now, char* text, size_t size) {
    param.to.Value() = TimelineWindowEnd(now);
    if (size == 0) return false;
    text[0] = 0;
    return param.WriteXml(text, size);
}

void Timeline::Send(VeltoClient* deviceClient) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    status = StatusLoading;
    header.opcode = kOpcodeRecorderTimeline;

    char text[kPayloadBufferSize];
    WriteRequestText(now, text, sizeof(text));
    VeltoOutputStream payload;
    payload.write(text, static_cast<int>(strlen(text) + 1));
    Transmit(deviceClient, payload);
}

void Timeline::Receive(VeltoHeader& received, VeltoInputStream& stream) {
    header = received;
    const int n = stream.available();
    // Each reply is read on its own: one without a payload leaves no text, so the clips of an
    // earlier reply are never taken a second time.
    char* text = NULL;
    if (n > 0 && received.replyKind == kReplyKindDeviceError) {
        // A device error keeps its payload, whose first octet is the error code, so that the
        // worker can tell a RetryLater from other errors.
        stream.read(payload.allocBuffer(n), n);
    } else if (n > 0) {
        text = new char[static_cast<size_t>(n) + 1];
        stream.readString(text, n + 1);
    }
    delete[] replyText;
    replyText = text;
    CompleteReply();
}

}  // namespace nvr
}  // namespace mdb
}  // namespace velto
