// The handles of the C interface that VeltoMdbCreate gave out and VeltoMdbDestroy has not taken
// back. Every function looks its handle up before it uses it, so that a handle already
// destroyed, or destroyed twice, is refused with VELTOMDB_ERROR_ARGUMENT instead of reaching
// freed memory. The cost is one lookup per call under a lock shared by the callers.
//
// It cannot tell a destroyed handle from a live one that a later VeltoMdbCreate placed at the
// same address, nor keep a handle alive across a call that races its destruction on another
// thread: those stay the host's errors (see veltomdb_c.h).
//
// Threading: any thread.
#ifndef VELTO_MDB_C_API_C_API_LIVE_HANDLES_H
#define VELTO_MDB_C_API_C_API_LIVE_HANDLES_H

#include <velto/veltomdb_c.h>

namespace velto {
namespace mdb {

// Throws std::bad_alloc; nothing is added then.
void AddLiveHandle(VeltoMdb* handle);
// False when `handle` was not live (null, destroyed, never made).
bool RemoveLiveHandle(VeltoMdb* handle);
bool IsLiveHandle(VeltoMdb* handle);

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_C_API_C_API_LIVE_HANDLES_H
