// The live view on a whole watch: the library's callbacks through the server to a client, with
// the simulated device of the demo over loopback TCP.
#include "mdb-watch/serve_live.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mdb-watch/embedded_device.h"
#include "watch/json_schema_check.h"

namespace mdbwatch {
namespace {

using asio::ip::tcp;
using nlohmann::json;

std::string Get(uint16_t port, const std::string& path) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(port) + "\r\n\r\n"));
    std::string text;
    char buffer[65536];
    asio::error_code error;
    while (!error) {
        size_t length = socket.read_some(asio::buffer(buffer), error);
        text.append(buffer, length);
    }
    return text;
}

// The events of a new stream, by name, until `tracks` track events came (or it closed).
std::map<std::string, std::vector<json>> StreamEvents(uint16_t port, size_t tracks) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(port) + "\r\n\r\n"));
    std::map<std::string, std::vector<json>> events;
    std::string received;
    char buffer[65536];
    bool headRead = false;
    while (events["track"].size() < tracks) {
        const size_t head = received.find("\r\n\r\n");
        if (!headRead && head != std::string::npos) {
            received.erase(0, head + 4);
            headRead = true;
        }
        size_t end = headRead ? received.find("\n\n") : std::string::npos;
        if (end == std::string::npos) {
            asio::error_code error;
            size_t length = socket.read_some(asio::buffer(buffer), error);
            if (error) break;
            received.append(buffer, length);
            continue;
        }
        std::string event = received.substr(0, end);
        received.erase(0, end + 2);
        const std::string kName = "event: ", kData = "\ndata: ";
        size_t data = event.find(kData);
        if (event.compare(0, kName.size(), kName) != 0 || data == std::string::npos) continue;
        events[event.substr(kName.size(), data - kName.size())].push_back(
            json::parse(event.substr(data + kData.size()), nullptr, false));
    }
    return events;
}

// Returns null when the head never ended, and a discarded value when the body is not JSON, because
// parsing is told not to throw. The caller's is_object() check turns both away.
json Body(const std::string& response) {
    size_t end = response.find("\r\n\r\n");
    if (end == std::string::npos) return json();
    return json::parse(response.substr(end + 4), nullptr, false);
}

uint16_t PortOf(const std::string& url) {
    return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

TEST(ServeLiveTest, TheDocumentFollowsTheCacheAndKeepsTheSchema) {
    EmbeddedDevice device;
    std::string error;
    ASSERT_TRUE(device.Start("trackList", &error)) << error;
    WatchReport header;
    header.address = device.Address();
    header.demo = "trackList";
    header.hwVersion = device.HwVersion();
    header.kind = DeviceKind::kTrackList;

    LiveView live(header);
    ServeAddress at;
    ASSERT_TRUE(live.Start(at, &error)) << error;
    EXPECT_EQ(live.Url().compare(0, 17, "http://127.0.0.1:"), 0) << live.Url();
    live.Watch(device.Address());
    uint16_t port = PortOf(live.Url());

    // Until the library has loaded every track of the device; a generous bound.
    json document;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        document = Body(Get(port, "/snapshot.json"));
        if (document.is_object() && document["outcome"] == "complete" &&
            document["tracks"].size() == 4) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(document["outcome"], "complete") << document.dump().substr(0, 400);
    ASSERT_EQ(document["tracks"].size(), 4u);
    EXPECT_EQ(document["deviceStatus"], "ready");
    EXPECT_EQ(document["demo"], "trackList");
    for (const json& track : document["tracks"]) {
        EXPECT_EQ(track["status"], "complete");
        EXPECT_EQ(track["recordings"].size(), track["recordingCount"].get<size_t>());
    }

    std::ifstream file(WATCH_JSON_SCHEMA);
    std::stringstream text;
    text << file.rdbuf();
    json schema = json::parse(text.str());
    std::string problem;
    EXPECT_TRUE(watchtest::ConformsTo(schema, "document", document, &problem)) << problem;

    // The stream's payloads are what docs/mdb-watch-json.md says: the device as the document
    // has it without the cache and the outcome, a status line, the tracks whole.
    std::map<std::string, std::vector<json>> events = StreamEvents(port, 4);
    ASSERT_EQ(events["device"].size(), 1u);
    json named = events["device"][0];
    for (const char* field : {"tracks", "outcome", "reason", "elapsedSeconds"}) {
        EXPECT_FALSE(named.contains(field)) << field;
    }
    named["tracks"] = json::array();
    named["outcome"] = "complete";
    named["reason"] = "";
    named["elapsedSeconds"] = 0;
    EXPECT_TRUE(watchtest::ConformsTo(schema, "document", named, &problem)) << problem;
    ASSERT_FALSE(events["status"].empty());
    EXPECT_TRUE(watchtest::ConformsTo(schema, "statusLine", events["status"].back(), &problem))
        << problem;
    ASSERT_EQ(events["track"].size(), 4u);
    for (const json& track : events["track"]) {
        EXPECT_TRUE(watchtest::ConformsTo(schema, "track", track, &problem)) << problem;
    }

    // The page is served whole, and names what it reads of the stream.
    std::string page = Get(port, "/");
    EXPECT_EQ(page.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    for (const char* part :
         {"<!DOCTYPE html>", "new EventSource(\"/events\")", "data-track", "</html>"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    // Self-contained: nothing is loaded from elsewhere.
    for (const char* outside : {"src=\"http", "href=\"http", "<link ", "@import", "//cdn"}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
}

}  // namespace
}  // namespace mdbwatch
