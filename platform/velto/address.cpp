// Parsing of device addresses.
#include "platform/velto/address.h"

#include <string.h>

#include "platform/velto/wire_format.h"

namespace velto {
namespace client {

namespace {

// The longest text accepted. ParseAddress looks at no more than one character beyond it, so an
// unterminated or huge text is not scanned to its end.
constexpr size_t kMaxAddressLength = 1024;
constexpr char kInprocPrefix[] = "inproc:";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsNameChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
           c == '_';
}

// Accepts 1 to 65535 and leaves *port alone on failure. Five digits at most keep the sum at 99999
// or below, so it cannot overflow; "00080" gives 80, "65536" fails.
bool ParsePort(const std::string& text, uint16_t* port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// host[:port], host being a name, an IPv4 address or a bracketed IPv6 address.
bool ParseHostPort(const std::string& text, Address* address) {
    std::string host;
    std::string rest;
    // "[::1]:80" gives host "::1" and rest ":80". The brackets are what allows colons in a host: a
    // bare "fe80::1" is split at its first colon and fails on the port ":1".
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        if (host.empty()) return false;
        for (char c : host) {
            if (!IsHexDigit(c) && c != ':' && c != '.') return false;
        }
        rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
    } else {
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos) rest = text.substr(colon);
        if (host.empty() || host.size() > 253) return false;
        for (char c : host) {
            if (!IsNameChar(c)) return false;
        }
    }
    address->port = kDefaultPort;
    // A colon with nothing after it is an error, not the default port, because ParsePort refuses
    // an empty text.
    if (!rest.empty() && !ParsePort(rest.substr(1), &address->port)) return false;
    address->host = host;
    return true;
}

const char kUnparsable[] = "the address could not be parsed";
const char kUserNameTooLong[] = "the user name is longer than 255 bytes";
static_assert(wire::kMaxUserName == 255, "the text above names the bound");

// The address of `text`; for one that is kInvalid, `*fault` names why.
Address Parse(const char* text, const char** fault) {
    Address invalid;
    *fault = kUnparsable;
    if (text == nullptr) return invalid;
    const size_t length = strnlen(text, kMaxAddressLength + 1);
    if (length == 0 || length > kMaxAddressLength) return invalid;

    Address address;
    std::string location(text, length);
    const size_t at = location.rfind('@');
    if (at != std::string::npos) {
        const std::string login = location.substr(0, at);
        location = location.substr(at + 1);
        const size_t colon = login.find(':');
        address.user = login.substr(0, colon);
        if (colon != std::string::npos) address.password = login.substr(colon + 1);
        if (address.user.empty()) return invalid;
        if (address.user.size() > wire::kMaxUserName) {
            *fault = kUserNameTooLong;
            return invalid;
        }
    }

    const size_t prefixLength = sizeof(kInprocPrefix) - 1;
    if (location.compare(0, prefixLength, kInprocPrefix) == 0) {
        address.name = location.substr(prefixLength);
        if (address.name.empty()) return invalid;
        address.kind = Address::Kind::kInproc;
        return address;
    }
    if (!ParseHostPort(location, &address)) return invalid;
    address.kind = Address::Kind::kTcp;
    return address;
}

}  // namespace

Address ParseAddress(const char* text) {
    const char* fault = nullptr;
    return Parse(text, &fault);
}

const char* AddressFault(const char* text) {
    const char* fault = nullptr;
    return Parse(text, &fault).kind == Address::Kind::kInvalid ? fault : nullptr;
}

}  // namespace client
}  // namespace velto
