// Plain loopback sockets for tests that play one side of the wire format by hand.
#ifndef VELTO_TESTS_CLIENT_RAW_SOCKET_H
#define VELTO_TESTS_CLIENT_RAW_SOCKET_H

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/velto/wire_format.h"

namespace velto {
namespace test {

// One TCP connection, driven from the test thread; every wait has a bound.
class RawConnection {
public:
    RawConnection() : socket_(io_) {}

    bool Connect(const std::string& host, uint16_t port) {
        // The error_code turns a refused connection into false. make_address takes none here, so
        // it throws if the host is not a numeric IP address; names are not resolved.
        asio::error_code error;
        socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address(host), port), error);
        return !error;
    }

    // RawListener::Accept needs this context to create the accepted socket on it.
    asio::io_context& io() { return io_; }
    asio::ip::tcp::socket& socket() { return socket_; }

    bool Send(const std::vector<uint8_t>& bytes) {
        asio::error_code error;
        // asio::write keeps going until the whole buffer is sent or an error occurs, so true means
        // that no part was left out.
        asio::write(socket_, asio::buffer(bytes), error);
        return !error;
    }
    bool Send(const wire::Frame& frame) { return Send(wire::EncodeFrame(frame)); }

    // Reads until the peer closes the connection (true) or `timeoutMs` passes (false); what
    // arrived is appended to `received`.
    bool ReadUntilClosed(std::vector<uint8_t>* received, int timeoutMs = 10000) {
        bool closed = false;
        std::vector<uint8_t> buffer(4096);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            bool done = false;
            socket_.async_read_some(
                asio::buffer(buffer), [&](const asio::error_code& error, size_t count) {
                    done = true;
                    // Any error ends the loop as closed, so a connection reset counts just like an
                    // orderly end of stream.
                    if (error) {
                        closed = true;
                        return;
                    }
                    received->insert(received->end(), buffer.begin(), buffer.begin() + count);
                });
            // A context that has run out of work stays stopped, and run_for would then return at
            // once without running the new read's handler.
            io_.restart();
            while (!done && std::chrono::steady_clock::now() < deadline) {
                // Returns as soon as the handler has run, since the read is the only work. The 50
                // ms slice only sets how often the deadline is checked, so a 300 ms timeout can
                // overrun by about one slice.
                io_.run_for(std::chrono::milliseconds(50));
            }
            if (!done) {
                // The pending handler refers to locals of this call, so it has to run before they
                // go away. Cancelling makes it complete and run() executes it. An aborted read
                // also sets closed, which is why false is returned outright.
                socket_.cancel();
                io_.restart();
                io_.run();
                return false;
            }
        }
        return closed;
    }

    // Reads the next frame; false when the connection ends, the bytes are bad or time is up.
    bool ReadFrame(wire::Frame* frame, int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<uint8_t> buffer(4096);
        for (;;) {
            // The parser is asked before the socket, because one read may bring several frames; a
            // later call then returns the next one without reading. Bytes held in the parser this
            // way are not seen by ReadUntilClosed, which reads the socket directly.
            const wire::FrameParser::Status status = parser_.next(frame);
            if (status == wire::FrameParser::Status::kFrame) return true;
            if (status == wire::FrameParser::Status::kError) return false;
            bool done = false;
            bool failed = false;
            size_t got = 0;
            socket_.async_read_some(asio::buffer(buffer),
                                    [&](const asio::error_code& error, size_t count) {
                                        done = true;
                                        failed = static_cast<bool>(error);
                                        got = count;
                                    });
            io_.restart();
            // The deadline is set once per call, so a frame that arrives in many pieces shares one
            // timeout among all its reads.
            while (!done && std::chrono::steady_clock::now() < deadline) {
                io_.run_for(std::chrono::milliseconds(50));
            }
            if (!done) {
                // As in ReadUntilClosed, the cancelled read's handler must run while the locals it
                // writes to still exist.
                socket_.cancel();
                io_.restart();
                io_.run();
                return false;
            }
            if (failed) return false;
            // Recorded before parsing, so received() also holds bytes that follow the returned
            // frame or that the parser rejects.
            received_.insert(received_.end(), buffer.begin(), buffer.begin() + got);
            parser_.feed(buffer.data(), got);
        }
    }

    // Every byte ReadFrame has read.
    const std::vector<uint8_t>& received() const { return received_; }

    void Close() {
        asio::error_code ignored;
        socket_.close(ignored);
    }

private:
    // Declared before the socket, which is constructed on it and must be destroyed first.
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    // Kept across ReadFrame calls, so a partly received frame is continued by the next call.
    wire::FrameParser parser_;
    std::vector<uint8_t> received_;
};

// A listener on 127.0.0.1 that hands accepted connections to the test.
class RawListener {
public:
    // Port 0 lets the system pick a free port, which port() then reports. This acceptor
    // constructor opens, binds and listens, and throws if any of these fails.
    RawListener()
        : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // The next connection, or null when none came within `timeoutMs`.
    std::unique_ptr<RawConnection> Accept(int timeoutMs = 10000) {
        std::unique_ptr<RawConnection> connection(new RawConnection);
        bool done = false;
        asio::error_code result;
        // The accepted socket belongs to the connection's own io_context.
        acceptor_.async_accept(connection->io(),
                               [&](const asio::error_code& error, asio::ip::tcp::socket peer) {
                                   done = true;
                                   result = error;
                                   // The connection runs only its own context, so a socket left on
                                   // the listener's context would never have its reads completed.
                                   if (!error) connection->socket() = std::move(peer);
                               });
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        io_.restart();
        while (!done && std::chrono::steady_clock::now() < deadline) {
            io_.run_for(std::chrono::milliseconds(50));
        }
        if (!done) {
            // The handler captures the connection and the locals by reference, so the cancelled
            // accept has to finish before they are destroyed.
            acceptor_.cancel();
            io_.restart();
            io_.run();
            return nullptr;
        }
        if (result) return nullptr;
        return connection;
    }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
};

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_CLIENT_RAW_SOCKET_H
