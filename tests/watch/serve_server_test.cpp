// The live view's HTTP server over loopback, without a browser: what each request gets, the
// event stream, the bounds on clients and requests, and a client that never reads.
#include "mdb-watch/serve_server.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "watch/sample_track.h"

namespace mdbwatch {
namespace {

using asio::ip::tcp;

// A blocking client of the server.
class Connection {
public:
    explicit Connection(uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    void Send(const std::string& text) { asio::write(socket_, asio::buffer(text)); }

    // Everything until the server closes.
    std::string ReadAll() {
        std::string text;
        char buffer[4096];
        asio::error_code error;
        while (!error) {
            size_t length = socket_.read_some(asio::buffer(buffer), error);
            text.append(buffer, length);
        }
        return text;
    }

    // Until `marker` arrived (true), or the server closed first (false).
    bool ReadUntil(const std::string& marker) {
        char buffer[65536];
        while (received_.find(marker) == std::string::npos) {
            asio::error_code error;
            size_t length = socket_.read_some(asio::buffer(buffer), error);
            if (error) return false;
            received_.append(buffer, length);
            // Only the tail can hold the start of the marker.
            if (received_.size() > (1u << 20)) received_.erase(0, received_.size() - (1u << 19));
        }
        received_.erase(0, received_.find(marker) + marker.size());
        return true;
    }

    void Close() {
        asio::error_code ignored;
        socket_.close(ignored);
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
    std::string received_;
};

WatchReport Header() {
    WatchReport header;
    header.address = "127.0.0.1:7701";
    header.demo = "trackList";
    header.kind = DeviceKind::kTrackList;
    return header;
}

TrackSnapshot Track(uint32_t number, size_t recordings) {
    return watchtest::SampleTrack(number, recordings);
}

class ServeServerTest : public ::testing::Test {
protected:
    void Serve(const ServeLimits& limits = ServeLimits()) {
        server_.reset(new LiveServer("<!DOCTYPE html><p data-page>live</p>", Header(), limits));
        ServeAddress address;
        address.port = 0;
        std::string error;
        ASSERT_TRUE(server_->Start(address, &error)) << error;
        ASSERT_NE(server_->Port(), 0);
    }

    std::unique_ptr<Connection> Events() {
        std::unique_ptr<Connection> events(new Connection(server_->Port()));
        events->Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(events->ReadUntil("event: device\n"));
        return events;
    }

    std::unique_ptr<LiveServer> server_;
};

TEST_F(ServeServerTest, AnswersEachRequest) {
    Serve();
    server_->TrackChanged(Track(4, 2));
    // The track is served once the server took it: the stream's replay shows it.
    ASSERT_TRUE(Events()->ReadUntil("\"number\":4,"));
    const std::string big(9000, 'x');
    struct Case {
        std::vector<std::string> pieces;
        const char* statusLine;
        const char* contains;
    } cases[] = {
        {{"GET / HTTP/1.1\r\nHost: x\r\n\r\n"}, "HTTP/1.1 200 OK", "data-page"},
        {{"GET /index.html HTTP/1.1\r\n\r\n"}, "HTTP/1.1 200 OK", "text/html"},
        {{"GET /snapshot.json HTTP/1.1\r\n\r\n"}, "HTTP/1.1 200 OK", "\"tool\":\"mdb-watch\""},
        {{"GET /snap", "shot.json HTTP/1.1\r\n", "\r\n"}, "HTTP/1.1 200 OK", "\"number\":4,"},
        {{"GET /nothing HTTP/1.1\r\n\r\n"}, "HTTP/1.1 404 Not Found", "not found"},
        {{"GET /../etc/passwd HTTP/1.1\r\n\r\n"}, "HTTP/1.1 404 Not Found", "not found"},
        {{"POST /events HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"}, "HTTP/1.1 405", "Allow: GET"},
        {{"GET / HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"}, "HTTP/1.1 413", "no body"},
        {{"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n"}, "HTTP/1.1 431", "too large"},
        {{"GET / HTTP/1.1\r\nX: " + big}, "HTTP/1.1 431", "too large"},
        {{"hello\r\n\r\n"}, "HTTP/1.1 400", "bad request"},
    };
    for (const Case& c : cases) {
        Connection connection(server_->Port());
        for (const std::string& piece : c.pieces) connection.Send(piece);
        std::string response = connection.ReadAll();
        EXPECT_EQ(response.compare(0, strlen(c.statusLine), c.statusLine), 0)
            << c.pieces[0].substr(0, 40) << "\n"
            << response.substr(0, 200);
        EXPECT_NE(response.find(c.contains), std::string::npos) << c.pieces[0].substr(0, 40);
    }
}

TEST_F(ServeServerTest, TheStreamReplaysTheCacheThenSendsEachChange) {
    Serve();
    server_->TrackChanged(Track(1, 3));
    server_->StatusChanged(0.1, velto::mdb::StatusReady);
    std::unique_ptr<Connection> events = Events();
    ASSERT_TRUE(events->ReadUntil("event: status\ndata: "));
    ASSERT_TRUE(events->ReadUntil("\"status\":\"ready\""));
    ASSERT_TRUE(events->ReadUntil("event: track\ndata: {\"number\":1,"));

    // A change after the stream began.
    server_->TrackChanged(Track(2, 5));
    ASSERT_TRUE(events->ReadUntil("event: track\ndata: {\"number\":2,"));
    ASSERT_TRUE(events->ReadUntil("\"recordingCount\":5,"));
    server_->StatusChanged(0.2, velto::mdb::StatusSearching);
    ASSERT_TRUE(events->ReadUntil("\"status\":\"searching\""));
    // Stopping closes the stream.
    server_->Stop();
    EXPECT_FALSE(events->ReadUntil("never sent"));
}

TEST_F(ServeServerTest, RefusesClientsBeyondTheBoundAndServesAgainWhenOneLeaves) {
    ServeLimits limits;
    limits.maxClients = 3;
    Serve(limits);
    std::vector<std::unique_ptr<Connection>> streams;
    for (size_t i = 0; i < limits.maxClients; ++i) streams.push_back(Events());

    Connection refused(server_->Port());
    std::string response = refused.ReadAll();
    EXPECT_EQ(response.compare(0, 12, "HTTP/1.1 503"), 0) << response;

    streams.front()->Close();
    // The server notices the close on its own time: ask until it serves again.
    std::string served;
    for (int attempt = 0; attempt < 1000 && served.compare(0, 12, "HTTP/1.1 200") != 0; ++attempt) {
        Connection again(server_->Port());
        asio::error_code error;
        again.Send("GET / HTTP/1.1\r\n\r\n");
        served = again.ReadAll();
        if (served.compare(0, 12, "HTTP/1.1 200") != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(served.compare(0, 12, "HTTP/1.1 200"), 0) << served;
}

TEST_F(ServeServerTest, AClientThatSendsNoRequestIsClosed) {
    ServeLimits limits;
    limits.requestTimeout = std::chrono::milliseconds(100);
    Serve(limits);
    Connection silent(server_->Port());
    std::string response = silent.ReadAll();
    EXPECT_EQ(response.compare(0, 12, "HTTP/1.1 408"), 0) << response;
}

TEST_F(ServeServerTest, AClientThatNeverReadsHoldsUpNobody) {
    ServeLimits limits;
    limits.keepAlive = std::chrono::milliseconds(20);
    // Long enough that the reading client, slow under a sanitizer on a loaded machine, never
    // looks stalled.
    limits.stallTimeout = std::chrono::milliseconds(1500);
    Serve(limits);
    // This one never reads again after the start of its stream.
    std::unique_ptr<Connection> stuck = Events();
    std::unique_ptr<Connection> reader = Events();
    std::atomic<bool> seenLast(false);
    std::thread reading([&] { seenLast = reader->ReadUntil("{\"number\":300,"); });

    // Far more than the stuck client's socket buffers and queue can hold: 300 tracks of some
    // 100 KB each. None of these calls waits for a client.
    for (uint32_t number = 1; number <= 300; ++number) server_->TrackChanged(Track(number, 1000));
    reading.join();
    EXPECT_TRUE(seenLast);

    // The stuck client is let go once its write has stalled for the stall time-out (the wait
    // is that time-out and the keep-alive tick that looks at it): what it can still read
    // ends before the last track.
    std::this_thread::sleep_for(limits.stallTimeout + std::chrono::milliseconds(500));
    EXPECT_FALSE(stuck->ReadUntil("{\"number\":300,")) << "the stuck client was not let go";
    // And the server goes on serving.
    Connection page(server_->Port());
    page.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(page.ReadAll().compare(0, 12, "HTTP/1.1 200"), 0);
}

// Asks for the page until it is served (true), at most `attempts` times.
bool ServedAgain(uint16_t port, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        Connection again(port);
        again.Send("GET / HTTP/1.1\r\n\r\n");
        if (again.ReadAll().compare(0, 12, "HTTP/1.1 200") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(ServeServerTest, AClientThatNeverReadsItsDocumentGivesItsPlaceBack) {
    ServeLimits limits;
    limits.maxClients = 1;
    limits.keepAlive = std::chrono::milliseconds(20);
    limits.stallTimeout = std::chrono::milliseconds(200);
    Serve(limits);
    // A document of some 30 MB, far more than the socket buffers hold.
    for (uint32_t number = 1; number <= 300; ++number) server_->TrackChanged(Track(number, 1000));
    {
        std::unique_ptr<Connection> events = Events();
        ASSERT_TRUE(events->ReadUntil("{\"number\":300,"));
    }
    ASSERT_TRUE(ServedAgain(server_->Port(), 1000));

    Connection stuck(server_->Port());
    stuck.Send("GET /snapshot.json HTTP/1.1\r\n\r\n");
    // The only place is taken until the server lets the stuck client go.
    EXPECT_TRUE(ServedAgain(server_->Port(), 3000));
    std::string rest = stuck.ReadAll();
    EXPECT_LT(rest.size(), 300u * 90000u);
}

}  // namespace
}  // namespace mdbwatch
