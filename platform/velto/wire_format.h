// The frames of the protocol client's TCP transport (docs/wire-format.md defines them), their
// encoding and an incremental parser that needs no socket, so that tests and fuzzers can feed
// it bytes directly.
//
// A frame is a 32-bit little-endian body length followed by the body, whose first byte is the
// frame kind. Every integer is little-endian.
#ifndef VELTO_PLATFORM_VELTO_WIRE_FORMAT_H
#define VELTO_PLATFORM_VELTO_WIRE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace velto {
namespace wire {

constexpr uint32_t kMagic = 0x544C4556;  // "VELT" as it appears on the wire
constexpr uint16_t kProtocolVersion = 1;
constexpr size_t kLengthSize = 4;
// The largest body a frame may have; a peer that announces more is cut off at once.
constexpr uint32_t kMaxFrameBody = 16 * 1024 * 1024;
constexpr size_t kNonceSize = 32;
constexpr size_t kProofSize = 32;
constexpr size_t kMaxUserName = 255;
// The largest body of a login frame (Hello with the longest user name): what a receiver
// accepts before the login completes.
constexpr uint32_t kMaxLoginFrameBody = 1 + 4 + 2 + 2 + 1 + kMaxUserName;

enum class FrameKind : uint8_t {
    kHello = 0x01,      // client: magic, version range, user name
    kChallenge = 0x02,  // server: chosen version, server nonce
    kLogin = 0x03,      // client: client nonce, proof of the password
    kWelcome = 0x04,    // server: login accepted, proof of the password
    kRefused = 0x05,    // server: login or version refused, reason
    kRequest = 0x10,    // client: request id, opcode, number, payload
    kReply = 0x11,      // server: request id, opcode, reply kind, number, payload
    kMessage = 0x12,    // server: opcode, number, payload
};

enum class RefusalReason : uint8_t {
    kLogin = 1,    // unknown user or wrong password
    kVersion = 2,  // no protocol version in common
};

typedef std::array<uint8_t, kNonceSize> Nonce;
typedef std::array<uint8_t, kProofSize> Proof;

// One decoded frame; only the fields of its kind are meaningful.
struct Frame {
    FrameKind kind = FrameKind::kRequest;
    // kHello
    uint32_t magic = kMagic;
    uint16_t minVersion = kProtocolVersion;
    uint16_t maxVersion = kProtocolVersion;
    std::string user;
    // kChallenge
    uint16_t version = kProtocolVersion;
    // kChallenge (server nonce), kLogin (client nonce)
    Nonce nonce{};
    // kLogin, kWelcome
    Proof proof{};
    // kRefused
    RefusalReason reason = RefusalReason::kLogin;
    // kRequest, kReply, kMessage
    uint32_t requestId = 0;
    uint32_t opcode = 0;
    uint8_t replyKind = 0;  // kReply; 255 is never valid on the wire
    uint16_t number = 0;
    std::vector<uint8_t> payload;
    // The payload could not be stored (an allocation failed): it is empty, the frame whole.
    bool payloadLost = false;
};

// The whole frame, length included. The caller keeps the user name within kMaxUserName and the
// payload within what kMaxFrameBody leaves; EncodeFrame checks and returns an empty vector
// otherwise.
std::vector<uint8_t> EncodeFrame(const Frame& frame);

// Splits a byte stream into frames. Not thread-safe; one per connection and direction.
//
//   parser.feed(bytes, count);
//   Frame frame;
//   while (parser.next(&frame) == FrameParser::Status::kFrame) handle(frame);
//
// Any malformed frame (a length of 0 or above the limit, an unknown kind, a body too short or
// too long for its kind, a bad user name or reply kind) puts the parser in kError for good;
// the connection must then end. The parser holds at most one frame's worth of unparsed bytes
// plus what one feed() adds.
class FrameParser {
public:
    enum class Status { kNeedMore, kFrame, kError };

    explicit FrameParser(uint32_t maxBody = kMaxFrameBody) : maxBody_(maxBody) {}

    void feed(const uint8_t* data, size_t size);
    Status next(Frame* frame);
    // Changes the largest body accepted from the next frame on.
    void setMaxBody(uint32_t maxBody) { maxBody_ = maxBody; }

    // The bytes the parser holds in memory (its buffer's capacity). Once a frame is parsed and
    // nothing follows it, a large buffer is released.
    size_t heldBytes() const { return buffer_.capacity(); }

    // True while bytes of an incomplete frame are held: an end of stream now truncates it.
    bool hasPartialFrame() const { return buffer_.size() > consumed_; }
    // How many more bytes the frame held in part needs: what its length word asks for (the
    // peer's word, so a reader must bound what it does with it), or what the length word itself
    // still lacks; 0 when no frame is held in part. Meant for after next() said kNeedMore.
    size_t missingBytes() const;
    bool failed() const { return failed_; }
    // Why the parser failed (a short text for logs and tests); "" while it has not.
    const char* error() const { return error_; }

private:
    Status fail(const char* error);

    uint32_t maxBody_;
    std::vector<uint8_t> buffer_;
    size_t consumed_ = 0;
    bool failed_ = false;
    const char* error_ = "";
};

}  // namespace wire
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_WIRE_FORMAT_H
