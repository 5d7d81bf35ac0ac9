// The little HTTP the live view needs: reading one request head, bounded, and writing the
// responses. No bodies are taken, no connection is kept after a response but the event
// stream.
#ifndef MDB_WATCH_SERVE_HTTP_H
#define MDB_WATCH_SERVE_HTTP_H

#include <stddef.h>

#include <string>

namespace mdbwatch {

enum class HeadVerdict {
    kIncomplete,   // no blank line yet, and still within the bound
    kGet,          // a GET without a body: `path` is set
    kTooLarge,     // the head passed the bound: 431
    kBadRequest,   // not a request line, or a line without a colon: 400
    kBodyRefused,  // a body was announced: 413
    kNotAllowed,   // another method than GET: 405
};

// What a GET names: its target and the headers that say which server and page it comes for.
struct RequestHead {
    std::string path;     // the target without its query
    std::string host;     // the Host header's value, "" without one
    std::string origin;   // the Origin header's value, "" without one
    int hostHeaders = 0;  // how many Host headers came (one is right)
    int originHeaders = 0;
};

// Judges what arrived of a request so far. The head ends with an empty line; it must fit in
// `maxHeadBytes` with that line. `head` is set for kGet.
HeadVerdict ReadRequestHead(const std::string& received, size_t maxHeadBytes, RequestHead* head);

// A whole response that closes the connection.
std::string HttpResponse(int code, const std::string& contentType, const std::string& body);
// Its status line and headers alone, for a body of `bodyLength` bytes.
std::string HttpResponseHead(int code, const std::string& contentType, size_t bodyLength);
// The status line and headers of a response whose body follows: the page's event stream.
std::string EventStreamHead();
// One event of the stream: `data` is one line (compact JSON).
std::string EventText(const std::string& name, const std::string& data);

}  // namespace mdbwatch

#endif  // MDB_WATCH_SERVE_HTTP_H
