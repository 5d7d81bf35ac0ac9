// The sizes of the C interface's structures, which its header states and which hosts of other
// languages declare for themselves: the same on every build, 32-bit and 64-bit.
#include <stddef.h>

#include <velto/veltomdb_c.h>

static_assert(sizeof(VeltoMdbTime) == 8, "VeltoMdbTime is 8 bytes");
static_assert(sizeof(VeltoMdbTrackInfo) == 1332, "VeltoMdbTrackInfo is 1332 bytes");
static_assert(sizeof(VeltoMdbRecording) == 36, "VeltoMdbRecording is 36 bytes");
static_assert(sizeof(VeltoMdbEvent) == 28, "VeltoMdbEvent is 28 bytes");
static_assert(sizeof(VeltoMdbFailure) == 140, "VeltoMdbFailure is 140 bytes");
static_assert(sizeof(VeltoMdbSpan) == 16, "VeltoMdbSpan is 16 bytes");
static_assert(sizeof(VeltoMdbRecordingsAt) == 120, "VeltoMdbRecordingsAt is 120 bytes");
static_assert(sizeof(VeltoMdbCallbacks) == 3 * sizeof(void*), "VeltoMdbCallbacks is 3 pointers");
// The members a binding is most likely to misplace.
static_assert(offsetof(VeltoMdbTrackInfo, name) == 32 &&
                  offsetof(VeltoMdbTrackInfo, nameUtf8) == 552,
              "VeltoMdbTrackInfo's names");
static_assert(offsetof(VeltoMdbRecording, encoding) == 20, "VeltoMdbRecording's encoding");
static_assert(offsetof(VeltoMdbEvent, begin) == 8, "VeltoMdbEvent's begin");
static_assert(offsetof(VeltoMdbFailure, text) == 12, "VeltoMdbFailure's text");
static_assert(offsetof(VeltoMdbRecordingsAt, covering) == 12, "VeltoMdbRecordingsAt's records");
