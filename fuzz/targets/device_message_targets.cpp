// Device messages, decoded by the worker's ProcessMessage once the device is loaded.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/message_choice.h"
#include "fuzz/harness/worker_fixture.h"
#include "fuzz/targets/fuzz_targets.h"
#include "sim/file_info_payloads.h"
#include "sim/opcodes.h"

namespace velto {
namespace fuzz {

// The first byte sets up the fixture: it picks the device kind, and bit 4 makes the hosts refuse
// to acknowledge changes. The rest is read as messages, each followed by the replies to the
// requests it causes.
int FuzzDeviceMessage(const uint8_t* data, size_t size) {
    ByteSource in(data, size);
    const uint8_t setup = in.Byte();
    const sim::DeviceKind kind = DeviceKindOf(setup);
    WorkerFixture fixture(kind, (setup & 4) == 0);
    fixture.PumpModel();
    const std::vector<uint32_t> numbers = fixture.TrackNumbers();
    // Shares the input with the loop below, so bytes taken for replies shift where the next
    // message starts.
    const WorkerFixture::Script replies = fixture.RepliesFrom(in);
    while (!in.empty() && fixture.RepliesLeft()) {
        const uint8_t selector = in.Byte();
        const uint32_t opcode = MessageOpcodeOf(in, selector);
        // With the top bit set the number is any 16-bit value; otherwise it is a real track's:
        // byte 7 with 5 tracks picks index 2.
        const uint16_t number = (selector & 0x80) != 0
                                    ? in.U16()
                                    : static_cast<uint16_t>(numbers[in.Byte() % numbers.size()]);
        Bytes payload;
        if (opcode == sim::kMsgRecordingChanged && (selector & 0x40) == 0) {
            payload = in.Take(sim::kFileInfoRecordSize);
        } else {
            payload = in.ShortRun();
        }
        fixture.Inject(opcode, number, payload);
        fixture.Pump(replies);
    }
    return 0;
}

// The input is nothing but notice payloads; the model answers all requests.
int FuzzRecorderChangeNotice(const uint8_t* data, size_t size) {
    WorkerFixture fixture(sim::DeviceKind::kRecorder);
    fixture.PumpModel();
    for (const Bytes& notice : SplitChunks(data, size)) {
        if (!fixture.RepliesLeft()) break;
        fixture.Inject(sim::kMsgRecorderChanged, 0, notice);
        fixture.PumpModel();
    }
    return 0;
}

}  // namespace fuzz
}  // namespace velto
