#include <velto/mdb/version.h>

namespace velto {
namespace mdb {

const char* GetLibraryVersion() { return VELTOMDB_VERSION; }

}  // namespace mdb
}  // namespace velto
