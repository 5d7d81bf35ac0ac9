/*
 * Flattens track, recording, event and failure objects into the fixed structures handed to a C
 * host. The four record converters clear the whole output before filling it, so a field they do
 * not set reads as zero. Track names are delivered both as UTF-16 and as UTF-8, the second made
 * from the first by Utf16ToUtf8, which decodes one code point at a time and passes it to
 * EncodeUtf8.
 */
#include "mdb/c_api/c_api_records.h"

#include <string.h>

namespace velto {
namespace mdb {

namespace {

VeltoMdbTime ToTime(DateTime time) {
    VeltoMdbTime out;
    out.seconds = static_cast<unsigned int>(time.seconds);
    out.milliseconds = time.milliseconds;
    return out;
}

// The UTF-8 length of a code point and its bytes.
size_t EncodeUtf8(unsigned long point, char bytes[4]) {
    if (point < 0x80) {
        bytes[0] = static_cast<char>(point);
        return 1;
    }
    if (point < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (point >> 6));
        bytes[1] = static_cast<char>(0x80 | (point & 0x3F));
        return 2;
    }
    // The lead byte takes the top bits and each following byte six more. U+20AC gives 0xE0 | 0x2,
    // 0x80 | 0x02 and 0x80 | 0x2C, which is E2 82 AC.
    if (point < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (point >> 12));
        bytes[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (point & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (point >> 18));
    bytes[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (point & 0x3F));
    return 4;
}

bool IsHighSurrogate(unsigned short unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned short unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

size_t Utf16ToUtf8(const unsigned short* in, size_t inLimit, char* out, size_t outSize) {
    // With no room even for the terminator, `out` is left untouched.
    if (outSize == 0) return 0;
    size_t written = 0;
    for (size_t i = 0; i < inLimit && in[i] != 0; ++i) {
        unsigned long point = in[i];
        // The look-ahead stays within `inLimit`, so a high surrogate in the last unit counts as
        // unpaired.
        if (IsHighSurrogate(in[i]) && i + 1 < inLimit && IsLowSurrogate(in[i + 1])) {
            // Each half carries ten bits above 0x10000. D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            point = 0x10000 + ((static_cast<unsigned long>(in[i]) - 0xD800) << 10) +
                    (in[i + 1] - 0xDC00);
            // Skips the low half, which would otherwise be read again as an unpaired surrogate.
            ++i;
        } else if (IsHighSurrogate(in[i]) || IsLowSurrogate(in[i])) {
            point = 0xFFFD;
        }
        char bytes[4];
        const size_t length = EncodeUtf8(point, bytes);
        // The comparison keeps one byte for the terminator: with an `outSize` of 4, a three-byte
        // character fits at offset 0 but not at 1. Stopping here, rather than trying shorter
        // characters further on, keeps the result a prefix of the text.
        if (written + length >= outSize) break;
        memcpy(out + written, bytes, length);
        written += length;
    }
    out[written] = '\0';
    return written;
}

void ToTrackInfo(Track& track, VeltoMdbTrackInfo* out) {
    memset(out, 0, sizeof(*out));
    out->number = static_cast<unsigned int>(track.GetId());
    out->status = static_cast<int>(track.GetStatus());
    out->encoding = track.GetEncoding();
    out->line = track.GetLine();
    out->address = static_cast<unsigned int>(track.GetAddress());
    out->modified = track.IsModified() ? 1 : 0;
    out->recordingCount = static_cast<unsigned int>(track.GetRecordingCount());
    out->eventCount = static_cast<unsigned int>(track.GetEventCount());
    USHORT name[260];
    track.GetName(name);
    // Forces an end within the array, so at most 259 units count as the name.
    name[259] = 0;
    memcpy(out->name, name, sizeof(out->name));
    Utf16ToUtf8(out->name, 260, out->nameUtf8, sizeof(out->nameUtf8));
}

void ToRecording(Recording& recording, VeltoMdbRecording* out) {
    memset(out, 0, sizeof(*out));
    out->id = static_cast<unsigned int>(recording.GetId());
    out->begin = ToTime(recording.GetBegin());
    out->end = ToTime(recording.GetEnd());
    out->encoding = recording.GetEncoding();
    out->flags = static_cast<unsigned int>(recording.GetFlags());
    out->utcOffset = static_cast<int>(recording.GetUtcOffset());
    out->modified = recording.IsModified() ? 1 : 0;
}

void ToEvent(Event& event, VeltoMdbEvent* out) {
    memset(out, 0, sizeof(*out));
    out->id = static_cast<unsigned int>(event.GetId());
    out->type = static_cast<unsigned int>(event.GetType());
    out->begin = ToTime(event.GetBegin());
    out->end = ToTime(event.GetEnd());
    out->modified = event.IsModified() ? 1 : 0;
}

void ToFailure(const FailureReason& reason, VeltoMdbFailure* out) {
    memset(out, 0, sizeof(*out));
    out->code = static_cast<int>(reason.code);
    out->opcode = static_cast<unsigned int>(reason.opcode);
    out->detail = static_cast<unsigned int>(reason.detail);
    // Copies as many bytes as the output holds, so the text in the reason must be at least that
    // large. The last byte is then overwritten, which ends the string even if the source filled
    // the field.
    memcpy(out->text, reason.text, sizeof(out->text));
    out->text[sizeof(out->text) - 1] = '\0';
}

}  // namespace mdb
}  // namespace velto
