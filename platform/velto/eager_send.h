// Writing a queue of buffers to a TCP socket, each first offered to the socket directly.
//
// asio::async_write completes through the I/O context even when the socket took every byte at
// once: on Windows that is a completion packet and, with a second thread waiting on the port, a
// thread woken to take it, for every frame. A link therefore puts its socket in non-blocking mode
// once connected and offers each buffer to it directly; only what the socket does not take at
// once (its send buffer is full) goes through async_write, which also reports any error exactly
// as before: a send that fails here is simply not counted and left to it.
//
// Threading: the socket's own (a link's strand, the server's thread).
#ifndef VELTO_PLATFORM_VELTO_EAGER_SEND_H
#define VELTO_PLATFORM_VELTO_EAGER_SEND_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include <asio.hpp>

namespace velto {
namespace client {

// Puts `socket` in non-blocking mode; false when it cannot be, and then nothing may be sent to
// it directly (a direct send would block the thread).
template <typename Socket>
bool MakeEager(Socket& socket) {
    asio::error_code error;
    socket.non_blocking(true, error);
    return !error;
}

// Sends what the non-blocking `socket` takes at once of `size` bytes; returns how many.
template <typename Socket>
size_t SendAtOnce(Socket& socket, const uint8_t* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        asio::error_code error;
        const size_t count = socket.send(asio::buffer(data + sent, size - sent), 0, error);
        if (error || count == 0) break;
        sent += count;
    }
    return sent;
}

// The frames waiting to be written, how far the first one went and how many bytes they hold.
class WriteQueue {
public:
    size_t size() const { return frames_.size(); }
    // The bytes of every queued frame, the one being written included.
    size_t bytes() const { return bytes_; }
    void push(std::vector<uint8_t>&& frame) {
        bytes_ += frame.size();
        frames_.push_back(std::move(frame));
    }

    // Offers the frames in turn to the socket (when `eager`) and drops each one it took whole.
    // Returns the unsent rest of the first frame left, empty when every frame went.
    template <typename Socket>
    asio::const_buffer sendAtOnce(Socket& socket, bool eager) {
        while (!frames_.empty()) {
            const std::vector<uint8_t>& front = frames_.front();
            if (eager && offset_ < front.size()) {
                offset_ += SendAtOnce(socket, front.data() + offset_, front.size() - offset_);
            }
            if (offset_ < front.size())
                return asio::buffer(front.data() + offset_, front.size() - offset_);
            finishFirst();
        }
        return asio::const_buffer();
    }

    // The rest of the first frame went (through async_write).
    void finishFirst() {
        bytes_ -= frames_.front().size();
        frames_.pop_front();
        offset_ = 0;
    }

private:
    std::deque<std::vector<uint8_t>> frames_;
    size_t offset_ = 0;  // bytes of the first frame already sent
    size_t bytes_ = 0;
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_EAGER_SEND_H
