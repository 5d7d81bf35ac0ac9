// Encoding and parsing of the frames of the TCP transport.
#include "platform/velto/wire_format.h"

#include <string.h>

#include <new>

namespace velto {
namespace wire {

namespace {

// Body sizes of the fixed-size kinds, kind byte included.
constexpr size_t kHelloFixed = 1 + 4 + 2 + 2 + 1;  // then the user name
// These sums follow the fields that EncodeFrame writes and FrameParser::next reads. A field added
// there must be added here too, because the parser's bounds rest on these sizes.
constexpr size_t kChallengeBody = 1 + 2 + kNonceSize;
constexpr size_t kLoginBody = 1 + kNonceSize + kProofSize;
constexpr size_t kWelcomeBody = 1 + kProofSize;
constexpr size_t kRefusedBody = 1 + 1;
// This and the next two cover only what stands before the payload: a request body of exactly 11
// bytes has an empty payload.
constexpr size_t kRequestFixed = 1 + 4 + 4 + 2;
constexpr size_t kReplyFixed = 1 + 4 + 4 + 1 + 2;
constexpr size_t kMessageFixed = 1 + 4 + 2;
constexpr uint8_t kClientErrorKind = 255;
// A parser keeps a buffer of up to this capacity between frames; a larger one is released.
constexpr size_t kRetainedCapacity = 256 * 1024;

// Appends integers low byte first to a vector it does not own, which must outlive it.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
    void u8(uint8_t value) { out_->push_back(value); }
    void u16(uint16_t value) {
        u8(static_cast<uint8_t>(value));
        u8(static_cast<uint8_t>(value >> 8));
    }
    void u32(uint32_t value) {
        u16(static_cast<uint16_t>(value));
        u16(static_cast<uint16_t>(value >> 16));
    }
    void bytes(const uint8_t* data, size_t size) { out_->insert(out_->end(), data, data + size); }

private:
    std::vector<uint8_t>* out_;
};

// Reads a body whose size the caller has checked against the fixed part of its kind.
class Reader {
public:
    // The reads below do no bounds checks of their own, so the body length must be compared with
    // the size of its kind before any field after the kind byte is read.
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return data_[position_++]; }
    uint16_t u16() {
        const uint16_t value = static_cast<uint16_t>(data_[position_] | data_[position_ + 1] << 8);
        position_ += 2;
        return value;
    }
    uint32_t u32() {
        // The low half is read in a statement of its own because both calls move position_, and
        // C++ does not fix the order of two calls within one such expression.
        const uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }
    template <size_t N>
    void array(std::array<uint8_t, N>* out) {
        memcpy(out->data(), data_ + position_, N);
        position_ += N;
    }
    size_t remaining() const { return size_ - position_; }
    // A payload that cannot be allocated is left empty; returns false then.
    bool rest(std::vector<uint8_t>* out) {
        // Only the copy can fail: position_ moves to the end either way.
        bool stored = true;
        try {
            out->assign(data_ + position_, data_ + size_);
        } catch (const std::bad_alloc&) {
            out->clear();
            stored = false;
        }
        position_ = size_;
        return stored;
    }
    void rest(std::string* out) {
        out->assign(reinterpret_cast<const char*>(data_ + position_), size_ - position_);
        position_ = size_;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

bool IsValidUserName(const std::string& user) {
    if (user.size() > kMaxUserName) return false;
    for (char c : user) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below; as
        // unsigned they pass, so names may hold non-ASCII bytes.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// The body length in front of a frame, little-endian.
uint32_t LengthWord(const uint8_t* start) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return static_cast<uint32_t>(start[0]) | static_cast<uint32_t>(start[1]) << 8 |
           static_cast<uint32_t>(start[2]) << 16 | static_cast<uint32_t>(start[3]) << 24;
}

}  // namespace

// Builds the complete frame, length included, or returns an empty vector when the frame cannot be
// sent, so callers must check for that. The user name and payload size are checked for every kind,
// even one that does not carry them.
std::vector<uint8_t> EncodeFrame(const Frame& frame) {
    std::vector<uint8_t> out;
    // The reply has the longest fixed part of the kinds with a payload, 12 bytes against 11 for a
    // request and 7 for a message, so this one limit keeps all three within kMaxFrameBody.
    if (!IsValidUserName(frame.user) || frame.payload.size() > kMaxFrameBody - kReplyFixed) {
        return out;
    }
    // The parser treats such a reply as an error, so it is not encoded either.
    if (frame.kind == FrameKind::kReply && frame.replyKind == kClientErrorKind) return out;
    Writer writer(&out);
    writer.u32(0);  // the length, written when the body is complete
    writer.u8(static_cast<uint8_t>(frame.kind));
    switch (frame.kind) {
        case FrameKind::kHello:
            writer.u32(frame.magic);
            writer.u16(frame.minVersion);
            writer.u16(frame.maxVersion);
            writer.u8(static_cast<uint8_t>(frame.user.size()));
            writer.bytes(reinterpret_cast<const uint8_t*>(frame.user.data()), frame.user.size());
            break;
        case FrameKind::kChallenge:
            writer.u16(frame.version);
            writer.bytes(frame.nonce.data(), frame.nonce.size());
            break;
        case FrameKind::kLogin:
            writer.bytes(frame.nonce.data(), frame.nonce.size());
            writer.bytes(frame.proof.data(), frame.proof.size());
            break;
        case FrameKind::kWelcome:
            writer.bytes(frame.proof.data(), frame.proof.size());
            break;
        case FrameKind::kRefused:
            writer.u8(static_cast<uint8_t>(frame.reason));
            break;
        case FrameKind::kRequest:
            writer.u32(frame.requestId);
            writer.u32(frame.opcode);
            writer.u16(frame.number);
            writer.bytes(frame.payload.data(), frame.payload.size());
            break;
        case FrameKind::kReply:
            writer.u32(frame.requestId);
            writer.u32(frame.opcode);
            writer.u8(frame.replyKind);
            writer.u16(frame.number);
            writer.bytes(frame.payload.data(), frame.payload.size());
            break;
        case FrameKind::kMessage:
            writer.u32(frame.opcode);
            writer.u16(frame.number);
            writer.bytes(frame.payload.data(), frame.payload.size());
            break;
        default:
            // The length and kind are already in the vector; clearing it keeps the rule that empty
            // means not encoded.
            out.clear();
            return out;
    }
    // The length does not count its own bytes: a refusal has a body of 2, so its frame begins 02
    // 00 00 00.
    const uint32_t body = static_cast<uint32_t>(out.size() - kLengthSize);
    for (size_t i = 0; i < kLengthSize; ++i) out[i] = static_cast<uint8_t>(body >> (8 * i));
    return out;
}

void FrameParser::feed(const uint8_t* data, size_t size) {
    // After an error the frame boundaries are lost, so later bytes are ignored.
    if (failed_ || size == 0) return;
    // Drop what was parsed before growing the buffer, so it holds one partial frame at most.
    if (consumed_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

// Tells how many more bytes complete the part being received: first the length, then the frame.
// With 3 bytes buffered it returns 1; with 6 buffered and a length of 10 it returns 8. Zero means
// that nothing is buffered, a whole frame is waiting or the parser has failed.
size_t FrameParser::missingBytes() const {
    const size_t available = buffer_.size() - consumed_;
    if (failed_ || available == 0) return 0;
    if (available < kLengthSize) return kLengthSize - available;
    const uint8_t* start = buffer_.data() + consumed_;
    const uint32_t length = LengthWord(start);
    const size_t whole = kLengthSize + static_cast<size_t>(length);
    return whole > available ? whole - available : 0;
}

// Failure is final: failed_ is not reset here, and the buffered bytes are released.
FrameParser::Status FrameParser::fail(const char* error) {
    failed_ = true;
    error_ = error;
    buffer_.clear();
    buffer_.shrink_to_fit();
    consumed_ = 0;
    return Status::kError;
}

// Takes one frame from the buffer per call, so call it until it stops returning kFrame. The
// caller's frame is written only in that case.
FrameParser::Status FrameParser::next(Frame* frame) {
    if (failed_) return Status::kError;
    const size_t available = buffer_.size() - consumed_;
    if (available < kLengthSize) return Status::kNeedMore;
    const uint8_t* start = buffer_.data() + consumed_;
    const uint32_t length = LengthWord(start);
    // The body holds at least the kind byte, which is read below without a further check.
    if (length == 0) return fail("empty frame");
    // Tested before waiting for the body, so an overlong frame fails as soon as its length is
    // known.
    if (length > maxBody_) return fail("frame too long");
    // Nothing is consumed yet, so the next call starts again at the same length. The subtraction
    // cannot wrap, because available was checked above.
    if (available - kLengthSize < length) return Status::kNeedMore;

    Reader reader(start + kLengthSize, length);
    Frame decoded;
    decoded.kind = static_cast<FrameKind>(reader.u8());
    switch (decoded.kind) {
        case FrameKind::kHello: {
            if (length < kHelloFixed) return fail("hello too short");
            decoded.magic = reader.u32();
            decoded.minVersion = reader.u16();
            decoded.maxVersion = reader.u16();
            const size_t userLength = reader.u8();
            // The name must fill the body exactly: the fixed part is 10 bytes, so a body of 13
            // needs a name length of 3.
            if (reader.remaining() != userLength) return fail("hello of wrong size");
            reader.rest(&decoded.user);
            if (!IsValidUserName(decoded.user)) return fail("bad user name");
            break;
        }
        case FrameKind::kChallenge:
            if (length != kChallengeBody) return fail("challenge of wrong size");
            decoded.version = reader.u16();
            reader.array(&decoded.nonce);
            break;
        case FrameKind::kLogin:
            if (length != kLoginBody) return fail("login of wrong size");
            reader.array(&decoded.nonce);
            reader.array(&decoded.proof);
            break;
        case FrameKind::kWelcome:
            if (length != kWelcomeBody) return fail("welcome of wrong size");
            reader.array(&decoded.proof);
            break;
        case FrameKind::kRefused:
            if (length != kRefusedBody) return fail("refusal of wrong size");
            decoded.reason = static_cast<RefusalReason>(reader.u8());
            break;
        case FrameKind::kRequest:
            if (length < kRequestFixed) return fail("request too short");
            decoded.requestId = reader.u32();
            decoded.opcode = reader.u32();
            decoded.number = reader.u16();
            // If memory runs out, the frame is still returned with its id and opcode, and the
            // stream stays in step for the next one.
            decoded.payloadLost = !reader.rest(&decoded.payload);
            break;
        case FrameKind::kReply:
            if (length < kReplyFixed) return fail("reply too short");
            decoded.requestId = reader.u32();
            decoded.opcode = reader.u32();
            decoded.replyKind = reader.u8();
            decoded.number = reader.u16();
            if (decoded.replyKind == kClientErrorKind) return fail("reply kind 255");
            decoded.payloadLost = !reader.rest(&decoded.payload);
            break;
        case FrameKind::kMessage:
            if (length < kMessageFixed) return fail("message too short");
            decoded.opcode = reader.u32();
            decoded.number = reader.u16();
            decoded.payloadLost = !reader.rest(&decoded.payload);
            break;
        default:
            // An unknown kind is not skipped; it ends parsing like any other bad frame.
            return fail("unknown frame kind");
    }
    // Reached only once the whole body has been accepted. The bytes stay in the buffer until the
    // next feed, unless this was the last frame in it.
    consumed_ += kLengthSize + length;
    if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
        // clear() keeps the capacity, so swapping with an empty vector is what gives the memory
        // back after a large frame.
        if (buffer_.capacity() > kRetainedCapacity) std::vector<uint8_t>().swap(buffer_);
    }
    *frame = std::move(decoded);
    return Status::kFrame;
}

}  // namespace wire
}  // namespace velto
