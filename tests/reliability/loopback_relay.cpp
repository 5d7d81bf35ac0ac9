/*
 * Forwards TCP between clients and an upstream port on loopback, with faults injected on request.
 * Asynchronous handlers on one thread do all socket work: an accepted client becomes a RelayPair,
 * the pair connects upstream, and then two independent loops copy bytes, one per direction. Client
 * bytes pass unparsed, while device bytes go through a frame tracker that can end the connection
 * inside a chosen reply. Calls that change the relay are run on that thread and waited for, so
 * routing and cut settings need no lock. Logs, the accept count and the cut flag are shared with
 * callers through a mutex and a condition variable.
 */
#include "reliability/loopback_relay.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <asio.hpp>

namespace velto {
namespace reliability {

namespace {

using asio::ip::tcp;

// A frame: a 4-byte little-endian length of what follows, then the kind. A reply carries its
// request id and then its opcode after the kind.
constexpr size_t kLengthBytes = 4;
constexpr uint8_t kReplyKind = 0x11;
// Bytes 0-3 are the length, 4 the kind and 5-8 the request id, so the opcode starts at offset 9
// and is readable once 13 bytes are in.
constexpr size_t kReplyOpcodeOffset = kLengthBytes + 1 + 4;
// Together with the zero check this decides what counts as a frame: a length above 16 MiB is taken
// as bytes without framing.
constexpr uint32_t kMaxFrameBody = 16u << 20;
// The byte logs stop growing here; no test sends that much.
constexpr size_t kMaxLoggedBytes = 64u << 20;

// Needs four readable bytes. Each is widened before its shift so that the top byte is not shifted
// into the sign bit of an int. The bytes 10 02 00 00 (hex) give 0x210, that is 528.
uint32_t ReadLe32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void Append(std::vector<uint8_t>* log, const uint8_t* data, size_t size) {
    // A log that is 10 bytes short of the limit keeps the first 10 of 100 new bytes; a full one
    // keeps none. Forwarding goes on regardless.
    const size_t room = kMaxLoggedBytes - std::min(kMaxLoggedBytes, log->size());
    log->insert(log->end(), data, data + std::min(size, room));
}

}  // namespace

// One client connection and its connection to the device.
struct RelayPair {
    explicit RelayPair(asio::io_context& io) : client(io), device(io) {}
    tcp::socket client;
    tcp::socket device;
    std::vector<uint8_t> upBuffer = std::vector<uint8_t>(64 * 1024);
    std::vector<uint8_t> downBuffer = std::vector<uint8_t>(64 * 1024);
    std::vector<uint8_t> outgoing;  // device bytes being written to the client
    // Where the device's byte stream stands in its frames.
    std::vector<uint8_t> header;  // the first bytes of a frame, until its kind and opcode
    // Zero means the next byte opens a new frame and is collected in the header.
    uint64_t remaining = 0;       // bytes of the current frame still to come
    bool raw = false;             // no frames any more: the bytes pass as they are
    bool cutting = false;         // the current frame ends the connection ...
    size_t cutBudget = 0;         // ... after this many more bytes
    // Set once by Close. A handler that was already queued with success when the pair was closed
    // checks this before it touches the sockets again.
    bool closed = false;
};

// Pending handlers hold a shared pointer to this object, and to their pair, so the buffers and
// sockets they use outlive the operation.
class RelayCore : public std::enable_shared_from_this<RelayCore> {
public:
    // Port 0 lets the system choose a free port. The acceptor is already bound here, so the port
    // can be asked for before the thread runs. The work guard keeps run() from returning while no
    // operation is pending.
    explicit RelayCore(uint16_t upstreamPort)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          work_(asio::make_work_guard(io_)),
          upstream_(upstreamPort) {}

    // Separate from the constructor because Accept calls shared_from_this, which needs a shared
    // pointer that already owns the object.
    void Start() {
        Accept();
        thread_ = std::thread([this] { io_.run(); });
    }

    void Stop() {
        RunOnIo([this] {
            asio::error_code ignored;
            // The pending accept then completes with an error, and because the acceptor is no
            // longer open its handler does not start another one.
            acceptor_.close(ignored);
            CloseAll();
        });
        // Every operation completes (aborted) once its socket is closed; run() then returns.
        work_.reset();
        // Waits for the relay's thread to end, so this must be called from a different thread.
        thread_.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // The port is read when a client is connected, so pairs that already exist keep their old
    // device.
    void SetUpstream(uint16_t port) {
        RunOnIo([this, port] { upstream_ = port; });
    }

    void SetDown(bool down) {
        RunOnIo([this, down] {
            down_ = down;
            // The flag only turns away new clients; pairs that are already open have to be closed
            // here.
            if (down) CloseAll();
        });
    }

    void ArmCut(uint32_t opcode, size_t keepBytes) {
        {
            // Cleared before arming, so that a later wait cannot be satisfied by an earlier cut.
            // The lock is released before the hand-over because handlers on the relay's thread
            // take the same mutex, and waiting for that thread while holding it could deadlock.
            std::lock_guard<std::mutex> hold(mutex_);
            cutDone_ = false;
        }
        RunOnIo([this, opcode, keepBytes] {
            cutArmed_ = true;
            cutOpcode_ = opcode;
            cutKeep_ = keepBytes;
        });
    }

    // Returns false when the bound passes first. After a cut it returns true at once until the
    // next arming.
    bool WaitForCut(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, bound, [this] { return cutDone_; });
    }

    // Returns a copy, since the relay's thread may go on appending after the lock is released.
    std::vector<uint8_t> ClientBytes() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return clientBytes_;
    }
    std::vector<uint8_t> DeviceBytes() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return deviceBytes_;
    }
    size_t Accepted() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return accepted_;
    }
    // The count is a total since construction: to wait for three more after 2, ask for 5.
    bool WaitForAccepted(size_t count, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, bound, [&] { return accepted_ >= count; });
    }

private:
    typedef std::shared_ptr<RelayPair> PairPtr;

    // Runs `work` on the relay's thread and returns when it has run.
    void RunOnIo(const std::function<void()>& work) {
        // A task posted from the relay's own thread could not run while that thread waits for it,
        // so the work runs directly.
        if (std::this_thread::get_id() == thread_.get_id()) {
            work();
            return;
        }
        std::promise<void> done;
        // Capturing by reference is enough because this frame stays alive until the promise is
        // fulfilled.
        asio::post(io_, [&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    void Accept() {
        auto self = shared_from_this();
        acceptor_.async_accept([this, self](const asio::error_code& error, tcp::socket socket) {
            if (error) {
                if (acceptor_.is_open()) Accept();
                return;
            }
            {
                // Counted before the client is refused or connected, so reaching a count says
                // nothing yet about the device side.
                std::lock_guard<std::mutex> hold(mutex_);
                ++accepted_;
                changed_.notify_all();
            }
            if (down_) {
                asio::error_code ignored;
                socket.close(ignored);
            } else {
                Connect(std::move(socket));
            }
            Accept();
        });
    }

    void Connect(tcp::socket socket) {
        PairPtr pair = std::make_shared<RelayPair>(io_);
        pair->client = std::move(socket);
        pairs_.push_back(pair);
        auto self = shared_from_this();
        const tcp::endpoint device(asio::ip::make_address("127.0.0.1"), upstream_);
        // Neither direction is read until the device side is connected. If that fails, the client
        // is closed as well.
        pair->device.async_connect(device, [this, self, pair](const asio::error_code& error) {
            if (error || pair->closed) {
                Close(pair);
                return;
            }
            PumpUp(pair);
            PumpDown(pair);
        });
    }

    void PumpUp(const PairPtr& pair) {
        auto self = shared_from_this();
        pair->client.async_read_some(
            asio::buffer(pair->upBuffer),
            [this, self, pair](const asio::error_code& error, size_t count) {
                if (error || pair->closed) {
                    Close(pair);
                    return;
                }
                {
                    // Logged before the write, so the log may hold bytes that the device never
                    // received.
                    std::lock_guard<std::mutex> hold(mutex_);
                    Append(&clientBytes_, pair->upBuffer.data(), count);
                }
                asio::async_write(pair->device, asio::buffer(pair->upBuffer.data(), count),
                                  [this, self, pair](const asio::error_code& failed, size_t) {
                                      if (failed || pair->closed) {
                                          Close(pair);
                                          return;
                                      }
                                      // The next read starts only after the write is finished,
                                      // because both use the same buffer.
                                      PumpUp(pair);
                                  });
            });
    }

    void PumpDown(const PairPtr& pair) {
        auto self = shared_from_this();
        pair->device.async_read_some(
            asio::buffer(pair->downBuffer),
            [this, self, pair](const asio::error_code& error, size_t count) {
                if (error || pair->closed) {
                    Close(pair);
                    return;
                }
                {
                    // The log takes everything that was read, including bytes behind a cut that
                    // the client never gets.
                    std::lock_guard<std::mutex> hold(mutex_);
                    Append(&deviceBytes_, pair->downBuffer.data(), count);
                }
                const bool cut = Pass(pair.get(), pair->downBuffer.data(), count);
                // Nothing to write: the bytes read so far are an incomplete header held back by
                // Pass, or a cut that keeps no bytes.
                if (pair->outgoing.empty()) {
                    if (cut) {
                        Close(pair);
                        NoteCut();
                    } else {
                        PumpDown(pair);
                    }
                    return;
                }
                // The write refers to the memory of the outgoing bytes, so they are cleared only
                // on completion, and no new read can add to them before that.
                asio::async_write(pair->client, asio::buffer(pair->outgoing),
                                  [this, self, pair, cut](const asio::error_code& failed, size_t) {
                                      pair->outgoing.clear();
                                      if (failed || pair->closed || cut) {
                                          Close(pair);
                                          // Reported after Close, so whoever waits for the cut
                                          // finds both sockets already closed.
                                          if (cut) NoteCut();
                                          return;
                                      }
                                      PumpDown(pair);
                                  });
            });
    }

    // Passes device bytes on to `outgoing` as they come, keeping track of the frames so that
    // a cut falls inside the frame it is meant for; true when the cut is reached and the
    // connection is to end once `outgoing` is written. Bytes that cannot be a frame (a length
    // of 0 or beyond the largest) end the framing: the rest of the connection passes as it is.
    bool Pass(RelayPair* pair, const uint8_t* data, size_t size) {
        std::vector<uint8_t>& out = pair->outgoing;
        size_t i = 0;
        while (i < size) {
            if (pair->raw) {
                out.insert(out.end(), data + i, data + size);
                return false;
            }
            if (pair->remaining > 0) {
                size_t take = static_cast<size_t>(
                    std::min<uint64_t>(pair->remaining, static_cast<uint64_t>(size - i)));
                // The budget is smaller than what remains of the frame, so the cut is reached
                // before the frame ends.
                if (pair->cutting) take = std::min(take, pair->cutBudget);
                out.insert(out.end(), data + i, data + i + take);
                pair->remaining -= take;
                i += take;
                if (pair->cutting) {
                    pair->cutBudget -= take;
                    if (pair->cutBudget == 0) return true;
                }
                continue;
            }
            std::vector<uint8_t>& header = pair->header;
            header.push_back(data[i++]);
            if (header.size() < kLengthBytes) continue;
            const uint32_t length = ReadLe32(header.data());
            if (length == 0 || length > kMaxFrameBody) {
                // Stays set for the life of this connection. The held header bytes go out first to
                // keep the order, and an armed cut stays armed for a reply on another connection.
                pair->raw = true;
                out.insert(out.end(), header.begin(), header.end());
                header.clear();
                continue;
            }
            const uint64_t total = kLengthBytes + static_cast<uint64_t>(length);
            // A frame shorter than 13 bytes never has a full opcode: with length 1 the total is 5,
            // and waiting for 13 would swallow bytes of the next frame.
            const size_t need =
                static_cast<size_t>(std::min<uint64_t>(kReplyOpcodeOffset + 4, total));
            if (header.size() < need) continue;
            size_t give = header.size();
            if (cutArmed_ && header.size() >= kReplyOpcodeOffset + 4 &&
                header[kLengthBytes] == kReplyKind &&
                ReadLe32(&header[kReplyOpcodeOffset]) == cutOpcode_) {
                // Disarmed at the match, so one arming cuts one reply, whichever connection
                // carries it first.
                cutArmed_ = false;
                pair->cutting = true;
                // With a total of 100 and a larger limit asked for, the budget is 50: 13 header
                // bytes go out now and 37 more follow. With a limit of 6, only 6 header bytes go
                // out and the cut is reached at once.
                pair->cutBudget = static_cast<size_t>(cutKeep_ < total ? cutKeep_ : total / 2);
                give = std::min(give, pair->cutBudget);
                pair->cutBudget -= give;
            }
            out.insert(out.end(), header.begin(), header.begin() + give);
            // Counts the whole header as consumed, even when the cut lets only part of it out.
            pair->remaining = total - header.size();
            header.clear();
            if (pair->cutting && pair->cutBudget == 0) return true;
        }
        return false;
    }

    void NoteCut() {
        std::lock_guard<std::mutex> hold(mutex_);
        cutDone_ = true;
        changed_.notify_all();
    }

    void Close(const PairPtr& pair) {
        // Both loops can fail for the same pair, so only the first call does the work.
        if (pair->closed) return;
        pair->closed = true;
        asio::error_code ignored;
        pair->client.close(ignored);
        pair->device.close(ignored);
        pairs_.remove(pair);
    }

    void CloseAll() {
        // Iterates over a copy because Close removes the pair from the list.
        std::list<PairPtr> open = pairs_;
        for (const PairPtr& pair : open) Close(pair);
    }

    // Declared first so that it is destroyed last, after the acceptor and the work guard that
    // refer to it.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;

    // The relay's thread only.
    std::list<PairPtr> pairs_;
    uint16_t upstream_;
    bool down_ = false;
    bool cutArmed_ = false;
    uint32_t cutOpcode_ = 0;
    size_t cutKeep_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> clientBytes_;  // guarded by mutex_
    std::vector<uint8_t> deviceBytes_;  // guarded by mutex_
    size_t accepted_ = 0;               // guarded by mutex_
    bool cutDone_ = false;              // guarded by mutex_
};

LoopbackRelay::LoopbackRelay(uint16_t upstreamPort)
    : core_(std::make_shared<RelayCore>(upstreamPort)) {
    core_->Start();
}

LoopbackRelay::~LoopbackRelay() { core_->Stop(); }

uint16_t LoopbackRelay::port() const { return core_->port(); }

void LoopbackRelay::SetUpstream(uint16_t upstreamPort) { core_->SetUpstream(upstreamPort); }

void LoopbackRelay::Down() { core_->SetDown(true); }

void LoopbackRelay::Up() { core_->SetDown(false); }

void LoopbackRelay::CutNextReply(uint32_t opcode, size_t keepBytes) {
    core_->ArmCut(opcode, keepBytes);
}

bool LoopbackRelay::WaitForCut(std::chrono::milliseconds bound) { return core_->WaitForCut(bound); }

std::vector<uint8_t> LoopbackRelay::ClientBytes() const { return core_->ClientBytes(); }

std::vector<uint8_t> LoopbackRelay::DeviceBytes() const { return core_->DeviceBytes(); }

size_t LoopbackRelay::Accepted() const { return core_->Accepted(); }

bool LoopbackRelay::WaitForAccepted(size_t count, std::chrono::milliseconds bound) {
    return core_->WaitForAccepted(count, bound);
}

}  // namespace reliability
}  // namespace velto
