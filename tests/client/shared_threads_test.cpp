// Every connection of the process is served by the same few threads: their number does not grow
// with the connections, none is left once the last client goes, one connection that blocks or
// never answers does not hold up the others, and a client whose threads cannot be started
// fails its requests at once instead of throwing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio.hpp>

#include "bench/fleet/process_stats.h"
#include "framework/velto_client.h"
#include "platform/velto/connection_core.h"
#include "platform/velto/io_pool.h"
#include "platform/velto/tcp_device_server.h"
#include "platform/velto/testing/scripted_device.h"
#include "platform/velto/thread_start.h"
#include "tests/client/callback_recorder.h"
#include "tests/client/device_fixture.h"

namespace velto {
namespace test {
namespace {

constexpr uint32_t kOpEcho = 0x00010001;
constexpr int kWaitMs = 20000;

int ThreadCount() { return fleet::CurrentProcessStats().threads; }

// Waits until the process has at most `most` threads (an ended thread may linger in the
// process's list for a moment after it was joined); true if it got there.
bool WaitForThreadsAtMost(int most) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        const int threads = ThreadCount();
        if (threads <= most) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
}

// Waits until no lease holds the shared threads; true if it got there.
bool WaitForNoIoThreads() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (client::IoThreadsRunning()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

bool Echo(testing::ScriptedDevice& device, const testing::ScriptedRequest& request) {
    device.Reply(request, request.payload);
    return true;
}

// A gate that device rules wait at until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return open_; });
    }
    bool WaitForWaiter() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                 [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// One device the test talks to, in process or over loopback TCP.
struct EchoDevice {
    std::unique_ptr<testing::ScriptedDevice> device;
    std::unique_ptr<server::TcpDeviceServer> server;
    std::string address;
};

// A device that answers every request with its payload; false if it cannot listen.
bool MakeEchoDevice(bool tcp, EchoDevice* out) {
    out->device.reset(new testing::ScriptedDevice(UniqueDeviceName("shared")));
    out->device->SetAutoReply(&Echo);
    if (!tcp) {
        out->address = out->device->address();
        return true;
    }
    out->server.reset(new server::TcpDeviceServer(out->device->endpoint(), "127.0.0.1", 0));
    if (!out->server->listening()) return false;
    out->address = "127.0.0.1:" + std::to_string(out->server->port());
    return true;
}

void SendEcho(VeltoClient& client, CallbackRecorder* replies, int timeoutMs = 10000) {
    VeltoOutputStream payload;
    payload.writeInt(0x5A5A5A5A);
    client.sendRequest(timeoutMs, kOpEcho, payload, &CallbackRecorder::Record, replies);
}

bool AllGood(const CallbackRecorder& replies) {
    for (size_t i = 0; i < replies.Count(); ++i) {
        const RecordedCall call = replies.At(i);
        if (call.header.replyKind != 0 || call.payload.size() != 4) return false;
    }
    return true;
}

class SharedThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous test's clients are gone, and their threads with them (a client deleted
        // from inside its callback ends its lease just after).
        ASSERT_TRUE(WaitForNoIoThreads());
    }
    void TearDown() override { client::FailNextThreadStarts(0); }
};

// 50 connections in process and 20 over loopback TCP, all in use at once: the process has no
// more threads than the shared ones (and, on Windows, the I/O context's timer thread), and none
// of them once the last client is gone.
TEST_F(SharedThreadsTest, ManyConnectionsShareTheThreadsAndLeaveNoneBehind) {
    const int kInproc = 50;
    const int kTcp = 20;
    const int kRequests = 3;
    std::vector<EchoDevice> devices(kInproc + kTcp);
    for (int i = 0; i < kInproc + kTcp; ++i) {
        if (!MakeEchoDevice(i >= kInproc, &devices[i])) {
            GTEST_SKIP() << "cannot listen";
        }
    }
    const int before = ThreadCount();

    std::vector<std::unique_ptr<CallbackRecorder>> replies;
    std::vector<std::unique_ptr<VeltoClient>> clients;
    for (const EchoDevice& device : devices) {
        clients.emplace_back(new VeltoClient(device.address.c_str(), 0, 0));
        replies.emplace_back(new CallbackRecorder());
        for (int r = 0; r < kRequests; ++r) SendEcho(*clients.back(), replies.back().get());
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(replies[i]->WaitForCount(kRequests, kWaitMs)) << devices[i].address;
        EXPECT_TRUE(AllGood(*replies[i])) << devices[i].address;
    }
    const int during = ThreadCount();
    if (before >= 0 && during >= 0) {
        EXPECT_LE(during, before + client::kIoThreads + 1);
    }

    // Every reply ran on one of the shared threads.
    std::vector<std::thread::id> threads;
    for (const auto& recorder : replies) {
        for (size_t i = 0; i < recorder->Count(); ++i) {
            const std::thread::id id = recorder->At(i).thread;
            if (std::find(threads.begin(), threads.end(), id) == threads.end()) {
                threads.push_back(id);
            }
        }
    }
    EXPECT_LE(threads.size(), size_t(client::kIoThreads));
    EXPECT_EQ(std::find(threads.begin(), threads.end(), std::this_thread::get_id()), threads.end());

    clients.clear();
    EXPECT_FALSE(client::IoThreadsRunning());
    if (before >= 0) {
        EXPECT_TRUE(WaitForThreadsAtMost(before)) << ThreadCount() << " > " << before;
    }
}

// While one device holds a shared thread inside its request handler, another never answers and
// a TCP peer accepts the connection and never speaks, the other connections are served.
TEST_F(SharedThreadsTest, ABlockedOrSilentConnectionDoesNotHoldUpTheOthers) {
    Gate gate;
    testing::ScriptedDevice blocking(UniqueDeviceName("blocking"));
    blocking.SetAutoReply(
        [&gate](testing::ScriptedDevice& device, const testing::ScriptedRequest& request) {
            gate.Pass();
            device.Reply(request, request.payload);
            return true;
        });
    testing::ScriptedDevice silent(UniqueDeviceName("silent"));  // queues every request

    asio::io_context io;
    asio::ip::tcp::acceptor mute(io);
    asio::error_code error;
    mute.open(asio::ip::tcp::v4(), error);
    if (!error) mute.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), error);
    if (!error) mute.listen(asio::socket_base::max_listen_connections, error);
    if (error) GTEST_SKIP() << "cannot listen: " << error.message();
    const std::string muteAddress = "127.0.0.1:" + std::to_string(mute.local_endpoint().port());

    std::vector<EchoDevice> devices(6);
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!MakeEchoDevice(i % 2 == 1, &devices[i])) {
            GTEST_SKIP() << "cannot listen";
        }
    }

    {
        // The recorders outlive the clients, whose pending requests fail when they go.
        CallbackRecorder blockedReplies, quietReplies, unansweredReplies;
        VeltoClient blocked(blocking.address().c_str(), 0, 0);
        VeltoClient quiet(silent.address().c_str(), 0, 0);
        VeltoClient unanswered(muteAddress.c_str(), 0, 0);
        SendEcho(blocked, &blockedReplies, 60000);
        SendEcho(quiet, &quietReplies, 60000);
        SendEcho(unanswered, &unansweredReplies, 60000);
        ASSERT_TRUE(gate.WaitForWaiter());

        std::vector<std::unique_ptr<CallbackRecorder>> replies;
        std::vector<std::unique_ptr<VeltoClient>> clients;
        for (const EchoDevice& device : devices) {
            clients.emplace_back(new VeltoClient(device.address.c_str(), 0, 0));
            replies.emplace_back(new CallbackRecorder());
            for (int r = 0; r < 5; ++r) SendEcho(*clients.back(), replies.back().get());
        }
        bool served = true;
        for (size_t i = 0; i < clients.size(); ++i) {
            served = served && replies[i]->WaitForCount(5, kWaitMs);
            EXPECT_TRUE(AllGood(*replies[i])) << devices[i].address;
        }
        // Still held: nothing came from the three that hold up their own requests.
        EXPECT_EQ(blockedReplies.Count(), 0u);
        EXPECT_EQ(quietReplies.Count(), 0u);
        gate.Open();
        EXPECT_TRUE(served);
        ASSERT_TRUE(blockedReplies.WaitForCount(1, kWaitMs));
        EXPECT_TRUE(AllGood(blockedReplies));
    }
}

// A context withdrawn with unregisterCallback gets no callback after the call returned, while
// replies race the withdrawal on several connections at once.
TEST_F(SharedThreadsTest, NoCallbackAfterUnregisterWhileRepliesRaceOnManyConnections) {
    const int kConnections = 6;
    const int kRounds = 150;
    std::vector<EchoDevice> devices(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        if (!MakeEchoDevice(i % 3 == 2, &devices[i])) {
            GTEST_SKIP() << "cannot listen";
        }
    }
    struct Probe {
        std::atomic<bool> withdrawn{false};
        std::atomic<bool> lateCall{false};
        static void Receive(void* context, VeltoHeader&, VeltoInputStream&) {
            Probe* probe = static_cast<Probe*>(context);
            if (probe->withdrawn.load()) probe->lateCall.store(true);
        }
    };
    std::atomic<int> late{0};
    std::vector<std::thread> racers;
    for (int c = 0; c < kConnections; ++c) {
        racers.emplace_back([&, c] {
            VeltoClient client(devices[c].address.c_str(), 0, 0);
            for (int round = 0; round < kRounds; ++round) {
                std::unique_ptr<Probe> probe(new Probe());
                VeltoOutputStream payload;
                payload.writeInt(round);
                client.sendRequest(10000, kOpEcho, payload, &Probe::Receive, probe.get());
                if (round % 2 == 1) std::this_thread::yield();
                client.unregisterCallback(&Probe::Receive, probe.get());
                probe->withdrawn.store(true);
                if (probe->lateCall.load()) ++late;
            }
        });
    }
    for (std::thread& racer : racers) racer.join();
    EXPECT_EQ(late.load(), 0);
}

// A drop on one connection is told to its subscribers only; it reconnects while the others
// carry on.
TEST_F(SharedThreadsTest, ADropReachesOnlyItsConnectionWhichReconnects) {
    const int kConnections = 4;
    std::vector<EchoDevice> devices(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        if (!MakeEchoDevice(i % 2 == 1, &devices[i])) {
            GTEST_SKIP() << "cannot listen";
        }
    }
    const ULONG watched[] = {client::kMessageConnectionDropped, client::kMessageConnectionRestored};
    std::vector<std::unique_ptr<CallbackRecorder>> messages, replies;
    std::vector<std::unique_ptr<VeltoClient>> clients;
    for (const EchoDevice& device : devices) {
        clients.emplace_back(new VeltoClient(device.address.c_str(), 0, 0));
        messages.emplace_back(new CallbackRecorder());
        replies.emplace_back(new CallbackRecorder());
        clients.back()->subscribeMessageCallback(&CallbackRecorder::Record, messages.back().get(),
                                                 watched, 2);
        SendEcho(*clients.back(), replies.back().get());
    }
    for (int i = 0; i < kConnections; ++i) ASSERT_TRUE(replies[i]->WaitForCount(1, kWaitMs));

    for (int dropped : {0, 1}) {  // in process, then TCP
        SCOPED_TRACE(devices[dropped].address);
        devices[dropped].device->DropConnection();
        ASSERT_TRUE(messages[dropped]->WaitForOpcode(client::kMessageConnectionDropped, kWaitMs));
        // Requests fail while the client waits to reconnect, then succeed again.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        bool good = false;
        while (!good && std::chrono::steady_clock::now() < until) {
            CallbackRecorder one;
            SendEcho(*clients[dropped], &one);
            ASSERT_TRUE(one.WaitForCount(1, kWaitMs));
            good = one.At(0).header.replyKind == 0;
            if (!good) {
                EXPECT_EQ(one.At(0).header.clientError, uint32_t(kClientErrorConnectionLost));
                std::this_thread::yield();
            }
        }
        EXPECT_TRUE(good);
        EXPECT_TRUE(messages[dropped]->WaitForOpcode(client::kMessageConnectionRestored, kWaitMs));
    }
    for (int i = 2; i < kConnections; ++i) {
        CallbackRecorder one;
        SendEcho(*clients[i], &one);
        ASSERT_TRUE(one.WaitForCount(1, kWaitMs));
        EXPECT_TRUE(AllGood(one));
        EXPECT_EQ(messages[i]->Count(), 0u) << devices[i].address;
    }
}

// The last client of the process deleted from inside its own callback, on a shared thread: the
// threads cannot be waited for there and end on their own; the next client starts them again.
TEST_F(SharedThreadsTest, TheLastClientMayGoFromInsideItsCallbackAndTheThreadsEnd) {
    EchoDevice device;
    ASSERT_TRUE(MakeEchoDevice(false, &device));
    const int before = ThreadCount();
    struct Owner {
        VeltoClient* client = nullptr;
        CallbackRecorder done;
        static void Receive(void* context, VeltoHeader& header, VeltoInputStream& stream) {
            Owner* owner = static_cast<Owner*>(context);
            delete owner->client;
            owner->client = nullptr;
            CallbackRecorder::Record(&owner->done, header, stream);
        }
    };
    for (int round = 0; round < 3; ++round) {
        Owner owner;
        owner.client = new VeltoClient(device.address.c_str(), 0, 0);
        VeltoOutputStream payload;
        payload.writeInt(round);
        owner.client->sendRequest(10000, kOpEcho, payload, &Owner::Receive, &owner);
        ASSERT_TRUE(owner.done.WaitForCount(1, kWaitMs));
        EXPECT_TRUE(AllGood(owner.done));
        // The callback's connection ends its lease after the callback returned.
        EXPECT_TRUE(WaitForNoIoThreads());
        if (before >= 0) {
            EXPECT_TRUE(WaitForThreadsAtMost(before)) << ThreadCount() << " > " << before;
        }
    }
}

// Thread starts that fail, for the first of the shared threads or a later one: the client is
// made all the same, its requests fail at once with kClientErrorCouldNotStart, no thread is
// left over, and the next request after the starts succeed again is served.
TEST_F(SharedThreadsTest, AClientWhoseThreadsCannotStartFailsAtOnceAndRecovers) {
    struct Case {
        const char* name;
        int succeedFirst;  // starts that succeed before the failing ones
    };
    const Case cases[] = {{"first thread", 0}, {"a later thread", client::kIoThreads - 1}};
    EchoDevice device;
    ASSERT_TRUE(MakeEchoDevice(false, &device));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const int before = ThreadCount();
        client::FailNextThreadStarts(1000, test.succeedFirst);
        CallbackRecorder messages;
        std::unique_ptr<VeltoClient> client(new VeltoClient(device.address.c_str(), 0, 0));
        const ULONG watched[] = {client::kMessageConnectionDropped};
        client->subscribeMessageCallback(&CallbackRecorder::Record, &messages, watched, 1);
        for (int attempt = 0; attempt < 2; ++attempt) {
            CallbackRecorder replies;
            SendEcho(*client, &replies);
            // Answered before sendRequest returned, on this thread.
            ASSERT_EQ(replies.Count(), 1u);
            const RecordedCall call = replies.At(0);
            EXPECT_EQ(call.header.replyKind, kReplyKindClientError);
            EXPECT_EQ(call.header.clientError, uint32_t(kClientErrorCouldNotStart));
            EXPECT_EQ(call.header.opcode, kOpEcho);
            EXPECT_EQ(call.thread, std::this_thread::get_id());
            client->unregisterCallback(&CallbackRecorder::Record, &replies);
        }
        EXPECT_FALSE(client::IoThreadsRunning());
        if (before >= 0) {
            EXPECT_TRUE(WaitForThreadsAtMost(before));
        }

        client::FailNextThreadStarts(0);
        CallbackRecorder replies;
        SendEcho(*client, &replies);
        ASSERT_TRUE(replies.WaitForCount(1, kWaitMs));
        EXPECT_TRUE(AllGood(replies));
        EXPECT_EQ(messages.Count(), 0u);
        client->unregisterCallback(&CallbackRecorder::Record, &messages);
        client.reset();
        EXPECT_FALSE(client::IoThreadsRunning());
    }
}

}  // namespace
}  // namespace test
}  // namespace velto
