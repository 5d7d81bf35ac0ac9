// The frame format on hand-made bytes: layout, splitting, and every kind of bad input.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/velto/wire_format.h"

namespace velto {
namespace wire {
namespace {

// Checks the byte layout of frames and how FrameParser takes good, partial and bad input. Expected
// bytes are written by hand or built with Le32, WithLength and Concat, which do not use
// EncodeFrame, so a mistake shared by encoder and parser still shows. A frame is a little-endian
// length that counts the body alone, then a kind byte and the fields of that kind. Bytes go in
// through feed, and next is called until it reports kNeedMore or kError. An error is final, so
// each malformed input gets its own parser.
typedef std::vector<uint8_t> Bytes;

// Shifting from the low byte up gives wire order whatever the byte order of the host: 0x01020304
// becomes 04 03 02 01.
Bytes Le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// A frame from its body bytes: the length in front.
Bytes WithLength(const Bytes& body) {
    Bytes frame;
    frame.reserve(4 + body.size());
    for (uint8_t byte : Le32(static_cast<uint32_t>(body.size()))) frame.push_back(byte);
    for (uint8_t byte : body) frame.push_back(byte);
    return frame;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(WireFormatTest, RequestLayoutIsLittleEndian) {
    Frame frame;
    frame.kind = FrameKind::kRequest;
    frame.requestId = 0x01020304;
    frame.opcode = 0xD0070C30;
    frame.number = 0xBEEF;
    frame.payload = {0xAA, 0xBB};
    // The length 13 is kind 1, request id 4, opcode 4, number 2 and payload 2. The id, opcode and
    // number have distinct bytes, so a swapped byte shows.
    const Bytes expected = {13,   0,    0,    0,    0x10, 0x04, 0x03, 0x02, 0x01,
                            0x30, 0x0C, 0x07, 0xD0, 0xEF, 0xBE, 0xAA, 0xBB};
    EXPECT_EQ(EncodeFrame(frame), expected);
}

TEST(WireFormatTest, ReplyAndMessageLayout) {
    // A reply has its own kind byte between opcode and number: 1 + 4 + 4 + 1 + 2 and one byte of
    // payload make 13. A message has no request id, so without payload its body is 1 + 4 + 2 = 7
    // bytes.
    Frame reply;
    reply.kind = FrameKind::kReply;
    reply.requestId = 7;
    reply.opcode = 0x090D0C30;
    reply.replyKind = 6;
    reply.number = 2;
    reply.payload = {0x0E};
    EXPECT_EQ(EncodeFrame(reply),
              Bytes({13, 0, 0, 0, 0x11, 7, 0, 0, 0, 0x30, 0x0C, 0x0D, 0x09, 6, 2, 0, 0x0E}));
    Frame message;
    message.kind = FrameKind::kMessage;
    message.opcode = 0x00110020;
    message.number = 1;
    EXPECT_EQ(EncodeFrame(message), Bytes({7, 0, 0, 0, 0x12, 0x20, 0, 0x11, 0, 1, 0}));
}

TEST(WireFormatTest, HelloLayout) {
    Frame hello;
    hello.kind = FrameKind::kHello;
    hello.user = "op";
    // The test sets just kind and user, so the magic and the version range 1 to 1 are what an
    // otherwise untouched frame is sent with. The name has a one-byte length in front.
    EXPECT_EQ(EncodeFrame(hello),
              Bytes({12, 0, 0, 0, 0x01, 'V', 'E', 'L', 'T', 1, 0, 1, 0, 2, 'o', 'p'}));
}

TEST(WireFormatTest, EveryKindRoundTrips) {
    std::vector<Frame> frames(8);
    frames[0].kind = FrameKind::kHello;
    frames[0].user = "viewer";
    frames[0].minVersion = 1;
    frames[0].maxVersion = 3;
    frames[1].kind = FrameKind::kChallenge;
    frames[1].version = 1;
    frames[1].nonce.fill(0x5A);
    frames[2].kind = FrameKind::kLogin;
    frames[2].nonce.fill(1);
    frames[2].proof.fill(2);
    frames[3].kind = FrameKind::kWelcome;
    frames[3].proof.fill(3);
    frames[4].kind = FrameKind::kRefused;
    frames[4].reason = RefusalReason::kVersion;
    frames[5].kind = FrameKind::kRequest;
    frames[5].requestId = 99;
    frames[5].opcode = 0xE0101030;
    // The body is 11 + 1000 = 1011 bytes, or 0x03F3, so the length word needs its second byte and
    // small chunks spread the frame over many feeds.
    frames[5].payload = Bytes(1000, 0x33);
    frames[6].kind = FrameKind::kReply;
    frames[6].requestId = 99;
    frames[6].replyKind = 254;
    frames[6].number = 65535;
    frames[7].kind = FrameKind::kMessage;
    frames[7].opcode = 0x091E0C30;
    frames[7].payload = {1, 2, 3};

    Bytes stream;
    for (const Frame& frame : frames) {
        const Bytes bytes = EncodeFrame(frame);
        ASSERT_FALSE(bytes.empty());
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // All in one feed, and byte by byte: the same frames come out.
    for (size_t chunk : {stream.size(), static_cast<size_t>(1), static_cast<size_t>(7)}) {
        // A chunk of 7 does not line up with the frames: the hello takes 20 bytes, so the third
        // feed holds its last six bytes and the first byte of the challenge.
        FrameParser parser;
        std::vector<Frame> parsed;
        for (size_t offset = 0; offset < stream.size(); offset += chunk) {
            parser.feed(stream.data() + offset, std::min(chunk, stream.size() - offset));
            Frame frame;
            FrameParser::Status status;
            // One feed can complete several frames, so next is called until it has no more to
            // give.
            while ((status = parser.next(&frame)) == FrameParser::Status::kFrame) {
                parsed.push_back(frame);
            }
            ASSERT_EQ(status, FrameParser::Status::kNeedMore) << parser.error();
        }
        EXPECT_FALSE(parser.hasPartialFrame());
        ASSERT_EQ(parsed.size(), frames.size()) << "chunk " << chunk;
        EXPECT_EQ(parsed[0].user, "viewer");
        EXPECT_EQ(parsed[0].maxVersion, 3);
        EXPECT_EQ(parsed[0].magic, kMagic);
        EXPECT_EQ(parsed[1].nonce, frames[1].nonce);
        EXPECT_EQ(parsed[2].proof, frames[2].proof);
        EXPECT_EQ(parsed[3].proof, frames[3].proof);
        EXPECT_EQ(parsed[4].reason, RefusalReason::kVersion);
        EXPECT_EQ(parsed[5].payload, frames[5].payload);
        EXPECT_EQ(parsed[5].opcode, 0xE0101030u);
        EXPECT_EQ(parsed[6].replyKind, 254);
        EXPECT_EQ(parsed[6].number, 65535);
        EXPECT_EQ(parsed[7].payload, frames[7].payload);
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(parsed[i].kind, frames[i].kind);
    }
}

TEST(WireFormatTest, IncompleteFramesWaitForMoreBytes) {
    Frame frame;
    frame.kind = FrameKind::kMessage;
    frame.payload = {1, 2, 3};
    const Bytes bytes = EncodeFrame(frame);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        FrameParser parser;
        parser.feed(bytes.data(), cut);
        Frame out;
        EXPECT_EQ(parser.next(&out), FrameParser::Status::kNeedMore) << cut;
        EXPECT_EQ(parser.hasPartialFrame(), cut > 0) << cut;
        EXPECT_FALSE(parser.failed());
        // What is missing: the rest of the length word first, then the rest of the frame.
        const size_t missing = cut == 0 ? 0 : cut < 4 ? 4 - cut : bytes.size() - cut;
        // Of these 14 bytes, a cut at 2 leaves 2 bytes of the length word missing, a cut at 4
        // leaves the 10 of the body, and a cut at 13 leaves 1.
        EXPECT_EQ(parser.missingBytes(), missing) << cut;
        parser.feed(bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(parser.next(&out), FrameParser::Status::kFrame) << cut;
        EXPECT_EQ(parser.missingBytes(), 0u) << cut;
    }
}

TEST(WireFormatTest, MalformedFramesFailTheParser) {
    const Bytes nonce(kNonceSize, 0);
    // The first three cases are a bare length word. In the others the length matches the body, so
    // the parser must refuse the content and has no missing byte to wait for. The reply without
    // its fields, for example, has 10 body bytes where the shortest reply has 12.
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"zero length", Le32(0)},
        {"length above the limit", Le32(kMaxFrameBody + 1)},
        {"length of all ones", Le32(0xFFFFFFFF)},
        {"unknown kind", WithLength({0x7F, 1, 2, 3})},
        {"kind zero", WithLength({0x00})},
        {"request without its fields", WithLength({0x10, 1, 2, 3})},
        {"reply without its fields", WithLength({0x11, 1, 0, 0, 0, 1, 0, 0, 0, 0})},
        {"reply of kind 255", WithLength({0x11, 1, 0, 0, 0, 1, 0, 0, 0, 255, 0, 0})},
        {"message without its fields", WithLength({0x12, 1, 0})},
        {"hello too short", WithLength({0x01, 'V', 'E', 'L', 'T'})},
        {"hello with a user longer than sent",
         WithLength({0x01, 'V', 'E', 'L', 'T', 1, 0, 1, 0, 5, 'a'})},
        {"hello with bytes after the user",
         WithLength({0x01, 'V', 'E', 'L', 'T', 1, 0, 1, 0, 1, 'a', 'b'})},
        {"hello with a control character",
         WithLength({0x01, 'V', 'E', 'L', 'T', 1, 0, 1, 0, 2, 'a', '\n'})},
        {"challenge too short", WithLength(Concat({{0x02, 1, 0}, Bytes(kNonceSize - 1, 0)}))},
        {"challenge too long", WithLength(Concat({{0x02, 1, 0}, nonce, {0}}))},
        {"login too short", WithLength(Concat({{0x03}, nonce}))},
        {"welcome too long", WithLength(Concat({{0x04}, nonce, {0}}))},
        {"refusal without reason", WithLength({0x05})},
    };
    for (const Case& c : cases) {
        Frame frame;
        FrameParser parser;
        parser.feed(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(parser.next(&frame), FrameParser::Status::kError) << c.name;
        EXPECT_TRUE(parser.failed()) << c.name;
        EXPECT_STRNE(parser.error(), "") << c.name;
        // The failure is final: good frames after it are not parsed.
        Frame good;
        // With an empty payload this is still a valid frame of 11 bytes, so the second kError can
        // come just from the earlier failure.
        good.kind = FrameKind::kMessage;
        const Bytes more = EncodeFrame(good);
        parser.feed(more.data(), more.size());
        EXPECT_EQ(parser.next(&frame), FrameParser::Status::kError) << c.name;
    }
}

// A huge announced length is refused from its four bytes alone, before any body arrives.
TEST(WireFormatTest, OversizedLengthIsRefusedWithoutWaitingForTheBody) {
    FrameParser parser;
    const Bytes header = Le32(kMaxFrameBody + 1);
    parser.feed(header.data(), header.size());
    Frame frame;
    EXPECT_EQ(parser.next(&frame), FrameParser::Status::kError);
    EXPECT_STREQ(parser.error(), "frame too long");
}

TEST(WireFormatTest, FrameAtTheLimitIsAccepted) {
    // The limit applies to the body: kind, opcode and number take 7 bytes and leave 57 for the
    // payload. The length word is not counted.
    FrameParser parser(64);
    Frame frame;
    frame.kind = FrameKind::kMessage;
    frame.payload.assign(64 - 7, 0x44);
    const Bytes bytes = EncodeFrame(frame);
    parser.feed(bytes.data(), bytes.size());
    Frame out;
    ASSERT_EQ(parser.next(&out), FrameParser::Status::kFrame);
    EXPECT_EQ(out.payload.size(), 57u);
    // One more byte makes a body of 65. EncodeFrame knows nothing of this parser's limit and still
    // encodes it, so the refusal comes from the parser.
    frame.payload.push_back(0);
    const Bytes tooLong = EncodeFrame(frame);
    parser.feed(tooLong.data(), tooLong.size());
    EXPECT_EQ(parser.next(&out), FrameParser::Status::kError);
}

TEST(WireFormatTest, GarbageNeverCrashesTheParser) {
    uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        // Sizes run from 1 to 97. As 97 is odd, each size comes up in even and odd rounds, so
        // sizes from 4 up are tried with and without a small length.
        Bytes garbage(1 + round % 97);
        for (uint8_t& byte : garbage) {
            state = state * 1103515245 + 12345;
            byte = static_cast<uint8_t>(state >> 16);
        }
        // Keep some lengths small so that bodies get parsed, not just refused.
        if (round % 2 == 0 && garbage.size() >= 4) garbage[1] = garbage[2] = garbage[3] = 0;
        // With its upper three bytes zero the length is garbage[0], at most 255, so a body can fit
        // into the bytes that follow.
        FrameParser parser;
        parser.feed(garbage.data(), garbage.size());
        Frame frame;
        int frames = 0;
        FrameParser::Status status;
        while ((status = parser.next(&frame)) == FrameParser::Status::kFrame) ++frames;
        // A frame takes at least five bytes, so this bound is generous. Whether a round ends in
        // kNeedMore or kError is left open.
        EXPECT_LE(frames, static_cast<int>(garbage.size()));
    }
}

TEST(WireFormatTest, EncodingRefusesWhatCannotBeSent) {
    Frame reply;
    reply.kind = FrameKind::kReply;
    reply.replyKind = 255;
    EXPECT_TRUE(EncodeFrame(reply).empty());
    Frame hello;
    hello.kind = FrameKind::kHello;
    hello.user.assign(kMaxUserName + 1, 'u');
    EXPECT_TRUE(EncodeFrame(hello).empty());
    hello.user.assign(kMaxUserName, 'u');
    EXPECT_FALSE(EncodeFrame(hello).empty());
    Frame message;
    message.kind = FrameKind::kMessage;
    // The payload alone fills the body limit, so the 7 bytes in front of it push the frame over.
    message.payload.assign(kMaxFrameBody, 0);
    EXPECT_TRUE(EncodeFrame(message).empty());
}

TEST(WireFormatTest, ParsedBytesDoNotAccumulate) {
    // One parser takes 1000 frames of 4 + 7 + 1000 = 1011 bytes, about a megabyte in total.
    // Nothing may be left over after a frame, or it would be read as the start of the next one.
    FrameParser parser;
    Frame frame;
    frame.kind = FrameKind::kMessage;
    frame.payload.assign(1000, 1);
    const Bytes bytes = EncodeFrame(frame);
    for (int i = 0; i < 1000; ++i) {
        parser.feed(bytes.data(), bytes.size());
        Frame out;
        ASSERT_EQ(parser.next(&out), FrameParser::Status::kFrame);
        ASSERT_FALSE(parser.hasPartialFrame());
    }
}

}  // namespace
}  // namespace wire
}  // namespace velto
