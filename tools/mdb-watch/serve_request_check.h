// Which requests the live view answers: those whose Host names the server itself, and, when
// they carry an Origin, whose page the server served.
//
// A web page the user visits elsewhere can make the browser send requests to the live view;
// with a name of its own that resolves to this host (DNS rebinding) it could even read the
// answers. The browser always says which name it meant (Host) and which page asks (Origin), so
// a request for another name, or from another page, is refused before anything of the cache
// is served.
#ifndef MDB_WATCH_SERVE_REQUEST_CHECK_H
#define MDB_WATCH_SERVE_REQUEST_CHECK_H

#include <stdint.h>

#include <string>

#include "mdb-watch/serve_address.h"
#include "mdb-watch/serve_http.h"

namespace mdbwatch {

// True when a Host header names the server that listens on `listening` (its port the one
// listened on): the address's IP literal with the port; on a loopback address also
// "localhost", "127.0.0.1" and "[::1]"; on a wildcard address (0.0.0.0, ::) any IP literal
// and "localhost". Without a port the Host names port 80 only. Never another name: the server
// cannot tell what a name resolves to for the browser.
bool HostNamesServer(const std::string& host, const ServeAddress& listening);

// True when an Origin header names a page of this server: "http://" and a host that
// HostNamesServer accepts. "null" (a sandboxed or local page) is not this server's.
bool OriginIsServer(const std::string& origin, const ServeAddress& listening);

// Why a server on `listening` does not answer a GET: `code` 0 when it does; otherwise 400
// (not exactly one Host), 421 (a Host of another server) or 403 (an Origin of another page),
// with the text of the answer. Every server of mdb-watch asks it before it serves anything.
struct Refusal {
    int code = 0;
    const char* text = "";
};
Refusal RefusalOf(const RequestHead& head, const ServeAddress& listening);

}  // namespace mdbwatch

#endif  // MDB_WATCH_SERVE_REQUEST_CHECK_H
