/* The export macro of the media database library, and the calling convention of its C
 * functions.
 *
 * Building the library defines VELTOMDB_BUILDING (dllexport on Windows); hosts get dllimport.
 * Code that links the library's static archive (our own tests) defines VELTOMDB_STATIC. The
 * header is plain C as well as C++. */
#ifndef VELTO_MDB_EXPORT_H
#define VELTO_MDB_EXPORT_H

#if defined(_WIN32)
#if defined(VELTOMDB_BUILDING)
#define VELTOMDB_API __declspec(dllexport)
#elif defined(VELTOMDB_STATIC)
#define VELTOMDB_API
#else
#define VELTOMDB_API __declspec(dllimport)
#endif
#define VELTOMDB_CALL __cdecl
#else
#define VELTOMDB_API __attribute__((visibility("default")))
#define VELTOMDB_CALL
#endif

#endif /* VELTO_MDB_EXPORT_H */
