// The protocol client's frame parser, fed the input in pieces of varying size.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/worker_fixture.h"
#include "fuzz/targets/fuzz_targets.h"
#include "platform/velto/wire_format.h"

namespace velto {
namespace fuzz {

int FuzzFrameParser(const uint8_t* data, size_t size) {
    ByteSource in(data, size);
    const uint8_t setup = in.Byte();
    // A small limit as well as the transport's, so that both sides of the limit are reached.
    const uint32_t maxBody = (setup & 0x80) != 0 ? 16u + (setup & 0x7F) * 8u : wire::kMaxFrameBody;
    const Bytes stream = in.Rest();

    wire::FrameParser parser(maxBody);
    Bytes reencoded;
    uint32_t piece = setup;
    size_t at = 0;
    while (at < stream.size() && !parser.failed()) {
        // Pieces of 1 to 64 bytes, in an order the first byte picks.
        piece = piece * 1103515245u + 12345u;
        const size_t n = std::min(stream.size() - at, static_cast<size_t>(1 + (piece >> 16) % 64));
        parser.feed(stream.data() + at, n);
        at += n;
        wire::Frame frame;
        while (parser.next(&frame) == wire::FrameParser::Status::kFrame) {
            const Bytes encoded = wire::EncodeFrame(frame);
            if (encoded.empty()) Fatal("a parsed frame does not encode");
            reencoded.insert(reencoded.end(), encoded.begin(), encoded.end());
        }
    }
    // The frames taken, encoded again, are the bytes they were parsed from.
    if (reencoded.size() > stream.size() ||
        !std::equal(reencoded.begin(), reencoded.end(), stream.begin())) {
        Fatal("parsed frames do not encode back to their bytes");
    }
    if (!parser.failed() && parser.hasPartialFrame() != (reencoded.size() < stream.size())) {
        Fatal("the parser's partial frame disagrees with the bytes left over");
    }
    return 0;
}

}  // namespace fuzz
}  // namespace velto
