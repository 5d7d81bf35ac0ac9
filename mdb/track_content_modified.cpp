/*
 * Passes a track's change notice to its database, if one is set.
 */
#include <velto/mdb/media_database.h>
#include <velto/mdb/track.h>

namespace velto {
namespace mdb {

void Track::ContentModified() {
    if (mediaDatabase != NULL) mediaDatabase->ContentModified(this);
}

}  // namespace mdb
}  // namespace velto
