/*
 * Turns the --serve argument into a literal host and a port, and builds the page's URL from such a
 * pair. ParseServeAddress cuts the text into host and port, checks each half with the helpers
 * above it, and writes its result only once both have passed. IsLoopbackHost and ServeUrl work on
 * the host as the parser stores it, without brackets. Nothing here keeps state or resolves a name.
 */
#include "mdb-watch/serve_address.h"

#include <ctype.h>

namespace mdbwatch {

namespace {

// The five-character cap keeps the sum at 99999 or less, so it cannot overflow; "65536" passes the
// cap and fails the range check. `port` is written only on success.
bool ParsePort(const std::string& text, uint16_t* port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool IsIpv4(const std::string& text) {
    int parts = 0;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? dot : dot - start);
        // An empty part refuses "1..2.3" and also a trailing dot, after which the last part is
        // empty. Three digits at most keep `value` below 1000.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (!isdigit(static_cast<unsigned char>(c))) return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// Hexadecimal groups with colons (and an embedded IPv4 tail); the socket layer has the last
// word, this only keeps names out.
bool LooksLikeIpv6(const std::string& text) {
    if (text.size() < 2 || text.size() > 45 || text.find(':') == std::string::npos) return false;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return true;
}

}  // namespace

bool ParseServeAddress(const std::string& text, ServeAddress* address, std::string* error) {
    static const char kForm[] =
        "--serve takes [ADDRESS:]PORT: 8080, 127.0.0.1:8080, [::1]:8080 or 0.0.0.0:8080";
    ServeAddress parsed;
    std::string portText = text;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        // For "[::1]:8080", `close` is 4, the host is the 3 characters from index 1, and the port
        // starts at index 6. The size test must precede the look at the character after the
        // bracket.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *error = kForm;
            return false;
        }
        parsed.host = text.substr(1, close - 1);
        if (!LooksLikeIpv6(parsed.host)) {
            *error = kForm;
            return false;
        }
        portText = text.substr(close + 2);
    } else {
        size_t colon = text.rfind(':');
        if (colon != std::string::npos) {
            parsed.host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            if (parsed.host == "localhost") parsed.host = "127.0.0.1";
            // An IPv6 address without brackets ends here: "::1:8080" splits at its last colon into
            // "::1" and "8080", and "::1" is not IPv4. So does ":8080", whose host is empty.
            if (!IsIpv4(parsed.host)) {
                *error = kForm;
                return false;
            }
        }
    }
    if (!ParsePort(portText, &parsed.port)) {
        *error = kForm;
        return false;
    }
    *address = parsed;
    return true;
}

bool IsLoopbackHost(const std::string& host) {
    if (host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
    // The IPv4 check comes with the prefix test because a name could also begin with "127.".
    return IsIpv4(host) && host.compare(0, 4, "127.") == 0;
}

std::string ServeUrl(const std::string& host, uint16_t port) {
    // Only an IPv6 host contains a colon; the brackets keep its colons apart from the one before
    // the port.
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return "http://" + shown + ":" + std::to_string(port) + "/";
}

}  // namespace mdbwatch
