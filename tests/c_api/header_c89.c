/* The C headers compile as C89 with every warning an error. */
#include <velto/log.h>
#include <velto/mdb/export.h>
#include <velto/mdb/version.h>
#include <velto/veltomdb_c.h>

int VeltoHeaderC89Probe(void);
int VeltoHeaderC89Probe(void) { return (int)sizeof(VeltoMdbTrackInfo); }
