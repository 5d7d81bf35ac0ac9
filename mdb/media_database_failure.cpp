// The facade's failure reason: what the device database's worker recorded.
#include <string.h>

#include <velto/mdb/media_database.h>

#include "mdb/device/device_database.h"

namespace velto {
namespace mdb {

bool MediaDatabase::GetFailureReason(FailureReason& out) {
    memset(&out, 0, sizeof(out));
    if (device == NULL) return false;
    return device->GetFailureReason(out);
}

FailureCode MediaDatabase::GetFailureCode() {
    FailureReason reason;
    GetFailureReason(reason);
    return reason.code;
}

}  // namespace mdb
}  // namespace velto
