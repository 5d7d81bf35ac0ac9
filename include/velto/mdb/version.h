/* The version of the media database library. The macros are plain C as well as C++. */
#ifndef VELTO_MDB_VERSION_H
#define VELTO_MDB_VERSION_H

#include <velto/mdb/export.h>

#define VELTOMDB_VERSION_MAJOR 0
#define VELTOMDB_VERSION_MINOR 1
#define VELTOMDB_VERSION_PATCH 0
#define VELTOMDB_VERSION "0.1.0"

#ifdef __cplusplus
namespace velto {
namespace mdb {

/* The version text of the loaded library, which may differ from the headers' VELTOMDB_VERSION. */
VELTOMDB_API const char* GetLibraryVersion();

} /* namespace mdb */
} /* namespace velto */
#endif

#endif /* VELTO_MDB_VERSION_H */
