// The one exception the library raises towards a host of its own accord: the text
// "Invalid URL" for a null device address.
#ifndef VELTO_MDB_INVALID_URL_H
#define VELTO_MDB_INVALID_URL_H

namespace velto {
namespace mdb {

// Thrown as a char*, not a const char*: a host's catch (char*) catches it, and so does a
// catch (const char*). The text lives in writable static storage, so the pointer is a true
// char*.
[[noreturn]] inline void ThrowInvalidUrl() {
    static char text[] = "Invalid URL";
    throw text;
}

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_INVALID_URL_H
