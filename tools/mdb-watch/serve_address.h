// Where --serve listens: "[ADDRESS:]PORT", on the loopback address unless another is given.
#ifndef MDB_WATCH_SERVE_ADDRESS_H
#define MDB_WATCH_SERVE_ADDRESS_H

#include <stdint.h>

#include <string>

namespace mdbwatch {

struct ServeAddress {
    std::string host = "127.0.0.1";  // a literal IPv4 or IPv6 address, without brackets
    uint16_t port = 0;               // 0: a free port of the system's choice
};

// "8080", "127.0.0.1:8080", "0.0.0.0:8080", "[::1]:8080", "localhost:8080". Only literal
// addresses and "localhost" (127.0.0.1): the server never looks names up. False with `error`
// set for anything else.
bool ParseServeAddress(const std::string& text, ServeAddress* address, std::string* error);

// True when only this host can reach the address (127.0.0.0/8 or ::1).
bool IsLoopbackHost(const std::string& host);

// "http://127.0.0.1:8080/", "http://[::1]:8080/".
std::string ServeUrl(const std::string& host, uint16_t port);

}  // namespace mdbwatch

#endif  // MDB_WATCH_SERVE_ADDRESS_H
