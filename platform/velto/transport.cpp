// The choice of transport by address.
#include "platform/velto/transport.h"

#include "platform/velto/inproc_link.h"
#include "platform/velto/tcp_link.h"

namespace velto {
namespace client {

// Picks the transport class by the kind of the address and hands it the address, id and listener.
// The caller owns the result and must check it, since an invalid address gives null.
std::unique_ptr<Link> MakeTransportLink(const Address& address, uint64_t id,
                                        LinkListener* listener) {
    switch (address.kind) {
        case Address::Kind::kInproc:
            return std::unique_ptr<Link>(new InprocLink(address, id, listener));
        case Address::Kind::kTcp:
            return std::unique_ptr<Link>(new TcpLink(address, id, listener));
        case Address::Kind::kInvalid:
            break;
    }
    return nullptr;
}

}  // namespace client
}  // namespace velto
