// Chooses the transport for an address.
#ifndef VELTO_PLATFORM_VELTO_TRANSPORT_H
#define VELTO_PLATFORM_VELTO_TRANSPORT_H

#include <memory>

#include "platform/velto/address.h"
#include "platform/velto/link.h"

namespace velto {
namespace client {

// A new, unopened link for a valid address: in process for kInproc, TCP for kTcp.
std::unique_ptr<Link> MakeTransportLink(const Address& address, uint64_t id,
                                        LinkListener* listener);

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_TRANSPORT_H
