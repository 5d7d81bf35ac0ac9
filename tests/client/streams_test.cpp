// Payload streams: byte order, bounds and strings at their limits.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/velto_streams.h"

namespace velto {
namespace {

// Hands the bytes to assign with an int count, the type the stream uses for its sizes. Callers
// pass braced lists whose vector dies when this call ends, so their later reads rely on the stream
// having its own copy.
void Fill(VeltoInputStream* stream, const std::vector<uint8_t>& bytes) {
    stream->assign(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(VeltoInputStreamTest, ZeroInitialisedStreamIsEmpty) {
    // The object is built by placement new in a zeroed, suitably aligned buffer, so its destructor
    // has to be called by hand at the end.
    alignas(VeltoInputStream) unsigned char storage[sizeof(VeltoInputStream)];
    memset(storage, 0, sizeof storage);
    VeltoInputStream* stream = new (storage) VeltoInputStream;
    EXPECT_EQ(stream->available(), 0);
    EXPECT_EQ(stream->size(), 0);
    EXPECT_EQ(stream->readULong(), 0u);
    // Starts non-empty, so an empty result proves that readString stored a terminator even with no
    // data to read.
    char text[4] = "xyz";
    stream->readString(text, sizeof text);
    EXPECT_STREQ(text, "");
    stream->~VeltoInputStream();
}

TEST(VeltoInputStreamTest, IntegersAreLittleEndian) {
    VeltoInputStream stream;
    // Eleven bytes are consumed as 1 + 2 + 4 + 4: 34 12 gives 0x1234, 78 56 34 12 gives
    // 0x12345678, and FE FF FF FF is -2 in two's complement.
    Fill(&stream, {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(stream.readOctet(), 0x01);
    EXPECT_EQ(stream.readUShort(), 0x1234);
    EXPECT_EQ(stream.readULong(), 0x12345678u);
    EXPECT_EQ(stream.readInt(), -2);
    EXPECT_EQ(stream.available(), 0);
}

// An integer that does not fit in what remains reads as 0 and leaves the stream at its end.
TEST(VeltoInputStreamTest, IntegersPastTheEndReadAsZero) {
    struct Case {
        std::vector<uint8_t> bytes;
        // Selects the reader below: 1 for readOctet, 2 for readUShort, 4 for readULong. Apart from
        // the two empty cases, the data is one byte short of the width.
        int width;
    } cases[] = {{{}, 1}, {{0x11}, 2}, {{0x11, 0x22, 0x33}, 4}, {{}, 4}};
    for (const Case& c : cases) {
        VeltoInputStream stream;
        Fill(&stream, c.bytes);
        // A non-zero start value, so the check for 0 passes only if a reader really ran and
        // returned 0.
        DWORD value = 0xDEAD;
        if (c.width == 1) value = stream.readOctet();
        if (c.width == 2) value = stream.readUShort();
        if (c.width == 4) value = stream.readULong();
        EXPECT_EQ(value, 0u) << "width " << c.width << ", " << c.bytes.size() << " bytes";
        EXPECT_EQ(stream.available(), 0);
        EXPECT_EQ(stream.readInt(), 0);
    }
}

TEST(VeltoInputStreamTest, ReadCopiesOnlyWhatRemains) {
    VeltoInputStream stream;
    Fill(&stream, {1, 2, 3, 4, 5});
    uint8_t out[8];
    // The filler shows which bytes read leaves alone. The second call asks for 8 with 3 left, so
    // it writes 3, 4, 5 over out[0] to out[2] and out[3] stays 0xAA.
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(stream.read(out, 2), 2);
    EXPECT_EQ(stream.available(), 3);
    EXPECT_EQ(stream.read(out, 8), 3);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[3], 0xAA);
    EXPECT_EQ(stream.read(out, 8), 0);
    EXPECT_EQ(stream.read(out, -1), 0);
}

TEST(VeltoInputStreamTest, AllocBufferIsZeroFilledAndRewinds) {
    VeltoInputStream stream;
    Fill(&stream, {9, 9, 9});
    // Moves the read position off the start, so that available() == 4 after allocBuffer proves the
    // rewind and not only the new size.
    stream.readOctet();
    unsigned char* buffer = stream.allocBuffer(4);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(stream.size(), 4);
    EXPECT_EQ(stream.available(), 4);
    EXPECT_EQ(stream.readULong(), 0u);
    // The returned pointer is the stream's own storage: bytes written through it are what the next
    // read sees, with no assign in between. Here 34 12 reads back as 0x1234.
    buffer = stream.allocBuffer(2);
    buffer[0] = 0x34;
    buffer[1] = 0x12;
    EXPECT_EQ(stream.readUShort(), 0x1234);
    // A size of zero or less gives no buffer and also empties the stream, discarding the two bytes
    // it held.
    EXPECT_EQ(stream.allocBuffer(0), nullptr);
    EXPECT_EQ(stream.available(), 0);
    EXPECT_EQ(stream.allocBuffer(-5), nullptr);
    EXPECT_EQ(stream.size(), 0);
}

// Bytes handed over are read from their start with the same bounds as copied ones; taking the
// unread bytes of another stream leaves that stream empty, whatever had been read of it.
TEST(VeltoInputStreamTest, HandedOverBytesAreReadWithTheSameBounds) {
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        int skipped;  // read from the giving stream before the unread bytes are taken
    } cases[] = {
        {"empty", {}, 0},
        {"whole", {0x34, 0x12, 0x56}, 0},
        {"partly read", {9, 9, 0x34, 0x12, 0x56}, 2},
        {"wholly read", {1, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> unread(c.bytes.begin() + c.skipped, c.bytes.end());
        VeltoInputStream adopted;
        Fill(&adopted, {7, 7, 7, 7, 7, 7, 7, 7});
        adopted.readOctet();
        std::vector<uint8_t> given = unread;
        adopted.adopt(std::move(given));
        EXPECT_TRUE(given.empty());

        VeltoInputStream from;
        Fill(&from, c.bytes);
        uint8_t skipped[8];
        from.read(skipped, c.skipped);
        VeltoInputStream taken;
        Fill(&taken, {5});
        taken.takeUnread(from);
        EXPECT_EQ(from.size(), 0);
        EXPECT_EQ(from.available(), 0);
        EXPECT_EQ(from.readOctet(), 0);

        for (VeltoInputStream* stream : {&adopted, &taken}) {
            EXPECT_EQ(stream->size(), static_cast<int>(unread.size()));
            EXPECT_EQ(stream->available(), static_cast<int>(unread.size()));
            if (unread.size() == 3) {
                EXPECT_EQ(stream->readUShort(), 0x1234);
            }
            // Past the end: zeros, nothing copied, the stream at its end.
            EXPECT_EQ(stream->readULong(), 0u);
            uint8_t out[2] = {0xAA, 0xAA};
            EXPECT_EQ(stream->read(out, 2), 0);
            EXPECT_EQ(out[0], 0xAA);
            EXPECT_EQ(stream->available(), 0);
        }
    }
}

// readString stores at most limit - 1 characters and a zero, and always consumes the whole
// string with its terminator (or the rest of the data when there is none).
TEST(VeltoInputStreamTest, ReadStringAtItsLimits) {
    struct Case {
        const char* name;
        // Data with an embedded zero is built with an explicit length, since the plain constructor
        // would stop at the first zero and lose the trailing 'z'.
        std::string data;  // may hold zeros
        int limit;
        const char* expected;
        // Bytes left after the call. In "truncated", limit 4 stores "abc", but d, e, f and the
        // terminator are skipped as well, so only 'z' is left.
        int remaining;
    } cases[] = {
        {"fits", std::string("abc\0z", 5), 8, "abc", 1},
        {"exact fit", std::string("abc\0z", 5), 4, "abc", 1},
        {"truncated", std::string("abcdef\0z", 8), 4, "abc", 1},
        {"limit one", std::string("abc\0z", 5), 1, "", 1},
        {"empty string", std::string("\0z", 2), 8, "", 1},
        {"no terminator", "abcdef", 16, "abcdef", 0},
        {"no terminator truncated", "abcdef", 3, "ab", 0},
        {"at end", "", 8, "", 0},
    };
    for (const Case& c : cases) {
        VeltoInputStream stream;
        stream.assign(c.data.data(), static_cast<int>(c.data.size()));
        char out[16];
        memset(out, 'X', sizeof out);
        stream.readString(out, c.limit);
        EXPECT_STREQ(out, c.expected) << c.name;
        EXPECT_EQ(stream.available(), c.remaining) << c.name;
        // The byte just past the limit must keep its 'X'. The case with limit 16 fills the whole
        // array, so out[16] does not exist and the check is left out.
        if (c.limit < static_cast<int>(sizeof out)) {
            EXPECT_EQ(out[c.limit], 'X') << c.name << ": wrote past the limit";
        }
    }
}

TEST(VeltoInputStreamTest, ReadStringWithoutRoomStoresNothing) {
    VeltoInputStream stream;
    Fill(&stream, {'a', 'b', 0, 'c'});
    // With limit 0 not even the terminator is stored, yet "ab" and its zero are consumed and only
    // 'c' remains. The second call then consumes 'c', which shows that a null target is accepted
    // when the limit leaves no room.
    char out[2] = {'X', 'X'};
    stream.readString(out, 0);
    EXPECT_EQ(out[0], 'X');
    EXPECT_EQ(stream.available(), 1);
    stream.readString(nullptr, -3);
    EXPECT_EQ(stream.available(), 0);
}

TEST(VeltoInputStreamTest, ReadWStringAtItsLimits) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        // Counts 16-bit units including the terminator, while remaining counts bytes. In "fits",
        // six bytes become 'h', 0x1234 and the terminator, and the single 7 is left over. A lone
        // trailing byte is consumed but yields no unit.
        int limit;
        std::vector<unsigned short> expected;
        int remaining;
    } cases[] = {
        {"fits", {'h', 0, 0x34, 0x12, 0, 0, 7}, 8, {'h', 0x1234}, 1},
        {"truncated", {'a', 0, 'b', 0, 'c', 0, 0, 0}, 2, {'a'}, 0},
        {"no terminator", {'a', 0, 'b', 0}, 8, {'a', 'b'}, 0},
        {"odd trailing byte", {'a', 0, 'b'}, 8, {'a'}, 0},
        {"empty", {0, 0, 'x', 0}, 8, {}, 2},
        {"limit one", {'a', 0, 0, 0}, 1, {}, 0},
    };
    for (const Case& c : cases) {
        VeltoInputStream stream;
        Fill(&stream, c.data);
        // Ten units, two more than the largest limit, so out[c.limit] is a valid element in each
        // case.
        unsigned short out[10];
        for (unsigned short& unit : out) unit = 0xEEEE;
        stream.readWString(out, c.limit);
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << c.name;
        EXPECT_EQ(out[c.expected.size()], 0) << c.name;
        EXPECT_EQ(out[c.limit], 0xEEEE) << c.name << ": wrote past the limit";
        EXPECT_EQ(stream.available(), c.remaining) << c.name;
    }
}

TEST(VeltoOutputStreamTest, WritesLittleEndianAndTerminatedStrings) {
    VeltoOutputStream out;
    out.writeOctet(0xAB);
    out.writeUShort(0x1234);
    out.writeULong(0x89ABCDEFu);
    out.writeInt(-2);
    out.writeString("hi");
    const unsigned short wide[] = {0x00E9, 0x4E2D, 0};
    out.writeWString(wide);
    out.write("\x01\x02", 2);
    // The narrow string ends in one zero byte and the wide one in two, while write adds the raw
    // bytes with no terminator or length: 1 + 2 + 4 + 4 + 3 + 6 + 2 = 22 bytes.
    const std::vector<uint8_t> expected = {0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xFE,
                                           0xFF, 0xFF, 0xFF, 'h',  'i',  0,    0xE9, 0x00,
                                           0x2D, 0x4E, 0,    0,    1,    2};
    ASSERT_EQ(out.size(), static_cast<int>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()), expected);
    out.clear();
    EXPECT_EQ(out.size(), 0);
}

TEST(VeltoOutputStreamTest, NullAndEmptyInputsWriteOnlyTerminators) {
    VeltoOutputStream out;
    out.write(nullptr, 5);
    out.write("abc", 0);
    out.write("abc", -1);
    EXPECT_EQ(out.size(), 0);
    out.writeString(nullptr);
    out.writeWString(nullptr);
    // A null string counts as an empty one: one zero byte from writeString plus two from
    // writeWString. The three write calls before them added nothing.
    EXPECT_EQ(out.size(), 3);
}

TEST(VeltoStreamsTest, RoundTrip) {
    VeltoOutputStream out;
    // Values with the top bit set, here and in the next line, would come back changed if a reader
    // extended the sign. The reads below must follow the order of the writes, since the bytes
    // carry no type marks.
    out.writeULong(0xD0070C30u);
    out.writeUShort(65535);
    out.writeString("track");
    out.writeInt(-123456);
    VeltoInputStream in;
    in.assign(out.data(), out.size());
    EXPECT_EQ(in.readULong(), 0xD0070C30u);
    EXPECT_EQ(in.readUShort(), 65535);
    char name[16];
    in.readString(name, sizeof name);
    EXPECT_STREQ(name, "track");
    EXPECT_EQ(in.readInt(), -123456);
    EXPECT_EQ(in.available(), 0);
}

}  // namespace
}  // namespace velto
