// round_trip_probe: what one request round trip of the protocol client costs and nothing else.
//
// A device server in this process answers every request at once with a reply of the given size;
// the client sends the next request when the reply has reached a thread waiting on an event, as
// the device worker does. No decoding, no caches. Run natively and as the Windows build under
// Wine, it gives the floor under any load made of requests one after another, such as the event
// pages of a recorder (bench/RESULTS.md section 4).
//
//   round_trip_probe [--count N] [--reply-bytes B] [--transport tcp|inproc]
//
// Prints one line: the transport, N, B, the total milliseconds and the microseconds per round
// trip. Exits 1 when a request fails.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "framework/velto_client.h"
#include "platform/platform.h"
#include "platform/velto/device_endpoint.h"
#include "platform/velto/tcp_device_server.h"

namespace {

constexpr ULONG kOpcode = 0x00010001;
constexpr int kWarmUp = 20;
constexpr int kTimeoutMs = 10000;

// Answers each request at once, on the transport's thread, with `replyBytes` bytes.
class AnsweringDevice : public velto::server::DeviceEndpoint {
public:
    explicit AnsweringDevice(size_t replyBytes) : payload_(replyBytes, 0x5A) {}

    bool lookupCredentials(const std::string&, std::string* secret) override {
        secret->clear();
        return true;
    }
    void onSessionOpened(const std::shared_ptr<velto::server::DeviceSession>&) override {}
    void onRequest(const std::shared_ptr<velto::server::DeviceSession>& session,
                   const velto::server::DeviceRequest& request) override {
        velto::server::DeviceReply reply;
        reply.requestId = request.requestId;
        reply.opcode = request.opcode;
        reply.number = request.number;
        reply.payload = payload_;
        session->reply(reply);
    }
    void onSessionClosed(const std::shared_ptr<velto::server::DeviceSession>&) override {}

private:
    const std::vector<uint8_t> payload_;
};

struct Exchange {
    HANDLE replied = NULL;
    std::atomic<bool> failed{false};
};

void OnReply(void* context, velto::VeltoHeader& header, velto::VeltoInputStream&) {
    Exchange* exchange = static_cast<Exchange*>(context);
    if (header.replyKind != 0) exchange->failed = true;
    SetEvent(exchange->replied);
}

// Sends `count` requests one after another; false when one failed.
bool RunExchanges(velto::VeltoClient& client, Exchange& exchange, int count) {
    velto::VeltoOutputStream payload;
    payload.writeULong(0);
    for (int i = 0; i < count; ++i) {
        client.resetRequestState();
        client.setRequestNumber(static_cast<WORD>(i));
        client.sendRequest(kTimeoutMs, kOpcode, payload, OnReply, &exchange);
        if (WaitForSingleObject(exchange.replied, INFINITE) != WAIT_OBJECT_0) return false;
        if (exchange.failed) return false;
    }
    return true;
}

int Usage() {
    fprintf(stderr,
            "usage: round_trip_probe [--count N] [--reply-bytes B] [--transport tcp|inproc]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 1000;
    long replyBytes = 15000;
    std::string transport = "tcp";
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (strcmp(argv[i], "--count") == 0 && hasValue) {
            count = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--reply-bytes") == 0 && hasValue) {
            replyBytes = atol(argv[++i]);
        } else if (strcmp(argv[i], "--transport") == 0 && hasValue) {
            transport = argv[++i];
        } else {
            return Usage();
        }
    }
    if (count <= 0 || replyBytes < 0 || replyBytes > 4 * 1024 * 1024 ||
        (transport != "tcp" && transport != "inproc")) {
        return Usage();
    }

    auto device = std::make_shared<AnsweringDevice>(static_cast<size_t>(replyBytes));
    std::unique_ptr<velto::server::TcpDeviceServer> server;
    std::string address;
    if (transport == "tcp") {
        server.reset(new velto::server::TcpDeviceServer(device, "127.0.0.1", 0));
        if (!server->listening()) {
            fprintf(stderr, "round_trip_probe: cannot listen: %s\n", server->error().c_str());
            return 1;
        }
        address = "127.0.0.1:" + std::to_string(server->port());
    } else {
        velto::server::RegisterInprocDevice("round-trip-probe", device);
        address = "inproc:round-trip-probe";
    }

    Exchange exchange;
    exchange.replied = CreateEvent(NULL, FALSE, FALSE, NULL);
    bool ok;
    double totalMs = 0;
    {
        velto::VeltoClient client(address.c_str(), 0, 0);
        // The connection and its login come with the first requests, outside the figure.
        ok = RunExchanges(client, exchange, kWarmUp);
        if (ok) {
            const auto start = std::chrono::steady_clock::now();
            ok = RunExchanges(client, exchange, count);
            totalMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        }
        client.unregisterCallback(OnReply, &exchange);
    }
    CloseHandle(exchange.replied);
    if (server) server->stop();
    if (transport == "inproc") velto::server::UnregisterInprocDevice("round-trip-probe");
    if (!ok) {
        fprintf(stderr, "round_trip_probe: a request failed\n");
        return 1;
    }
    printf("transport %s  round trips %d  reply bytes %ld  total %.1f ms  %.1f us per round trip\n",
           transport.c_str(), count, replyBytes, totalMs, totalMs * 1000.0 / count);
    return 0;
}
