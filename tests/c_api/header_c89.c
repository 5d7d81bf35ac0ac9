/* The C headers compile as C89 with every warning an error. */
#include <velto/log.h>
#include <velto/mdb/export.h>
#include <velto/mdb/version.h>
#include <velto/veltomdb_c.h>

/* The structures' sizes as the header states them, on every build: an array of negative size
 * does not compile. */
typedef char VeltoSizeOfTime[sizeof(VeltoMdbTime) == 8 ? 1 : -1];
typedef char VeltoSizeOfTrackInfo[sizeof(VeltoMdbTrackInfo) == 1332 ? 1 : -1];
typedef char VeltoSizeOfRecording[sizeof(VeltoMdbRecording) == 36 ? 1 : -1];
typedef char VeltoSizeOfEvent[sizeof(VeltoMdbEvent) == 28 ? 1 : -1];
typedef char VeltoSizeOfFailure[sizeof(VeltoMdbFailure) == 140 ? 1 : -1];
typedef char VeltoSizeOfSpan[sizeof(VeltoMdbSpan) == 16 ? 1 : -1];
typedef char VeltoSizeOfRecordingsAt[sizeof(VeltoMdbRecordingsAt) == 120 ? 1 : -1];

int VeltoHeaderC89Probe(void);
int VeltoHeaderC89Probe(void) { return (int)sizeof(VeltoMdbTrackInfo); }
