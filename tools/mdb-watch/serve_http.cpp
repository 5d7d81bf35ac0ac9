#include "mdb-watch/serve_http.h"

#include <ctype.h>

#include <utility>

namespace mdbwatch {

namespace {

// Header names are compared without regard to case. The cast to unsigned char matters because
// tolower is undefined for negative values other than EOF.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

const char* ReasonOf(int code) {
    switch (code) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 421:
            return "Misdirected Request";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

}  // namespace

HeadVerdict ReadRequestHead(const std::string& received, size_t maxHeadBytes,
                            RequestHead* request) {
    size_t end = received.find("\r\n\r\n");
    size_t endLength = 4;
    size_t bare = received.find("\n\n");
    if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
        end = bare;
        endLength = 2;
    }
    if (end == std::string::npos) {
        return received.size() >= maxHeadBytes ? HeadVerdict::kTooLarge : HeadVerdict::kIncomplete;
    }
    if (end + endLength > maxHeadBytes) return HeadVerdict::kTooLarge;

    std::string head = received.substr(0, end);
    size_t lineEnd = head.find('\n');
    std::string requestLine = head.substr(0, lineEnd);
    if (!requestLine.empty() && requestLine.back() == '\r') requestLine.pop_back();
    size_t space1 = requestLine.find(' ');
    size_t space2 = space1 == std::string::npos ? space1 : requestLine.find(' ', space1 + 1);
    if (space1 == 0 || space2 == std::string::npos || space2 == space1 + 1 ||
        requestLine.find(' ', space2 + 1) != std::string::npos ||
        requestLine.compare(space2 + 1, 5, "HTTP/") != 0) {
        return HeadVerdict::kBadRequest;
    }
    std::string method = requestLine.substr(0, space1);
    std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    if (target[0] != '/') return HeadVerdict::kBadRequest;

    bool body = false;
    RequestHead parsed;
    size_t start = lineEnd == std::string::npos ? head.size() : lineEnd + 1;
    while (start < head.size()) {
        size_t next = head.find('\n', start);
        std::string line = head.substr(start, next == std::string::npos ? next : next - start);
        start = next == std::string::npos ? head.size() : next + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return HeadVerdict::kBadRequest;
        std::string name = Lower(Trimmed(line.substr(0, colon)));
        std::string value = Trimmed(line.substr(colon + 1));
        if (name == "transfer-encoding") body = true;
        if (name == "host") {
            parsed.host = value;
            ++parsed.hostHeaders;
        }
        if (name == "origin") {
            parsed.origin = value;
            ++parsed.originHeaders;
        }
        if (name == "content-length" && value.find_first_not_of('0') != std::string::npos) {
            body = true;
        }
    }
    if (method != "GET") return HeadVerdict::kNotAllowed;
    if (body) return HeadVerdict::kBodyRefused;
    parsed.path = target.substr(0, target.find('?'));
    *request = std::move(parsed);
    return HeadVerdict::kGet;
}

std::string HttpResponseHead(int code, const std::string& contentType, size_t bodyLength) {
    std::string text = "HTTP/1.1 " + std::to_string(code) + " " + ReasonOf(code) + "\r\n";
    text += "Content-Type: " + contentType + "\r\n";
    text += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    text += "Cache-Control: no-store\r\n";
    if (code == 405) text += "Allow: GET\r\n";
    text += "Connection: close\r\n\r\n";
    return text;
}

std::string HttpResponse(int code, const std::string& contentType, const std::string& body) {
    return HttpResponseHead(code, contentType, body.size()) + body;
}

// There is no Content-Length because the stream has no known end; closing the connection ends it.
std::string EventStreamHead() {
    return "HTTP/1.1 200 OK\r\n"
           "Content-Type: text/event-stream\r\n"
           "Cache-Control: no-store\r\n"
           "Connection: close\r\n\r\n";
}

// The empty line completes the event for the browser. A line break inside `data` would cut it
// short, hence the one-line rule.
std::string EventText(const std::string& name, const std::string& data) {
    return "event: " + name + "\ndata: " + data + "\n\n";
}

}  // namespace mdbwatch
