// The fleet page's HTTP server over loopback, without a browser: what each request gets, the
// schema of its document and events, and changes of many devices gathered into few events
// that hold the latest row of each device only.
#include "mdb-watch/fleet_server.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <string.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "watch/json_schema_check.h"

namespace mdbwatch {
namespace {

using asio::ip::tcp;

// A blocking client of the server.
class Connection {
public:
    // `receiveBuffer`: the socket's receive buffer, small for a client that will not read.
    explicit Connection(uint16_t port, int receiveBuffer = 0) : port_(port), socket_(io_) {
        socket_.open(tcp::v4());
        if (receiveBuffer > 0) {
            socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        }
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    // A GET as a browser on this host sends it, its Host naming the server; `headers` added.
    void Get(const std::string& path, const std::string& headers = "") {
        Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
             headers + "\r\n");
    }

    void Send(const std::string& request) { asio::write(socket_, asio::buffer(request)); }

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

    // The next event of a stream: its name and data; false when the server closed first.
    bool ReadEvent(std::string* name, std::string* data) {
        char buffer[65536];
        while (true) {
            size_t end = received_.find("\n\n");
            if (end != std::string::npos) {
                std::string event = received_.substr(0, end);
                received_.erase(0, end + 2);
                if (event.compare(0, 7, "event: ") != 0) continue;  // the head, a comment
                size_t line = event.find('\n');
                *name = event.substr(7, line - 7);
                *data = event.substr(event.find("data: ", line) + 6);
                return true;
            }
            asio::error_code error;
            size_t length = socket_.read_some(asio::buffer(buffer), error);
            if (error) return false;
            received_.append(buffer, length);
            // The stream's head ends in an empty line too.
            size_t head = received_.find("\r\n\r\n");
            if (head != std::string::npos && received_.compare(0, 5, "HTTP/") == 0) {
                received_.erase(0, head + 4);
            }
        }
    }

private:
    const uint16_t port_;
    asio::io_context io_;
    tcp::socket socket_;
    std::string received_;
};

nlohmann::json Schema() {
    std::ifstream file(WATCH_FLEET_SCHEMA);
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str());
}

std::string Body(const std::string& response) {
    return response.substr(response.find("\r\n\r\n") + 4);
}

FleetRow Row(size_t index, FleetState state, size_t recordings = 0) {
    FleetRow row;
    row.index = index;
    row.address = "10.0." + std::to_string(index / 256) + "." + std::to_string(index % 256);
    row.kindKnown = true;
    row.kind = DeviceKind::kPartition;
    row.state = state;
    row.tracks = 2;
    row.recordings = recordings;
    return row;
}

class FleetServerTest : public testing::Test {
protected:
    // `addressPad`: bytes added to every address, for a large document.
    void Start(size_t devices, const FleetServeLimits& limits = FleetServeLimits(),
               size_t addressPad = 0) {
        std::vector<FleetRow> rows;
        for (size_t i = 0; i < devices; ++i) {
            rows.push_back(Row(i, FleetState::kLoading));
            rows.back().address += std::string(addressPad, 'x');
        }
        rows[0].kindKnown = false;
        FleetQuery query;
        query.range.hasFrom = query.range.hasTo = true;
        query.range.from = 0;
        query.range.to = 24LL * 3600 * 1000;
        server_.reset(new FleetServer("<html>the fleet</html>", rows, query, limits));
        server_->openView = [this](const FleetRow& row) {
            ++opened_;
            return row.kindKnown ? "http://127.0.0.1:9/view/" + std::to_string(row.index) + "/"
                                 : std::string();
        };
        std::string error;
        ServeAddress at;
        ASSERT_TRUE(server_->Start(at, &error)) << error;
    }

    std::unique_ptr<FleetServer> server_;
    std::atomic<size_t> opened_{0};  // the views opened, on the server thread
};

TEST_F(FleetServerTest, EachPathGetsItsAnswer) {
    Start(3);
    struct Case {
        const char* path;
        const char* status;
        const char* bodyPart;
    } cases[] = {
        {"/", "HTTP/1.1 200", "<html>the fleet</html>"},
        {"/fleet.json", "HTTP/1.1 200", "\"form\":\"fleet\""},
        {"/device/2/", "HTTP/1.1 200", "url=http://127.0.0.1:9/view/2/"},
        {"/device/2", "HTTP/1.1 200", "http://127.0.0.1:9/view/2/"},
        // Its kind is not known yet: no timeline to show.
        {"/device/0/", "HTTP/1.1 503", "kind is not known"},
        {"/device/3/", "HTTP/1.1 404", "not found"},
        {"/device/x/", "HTTP/1.1 404", "not found"},
        {"/device/99999999999/", "HTTP/1.1 404", "not found"},
        {"/snapshot.json", "HTTP/1.1 404", "not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Connection connection(server_->Port());
        connection.Get(c.path);
        std::string response = connection.ReadAll();
        EXPECT_EQ(response.compare(0, strlen(c.status), c.status), 0) << response;
        EXPECT_NE(Body(response).find(c.bodyPart), std::string::npos) << response;
    }
    Connection document(server_->Port());
    document.Get("/fleet.json");
    nlohmann::json json = nlohmann::json::parse(Body(document.ReadAll()));
    std::string problem;
    EXPECT_TRUE(watchtest::ConformsTo(Schema(), "fleetDocument", json, &problem)) << problem;
    EXPECT_EQ(json["devices"].size(), 3u);
}

// As the live view, the fleet page answers only requests meant for it: a foreign name that
// resolves here (DNS rebinding) gets 421 and another page's request 403, before any row goes
// out or a device's view is opened; the page's own requests are served.
TEST_F(FleetServerTest, RefusesRequestsForAnotherServerOrFromAnotherPage) {
    Start(3);
    const std::string port = std::to_string(server_->Port());
    const std::string own = "http://127.0.0.1:" + port;
    struct Case {
        const char* path;
        std::string host;
        std::string origin;  // "" for none
        const char* status;
    } cases[] = {
        {"/", "rebound.example:" + port, "", "HTTP/1.1 421"},
        {"/fleet.json", "rebound.example:" + port, "", "HTTP/1.1 421"},
        {"/events", "rebound.example:" + port, "", "HTTP/1.1 421"},
        {"/device/2/", "rebound.example:" + port, "", "HTTP/1.1 421"},
        {"/fleet.json", "127.0.0.1:" + port, "http://rebound.example:" + port, "HTTP/1.1 403"},
        {"/events", "127.0.0.1:" + port, "http://rebound.example:" + port, "HTTP/1.1 403"},
        {"/events", "localhost:" + port, "null", "HTTP/1.1 403"},
        {"/device/2/", "127.0.0.1:" + port, "http://rebound.example:" + port, "HTTP/1.1 403"},
        {"/", "localhost:" + port, "", "HTTP/1.1 200"},
        {"/fleet.json", "127.0.0.1:" + port, own, "HTTP/1.1 200"},
        {"/events", "localhost:" + port, own, "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " Host: " + c.host + " Origin: " + c.origin);
        Connection connection(server_->Port());
        std::string request =
            std::string("GET ") + c.path + " HTTP/1.1\r\nHost: " + c.host + "\r\n";
        if (!c.origin.empty()) request += "Origin: " + c.origin + "\r\n";
        connection.Send(request + "\r\n");
        const std::string head = connection.ReadHead();
        if (head.compare(0, strlen(c.status), c.status) != 0) {
            ADD_FAILURE() << head;
            continue;
        }
        const bool served = strcmp(c.status, "HTTP/1.1 200") == 0;
        if (served && strcmp(c.path, "/events") == 0) {
            std::string name;
            std::string data;
            ASSERT_TRUE(connection.ReadEvent(&name, &data));
            EXPECT_EQ(name, "fleet");
            continue;
        }
        const std::string body = connection.ReadAll();
        EXPECT_EQ(body.find("10.0.0.2") != std::string::npos,
                  served && strcmp(c.path, "/fleet.json") == 0)
            << body;
    }
    EXPECT_EQ(opened_.load(), 0u);
}

// The fleet page's connections are bound as the live view's: beyond the bound on clients a
// connection is answered 503, and one that sends no request is closed with 408, which gives
// its place back.
TEST_F(FleetServerTest, ConnectionsAreBoundAsTheLiveViewsAre) {
    FleetServeLimits limits;
    limits.connections.maxClients = 1;
    limits.connections.requestTimeout = std::chrono::milliseconds(200);
    Start(3, limits);
    {
        // Accepted first, it holds the only place: the next connection is refused at once.
        Connection silent(server_->Port());
        Connection other(server_->Port());
        const std::string refused = other.ReadAll();
        EXPECT_EQ(refused.compare(0, 12, "HTTP/1.1 503"), 0) << refused;
        const std::string closed = silent.ReadAll();
        EXPECT_EQ(closed.compare(0, 12, "HTTP/1.1 408"), 0) << closed;
    }
    // The server notices the close on its own time: ask until it serves again.
    std::string served;
    for (int attempt = 0; attempt < 1000 && served.compare(0, 12, "HTTP/1.1 200") != 0; ++attempt) {
        Connection again(server_->Port());
        again.Get("/");
        served = again.ReadAll();
        if (served.compare(0, 12, "HTTP/1.1 200") != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(served.compare(0, 12, "HTTP/1.1 200"), 0) << served;
}

// True when the page is served within `attempts` tries.
bool ServedAgain(uint16_t port, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        Connection again(port);
        again.Get("/");
        if (again.ReadAll().compare(0, 12, "HTTP/1.1 200") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A client that asks for the document and never reads it is let go once a piece of the
// response has not gone within the response's stall time-out, long before a stream would be.
TEST_F(FleetServerTest, ADocumentThatIsNotReadGivesItsPlaceBack) {
    FleetServeLimits limits;
    limits.connections.maxClients = 1;
    limits.connections.responseStallTimeout = std::chrono::milliseconds(200);
    limits.connections.stallTimeout = std::chrono::hours(1);
    // Some 20 MB of document, far more than the socket buffers hold.
    Start(2000, limits, 10000);
    ASSERT_TRUE(ServedAgain(server_->Port(), 1000));
    Connection stuck(server_->Port(), 4096);
    stuck.Get("/fleet.json");
    // The only place is taken until the server lets the stuck client go.
    EXPECT_TRUE(ServedAgain(server_->Port(), 3000));
    EXPECT_LT(stuck.ReadAll().size(), 2000u * 10000u);
}

TEST_F(FleetServerTest, ManyChangesGoOutAsFewEventsWithTheLatestRowOfEachDevice) {
    constexpr size_t kDevices = 1000;
    Start(kDevices);
    const nlohmann::json schema = Schema();
    Connection stream(server_->Port());
    stream.Get("/events");
    std::string name;
    std::string data;
    ASSERT_TRUE(stream.ReadEvent(&name, &data));
    ASSERT_EQ(name, "fleet");
    nlohmann::json first = nlohmann::json::parse(data);
    std::string problem;
    EXPECT_TRUE(watchtest::ConformsTo(schema, "fleetEvent", first, &problem)) << problem;
    ASSERT_EQ(first["devices"].size(), kDevices);

    // Device 7 changes a thousand times, every device once.
    for (size_t i = 1; i <= kDevices; ++i) server_->DeviceChanged(Row(7, FleetState::kLoading, i));
    for (size_t i = 0; i < kDevices; ++i) {
        server_->DeviceChanged(
            Row(i, i == 7 ? FleetState::kDown : FleetState::kComplete, i == 7 ? kDevices + 1 : 5));
    }
    std::map<size_t, nlohmann::json> latest;
    size_t events = 0;
    while (latest.size() < kDevices || latest[7]["state"] != "down") {
        ASSERT_TRUE(stream.ReadEvent(&name, &data));
        ASSERT_EQ(name, "devices");
        nlohmann::json batch = nlohmann::json::parse(data);
        ASSERT_TRUE(watchtest::ConformsTo(schema, "devicesEvent", batch, &problem)) << problem;
        ++events;
        for (const nlohmann::json& item : batch["devices"]) {
            latest[item["id"].get<size_t>()] = item["device"];
        }
    }
    // Far fewer events than changes: rows gathered, many in one event.
    EXPECT_LT(events, 50u);
    EXPECT_EQ(latest[7]["recordings"], kDevices + 1);
    EXPECT_EQ(latest[999]["state"], "complete");
}

TEST_F(FleetServerTest, RowsMayComeFromSeveralThreadsAtOnce) {
    constexpr size_t kDevices = 400;
    constexpr size_t kThreads = 4;
    Start(kDevices);
    Connection stream(server_->Port());
    stream.Get("/events");
    std::string name;
    std::string data;
    ASSERT_TRUE(stream.ReadEvent(&name, &data));
    ASSERT_EQ(name, "fleet");
    // Each thread changes its own devices, each several times; the last change is complete.
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int round = 0; round < 3; ++round) {
                for (size_t i = t; i < kDevices; i += kThreads) {
                    server_->DeviceChanged(
                        Row(i, round == 2 ? FleetState::kComplete : FleetState::kLoading, round));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::map<size_t, std::string> states;
    size_t complete = 0;
    while (complete < kDevices) {
        ASSERT_TRUE(stream.ReadEvent(&name, &data));
        const nlohmann::json batch = nlohmann::json::parse(data);
        for (const nlohmann::json& item : batch["devices"]) {
            std::string& state = states[item["id"].get<size_t>()];
            if (state == "complete") ADD_FAILURE() << "a row came after the latest";
            state = item["device"]["state"].get<std::string>();
            if (state == "complete") ++complete;
        }
    }
    EXPECT_EQ(states.size(), kDevices);
}

}  // namespace
}  // namespace mdbwatch
