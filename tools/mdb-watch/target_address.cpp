/*
 * Splits a device address into a user and a host part, and puts the parts together again for
 * printing or for the library. ParseTargetAddress cuts at the '@' and leaves the host and port to
 * CheckHostPort, which in turn has ParsePort judge the port. The port stays inside hostPort as
 * text. The password is not a field of TargetAddress: LibraryAddress takes it as an argument, and
 * DisplayAddress has no access to it.
 */
#include "mdb-watch/target_address.h"

#include <ctype.h>

namespace mdbwatch {

namespace {

// At most five digits are read, so the value stays below 100000 and cannot overflow before the
// range check. Leading zeros pass within that length: "00080" is 80, while "007701" is refused for
// its six characters.
bool ParsePort(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned long port = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    return port >= 1 && port <= 65535;
}

bool CheckHostPort(const std::string& hostPort, std::string* error) {
    if (hostPort.empty()) {
        *error = "the address names no host";
        return false;
    }
    std::string port;
    // Kept apart from the text of the port so that "host:" is refused for its empty port, while
    // "host" passes without one.
    bool hasPort = false;
    if (hostPort[0] == '[') {
        size_t close = hostPort.find(']');
        // A ']' at index 1 means empty brackets, "[]", which hold no address.
        if (close == std::string::npos || close == 1) {
            *error = "an IPv6 address needs its closing ']'";
            return false;
        }
        if (close + 1 < hostPort.size()) {
            if (hostPort[close + 1] != ':') {
                *error = "only ':PORT' may follow an IPv6 address in brackets";
                return false;
            }
            port = hostPort.substr(close + 2);
            hasPort = true;
        }
    } else {
        size_t colon = hostPort.find(':');
        if (colon != std::string::npos) {
            // A second colon means an IPv6 address without brackets, where the port could not be
            // told from the last group.
            if (hostPort.find(':', colon + 1) != std::string::npos) {
                *error = "write an IPv6 address in brackets: [::1]:7701";
                return false;
            }
            if (colon == 0) {
                *error = "the address names no host";
                return false;
            }
            port = hostPort.substr(colon + 1);
            hasPort = true;
        }
    }
    if (hasPort && !ParsePort(port)) {
        *error = "the port must be a number from 1 to 65535";
        return false;
    }
    for (char c : hostPort) {
        if (isspace(static_cast<unsigned char>(c)) || c == '/') {
            *error = "the host may not contain blanks or '/'";
            return false;
        }
    }
    return true;
}

}  // namespace

// Fills `target` only once every check has passed, so a refused address leaves the caller's value
// as it was.
bool ParseTargetAddress(const std::string& text, TargetAddress* target, std::string* error) {
    // "http://host" and the like: a web address, not a device's.
    const size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        *error = "'" + text.substr(0, scheme + 3) +
                 "' does not belong in a device address; give HOST[:PORT], [IPv6]:PORT or "
                 "USER@HOST[:PORT], for example 192.0.2.10:7701";
        return false;
    }
    TargetAddress parsed;
    // The last '@' divides the text, so "user:p@ss@host" gives the user part "user:p@ss", whose
    // colon then marks it as holding a password. Cutting at the first '@' would push "ss@host"
    // into the host.
    size_t at = text.rfind('@');
    if (at == std::string::npos) {
        parsed.hostPort = text;
    } else {
        parsed.user = text.substr(0, at);
        parsed.hostPort = text.substr(at + 1);
        if (parsed.user.find(':') != std::string::npos) {
            *error =
                "the address holds a password; give it with the MDB_WATCH_PASSWORD environment "
                "variable, --password-file or the prompt, never on the command line";
            return false;
        }
        if (parsed.user.empty()) {
            *error = "the address has an '@' but no user name in front of it";
            return false;
        }
    }
    if (!CheckHostPort(parsed.hostPort, error)) return false;
    *target = parsed;
    return true;
}

std::string DisplayAddress(const TargetAddress& target) {
    if (target.user.empty()) return target.hostPort;
    return target.user + "@" + target.hostPort;
}

std::string LibraryAddress(const TargetAddress& target, const std::string& password) {
    if (target.user.empty()) return target.hostPort;
    // One buffer of the final size, so that no reallocation leaves a copy of the password
    // behind in freed memory.
    std::string address;
    // The 2 covers ':' and '@': "u", "pw" and "h:1" need 1 + 2 + 3 + 2 = 8 bytes for "u:pw@h:1".
    address.reserve(target.user.size() + password.size() + target.hostPort.size() + 2);
    address += target.user;
    if (!password.empty()) {
        address += ":";
        address += password;
    }
    address += "@";
    address += target.hostPort;
    return address;
}

}  // namespace mdbwatch
