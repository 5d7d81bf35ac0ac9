/*
 * Hands every caller the same function-local static, so nobody may write to it.
 */
#include "framework/empty_payload.h"

namespace velto {

VeltoOutputStream& EmptyPayload() {
    static VeltoOutputStream empty;
    return empty;
}

}  // namespace velto
