/*
 * With these defaults a change stays marked: ContentModified returns false, so ResetModified is
 * not called.
 */
#include <velto/mdb/client_callback.h>

namespace velto {
namespace mdb {

ULONG ClientCallback::GetHwVersion() { return 0; }

void ClientCallback::StatusUpdate(Status) {}

bool ClientCallback::ContentModified(Track&) { return false; }

}  // namespace mdb
}  // namespace velto
