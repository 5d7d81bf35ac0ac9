// The live view on a whole watch: the library's callbacks through the server to a client, with
// the simulated device of the demo over loopback TCP.
#include "mdb-watch/serve_live.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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
