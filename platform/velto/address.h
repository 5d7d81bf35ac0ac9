// Device addresses of the protocol client.
//
//   [user[:password]@]host[:port]    TCP; host is an IPv4 address, an IPv6 address in
//                                    brackets, or a name; the port defaults to kDefaultPort
//   [user[:password]@]inproc:NAME    a device registered in this process
//
// The user name ends at the first ':' of the login part, the login part at the last '@'; a
// password may therefore hold both characters. A user name holds at most 255 bytes, the most
// the login of the wire format carries (wire::kMaxUserName).
#ifndef VELTO_PLATFORM_VELTO_ADDRESS_H
#define VELTO_PLATFORM_VELTO_ADDRESS_H

#include <stdint.h>

#include <string>

namespace velto {
namespace client {

constexpr uint16_t kDefaultPort = 7701;

struct Address {
    enum class Kind { kInvalid, kInproc, kTcp };
    Kind kind = Kind::kInvalid;
    std::string user;      // "" without a login
    std::string password;  // "" without one
    std::string host;      // TCP: the name or the address, without brackets
    uint16_t port = 0;     // TCP only
    std::string name;      // in process only
};

// Parses `text` (null allowed); anything that does not fit the forms above is kInvalid.
Address ParseAddress(const char* text);

// Why ParseAddress finds `text` kInvalid, as a short English text ("the user name is longer
// than 255 bytes"); null for an address it can use.
const char* AddressFault(const char* text);

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_ADDRESS_H
