#include "mdb-watch/serve_request_check.h"

#include <ctype.h>

#include <asio/ip/address.hpp>

namespace mdbwatch {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// "name:port", "[v6]:port" or either without the port (0 then).
bool SplitHost(const std::string& host, std::string* name, unsigned long* port) {
    std::string portText;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) return false;
        *name = host.substr(1, close - 1);
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return false;
            portText = host.substr(close + 2);
            if (portText.empty()) return false;
        }
        // Brackets hold an IPv6 literal and nothing else.
        asio::error_code error;
        asio::ip::make_address_v6(*name, error);
        if (error) return false;
    } else {
        size_t colon = host.find(':');
        *name = host.substr(0, colon);
        if (colon != std::string::npos) {
            portText = host.substr(colon + 1);
            if (portText.empty()) return false;
        }
    }
    *port = 80;
    if (!portText.empty()) {
        if (portText.size() > 5) return false;
        *port = 0;
        for (char c : portText) {
            if (!isdigit(static_cast<unsigned char>(c))) return false;
            *port = *port * 10 + static_cast<unsigned long>(c - '0');
        }
    }
    return !name->empty();
}

}  // namespace

bool HostNamesServer(const std::string& host, const ServeAddress& listening) {
    std::string name;
    unsigned long port = 0;
    if (!SplitHost(Lower(host), &name, &port) || port != listening.port) return false;
    asio::error_code error;
    const asio::ip::address server = asio::ip::make_address(listening.host, error);
    if (error) return false;
    const bool loopback = server.is_loopback();
    const bool wildcard = server.is_unspecified();
    if (name == "localhost") return loopback || wildcard;
    const asio::ip::address named = asio::ip::make_address(name, error);
    if (error) return false;  // a name, not an IP literal
    if (wildcard) return true;
    if (named == server) return true;
    return loopback && named.is_loopback();
}

bool OriginIsServer(const std::string& origin, const ServeAddress& listening) {
    static const char kScheme[] = "http://";
    const std::string lower = Lower(origin);
    if (lower.compare(0, sizeof kScheme - 1, kScheme) != 0) return false;
    return HostNamesServer(lower.substr(sizeof kScheme - 1), listening);
}

Refusal RefusalOf(const RequestHead& head, const ServeAddress& listening) {
    Refusal refusal;
    if (head.hostHeaders != 1) {
        refusal.code = 400;
        refusal.text = "a request names its server in one Host header\n";
    } else if (!HostNamesServer(head.host, listening)) {
        refusal.code = 421;
        refusal.text = "this server does not serve that host name\n";
    } else if (head.originHeaders > 1 ||
               (head.originHeaders == 1 && !OriginIsServer(head.origin, listening))) {
        refusal.code = 403;
        refusal.text = "this server serves its own pages only\n";
    }
    return refusal;
}

}  // namespace mdbwatch
