// The payload of every request that carries none of its own.
#ifndef VELTO_FRAMEWORK_EMPTY_PAYLOAD_H
#define VELTO_FRAMEWORK_EMPTY_PAYLOAD_H

#include "framework/velto_streams.h"

namespace velto {

// One process-wide empty stream, made on first use (once, also when several threads first
// need it together) and destroyed when the library unloads. Only ever read.
VeltoOutputStream& EmptyPayload();

}  // namespace velto

#endif  // VELTO_FRAMEWORK_EMPTY_PAYLOAD_H
