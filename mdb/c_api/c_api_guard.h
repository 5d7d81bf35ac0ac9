// Runs the body of a C interface function so that no exception leaves the library: an
// allocation failure becomes VELTOMDB_ERROR_OUT_OF_MEMORY, anything else
// VELTOMDB_ERROR_INTERNAL.
#ifndef VELTO_MDB_C_API_C_API_GUARD_H
#define VELTO_MDB_C_API_C_API_GUARD_H

#include <new>

#include <velto/veltomdb_c.h>

namespace velto {
namespace mdb {

template <class Body>
VeltoMdbResult Guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return VELTOMDB_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return VELTOMDB_ERROR_INTERNAL;
    }
}

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_C_API_C_API_GUARD_H
