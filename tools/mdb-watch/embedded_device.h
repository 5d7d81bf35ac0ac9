// The simulated device mdb-watch serves itself when it is given no address: a built-in
// scenario of the simulator, reached over TCP on the loopback address.
//
// The device is served over TCP rather than in process because the library keeps its own
// protocol client inside the shared library: an in-process device registered by the tool
// would live in the tool's copy of the transport, which the library never sees.
#ifndef MDB_WATCH_EMBEDDED_DEVICE_H
#define MDB_WATCH_EMBEDDED_DEVICE_H

#include <stdint.h>

#include <memory>
#include <string>

namespace mdbwatch {

class EmbeddedDevice {
public:
    EmbeddedDevice();
    // Stops serving and closes every session.
    ~EmbeddedDevice();
    EmbeddedDevice(const EmbeddedDevice&) = delete;
    EmbeddedDevice& operator=(const EmbeddedDevice&) = delete;

    // Serves the built-in scenario `scenario` on 127.0.0.1, on a free port. False with
    // `error` set when the scenario is unknown or nothing can listen.
    bool Start(const std::string& scenario, std::string* error);

    // "127.0.0.1:PORT".
    std::string Address() const;
    // The hardware version word of the scenario's device.
    uint32_t HwVersion() const;

private:
    struct Served;
    std::unique_ptr<Served> served_;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_EMBEDDED_DEVICE_H
