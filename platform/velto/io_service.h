// The shared I/O context of io_pool.h, for the files of the client that use Asio.
#ifndef VELTO_PLATFORM_VELTO_IO_SERVICE_H
#define VELTO_PLATFORM_VELTO_IO_SERVICE_H

#include <asio.hpp>

#include "platform/velto/io_pool.h"

namespace velto {
namespace client {

struct IoService {
    asio::io_context io;
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_IO_SERVICE_H
