// The device address given on the command line, "[user@]host[:port]".
//
// A password never comes from the command line: an address that carries one ("user:pw@host")
// is refused, and the error does not repeat it. The password is joined in only when the
// library's address text is built, and the texts mdb-watch prints use DisplayAddress, which
// holds none.
#ifndef MDB_WATCH_TARGET_ADDRESS_H
#define MDB_WATCH_TARGET_ADDRESS_H

#include <string>

namespace mdbwatch {

struct TargetAddress {
    std::string user;      // "" when none is given
    std::string hostPort;  // "host", "host:port", "[v6]" or "[v6]:port"
};

// False with `error` set for an empty host, a password in the address, an empty user name, a
// bad port or an IPv6 address outside brackets.
bool ParseTargetAddress(const std::string& text, TargetAddress* target, std::string* error);

// "user@host:port" (or "host:port"): safe to print.
std::string DisplayAddress(const TargetAddress& target);

// The address text for MediaDatabase: "user:password@host:port", "user@host:port" when the
// password is empty, "host:port" without a user.
std::string LibraryAddress(const TargetAddress& target, const std::string& password);

}  // namespace mdbwatch

#endif  // MDB_WATCH_TARGET_ADDRESS_H
