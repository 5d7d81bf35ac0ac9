// The live view's HTTP server over loopback, without a browser: what each request gets, the
// event stream, the bounds on clients and requests, and a client that never reads.
#include "mdb-watch/serve_server.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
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
    // `receiveBuffer`: the socket's receive buffer, small for a client that will not read.
    explicit Connection(uint16_t port, int receiveBuffer = 0) : socket_(io_) {
        socket_.open(tcp::v4());
        if (receiveBuffer > 0) {
            socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        }
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    void Send(const std::string& text) { asio::write(socket_, asio::buffer(text)); }

    // Everything until the server closes (with what ReadHead left).
    std::string ReadAll() {
        std::string text;
        text.swap(received_);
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

    // The status line and the headers of the response, "" when the server closed first.
    std::string ReadHead() {
        char buffer[4096];
        while (received_.find("\r\n\r\n") == std::string::npos) {
            asio::error_code error;
            size_t length = socket_.read_some(asio::buffer(buffer), error);
            if (error) return std::string();
            received_.append(buffer, length);
        }
        const size_t end = received_.find("\r\n\r\n") + 4;
        std::string head = received_.substr(0, end);
        received_.erase(0, end);
        return head;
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

// A GET as a browser on this host sends it to the server on `port`, with `headers` added.
std::string Request(const std::string& path, uint16_t port, const std::string& headers = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           headers + "\r\n";
}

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
        events->Send(Request("/events", server_->Port()));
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
    const std::string host = "Host: localhost:" + std::to_string(server_->Port()) + "\r\n";
    struct Case {
        std::vector<std::string> pieces;
        const char* statusLine;
        const char* contains;
    } cases[] = {
        {{"GET / HTTP/1.1\r\n" + host + "\r\n"}, "HTTP/1.1 200 OK", "data-page"},
        {{"GET /index.html HTTP/1.1\r\n" + host + "\r\n"}, "HTTP/1.1 200 OK", "text/html"},
        {{"GET /snapshot.json HTTP/1.1\r\n" + host + "\r\n"},
         "HTTP/1.1 200 OK",
         "\"tool\":\"mdb-watch\""},
        {{"GET /snap", "shot.json HTTP/1.1\r\n", host, "\r\n"}, "HTTP/1.1 200 OK", "\"number\":4,"},
        {{"GET /nothing HTTP/1.1\r\n" + host + "\r\n"}, "HTTP/1.1 404 Not Found", "not found"},
        {{"GET /../etc/passwd HTTP/1.1\r\n" + host + "\r\n"},
         "HTTP/1.1 404 Not Found",
         "not found"},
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
        again.Send(Request("/", server_->Port()));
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
    page.Send(Request("/", server_->Port()));
    EXPECT_EQ(page.ReadAll().compare(0, 12, "HTTP/1.1 200"), 0);
}

// Asks for the page until it is served (true), at most `attempts` times.
bool ServedAgain(uint16_t port, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        Connection again(port);
        again.Send(Request("/", port));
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
    stuck.Send(Request("/snapshot.json", server_->Port()));
    // The only place is taken until the server lets the stuck client go.
    EXPECT_TRUE(ServedAgain(server_->Port(), 3000));
    std::string rest = stuck.ReadAll();
    EXPECT_LT(rest.size(), 300u * 90000u);
}

// Requests meant for another server (DNS rebinding: a foreign name that resolves here) and
// requests of another page are refused before anything of the cache goes out.
TEST_F(ServeServerTest, RefusesRequestsForAnotherServerOrFromAnotherPage) {
    Serve();
    server_->TrackChanged(Track(4, 2));
    ASSERT_TRUE(Events()->ReadUntil("\"number\":4,"));
    const std::string port = std::to_string(server_->Port());
    const std::string other = std::to_string(server_->Port() == 65535 ? 1 : server_->Port() + 1);
    struct Case {
        const char* path;
        std::string host;    // "" for none
        std::string origin;  // "" for none
        const char* statusLine;
    } cases[] = {
        {"/snapshot.json", "evil.example:" + port, "", "HTTP/1.1 421"},
        {"/events", "evil.example:" + port, "", "HTTP/1.1 421"},
        {"/", "evil.example:" + port, "", "HTTP/1.1 421"},
        {"/snapshot.json", "127.0.0.1:" + other, "", "HTTP/1.1 421"},
        {"/snapshot.json", "127.0.0.1", "", "HTTP/1.1 421"},
        {"/snapshot.json", "", "", "HTTP/1.1 400"},
        {"/snapshot.json", "127.0.0.1:" + port, "http://evil.example:" + port, "HTTP/1.1 403"},
        {"/events", "127.0.0.1:" + port, "http://evil.example:" + port, "HTTP/1.1 403"},
        {"/events", "localhost:" + port, "null", "HTTP/1.1 403"},
        {"/snapshot.json", "localhost:" + port, "https://localhost:" + port, "HTTP/1.1 403"},
        {"/snapshot.json", "localhost:" + port, "http://localhost:" + port, "HTTP/1.1 200"},
        {"/snapshot.json", "[::1]:" + port, "http://127.0.0.1:" + port, "HTTP/1.1 200"},
        {"/events", "LOCALHOST:" + port, "http://localhost:" + port, "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " Host: " + c.host + " Origin: " + c.origin);
        Connection connection(server_->Port());
        std::string request = std::string("GET ") + c.path + " HTTP/1.1\r\n";
        if (!c.host.empty()) request += "Host: " + c.host + "\r\n";
        if (!c.origin.empty()) request += "Origin: " + c.origin + "\r\n";
        connection.Send(request + "\r\n");
        const std::string head = connection.ReadHead();
        if (head.compare(0, strlen(c.statusLine), c.statusLine) != 0) {
            ADD_FAILURE() << head;
            continue;
        }
        const bool served = strcmp(c.statusLine, "HTTP/1.1 200") == 0;
        if (served && strcmp(c.path, "/events") == 0) {
            EXPECT_TRUE(connection.ReadUntil("\"number\":4,"));
            continue;
        }
        std::string body = connection.ReadAll();
        EXPECT_EQ(body.find("\"number\":4,") != std::string::npos, served) << body.substr(0, 200);
    }
}

// Waits until `done` holds for the server's stats (true), or a generous bound passes.
bool StatsBecome(const LiveServer& server, const std::function<bool(const ServeStats&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done(server.Stats())) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Some 100 KB of cache per track: 160 of them are far more than the socket buffers of a client
// that does not read hold. The server has taken them once a stream has seen the last one.
void FillLargeCache(LiveServer& server, uint32_t tracks) {
    for (uint32_t number = 1; number <= tracks; ++number) server.TrackChanged(Track(number, 1000));
}

// Clients that ask for the document and never read share one document per version of the
// cache; a newer version is built while older ones are held, up to the bound, and no further.
TEST_F(ServeServerTest, ClientsThatNeverReadShareOneDocumentPerVersionWithinTheBound) {
    ServeLimits limits;
    limits.maxClients = 32;
    limits.maxSnapshots = 2;
    Serve(limits);
    const uint16_t port = server_->Port();
    const uint32_t kTracks = 160;
    FillLargeCache(*server_, kTracks);
    std::unique_ptr<Connection> events = Events();
    ASSERT_TRUE(events->ReadUntil("{\"number\":160,"));
    // The size of one whole response, as a client that reads receives it.
    Connection reader(port);
    reader.Send(Request("/snapshot.json", port));
    const size_t documentBytes = reader.ReadAll().size();
    ASSERT_GT(documentBytes, 8u << 20);

    std::vector<std::unique_ptr<Connection>> stuck;
    auto askAndNeverRead = [&](size_t count) {
        const size_t before = server_->Stats().responses;
        for (size_t i = 0; i < count; ++i) {
            stuck.emplace_back(new Connection(port, 4096));
            stuck.back()->Send(Request("/snapshot.json", port));
        }
        return StatsBecome(
            *server_, [&](const ServeStats& stats) { return stats.responses >= before + count; });
    };
    ASSERT_TRUE(askAndNeverRead(8));
    ServeStats stats = server_->Stats();
    EXPECT_EQ(stats.snapshotsBuilt, 1u);
    EXPECT_EQ(stats.snapshotsHeld, 1u);
    // One document, not one each (the stream's queue holds a few small texts beside it).
    EXPECT_LT(stats.queuedBytes, documentBytes + documentBytes / 4);

    // A change of the cache: the next request builds the new version, the old one stays
    // held by the responses being written.
    server_->TrackChanged(Track(1, 1001));
    ASSERT_TRUE(events->ReadUntil("{\"number\":1,"));
    ASSERT_TRUE(askAndNeverRead(4));
    stats = server_->Stats();
    EXPECT_EQ(stats.snapshotsBuilt, 2u);
    EXPECT_EQ(stats.snapshotsHeld, 2u);

    // Another change while both are held: served the newest there is, nothing is built.
    server_->TrackChanged(Track(2, 1001));
    ASSERT_TRUE(events->ReadUntil("{\"number\":2,"));
    ASSERT_TRUE(askAndNeverRead(4));
    stats = server_->Stats();
    EXPECT_EQ(stats.snapshotsBuilt, 2u);
    EXPECT_EQ(stats.snapshotsHeld, 2u);
    EXPECT_LT(stats.queuedBytes, 2 * documentBytes + documentBytes / 4);
}

// A one-shot response that makes no progress is let go after its own, shorter time-out, while
// a stream that takes nothing either is still given the stream's.
TEST_F(ServeServerTest, AResponseThatMakesNoProgressIsLetGoSoonerThanAStream) {
    ServeLimits limits;
    limits.keepAlive = std::chrono::milliseconds(20);
    limits.responseStallTimeout = std::chrono::milliseconds(200);
    limits.stallTimeout = std::chrono::hours(1);
    Serve(limits);
    const uint16_t port = server_->Port();
    FillLargeCache(*server_, 160);
    {
        std::unique_ptr<Connection> events = Events();
        ASSERT_TRUE(events->ReadUntil("{\"number\":160,"));
    }
    ASSERT_TRUE(StatsBecome(*server_, [](const ServeStats& stats) { return stats.clients == 0; }));

    Connection stuckStream(port, 4096);
    stuckStream.Send(Request("/events", port));
    Connection stuckDocument(port, 4096);
    stuckDocument.Send(Request("/snapshot.json", port));
    ASSERT_TRUE(StatsBecome(*server_, [](const ServeStats& stats) {
        return stats.responses >= 1 && stats.streams == 1;
    }));
    // The document's client goes; the stream, as stuck, stays.
    EXPECT_TRUE(StatsBecome(*server_, [](const ServeStats& stats) {
        return stats.clients == 1 && stats.streams == 1;
    }));
    // What the stuck stream holds: a few tracks' texts, not the cache.
    EXPECT_LT(server_->Stats().queuedBytes, 1u << 20);
}

}  // namespace
}  // namespace mdbwatch
