// mdb-watch watching a small fleet as a process: simulated devices of every kind served by
// velto-sim over loopback TCP, and one that is down (a loopback port nobody listens on).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "watch/child_process.h"
#include "watch/json_schema_check.h"

namespace {

using nlohmann::json;
using watchtest::ChildProcess;

constexpr std::chrono::seconds kStartBound(60);
constexpr std::chrono::seconds kRunBound(120);

// velto-sim serving `count` devices of a built-in scenario, each on a port of its own.
class Fleet {
public:
    bool Start(const std::string& scenario, int count) {
        std::string error;
        if (!process_.Start(VELTO_SIM_PROGRAM,
                            {"--builtin", scenario, "--devices", std::to_string(count), "--listen",
                             "127.0.0.1:0", "--quiet"},
                            {}, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        const std::string marker = "listening on ";
        bool listening = process_.WaitForOutput(
            [&](const std::string& out) {
                int lines = 0;
                for (size_t at = out.find(marker); at != std::string::npos;
                     at = out.find(marker, at + 1)) {
                    if (out.find('\n', at) != std::string::npos) ++lines;
                }
                return lines == count;
            },
            kStartBound);
        if (!listening) {
            ADD_FAILURE() << "velto-sim did not listen: " << process_.Output() << process_.Errors();
            return false;
        }
        std::string out = process_.Output();
        for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) {
            at += marker.size();
            addresses_.push_back(out.substr(at, out.find_first_of("\r\n", at) - at));
        }
        return true;
    }

    const std::vector<std::string>& Addresses() const { return addresses_; }
    void Stop() { process_.Kill(); }

private:
    ChildProcess process_;
    std::vector<std::string> addresses_;
};

struct WatchRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

WatchRun Watch(const std::vector<std::string>& args) {
    WatchRun run;
    ChildProcess watch;
    std::string error;
    if (!watch.Start(MDB_WATCH_PROGRAM, args, {}, &error)) {
        ADD_FAILURE() << error;
        return run;
    }
    if (!watch.Wait(kRunBound, &run.exitCode)) {
        watch.Kill();
        ADD_FAILURE() << "mdb-watch did not end: " << watch.Output() << watch.Errors();
    }
    run.out = watch.Output();
    run.err = watch.Errors();
    return run;
}

std::string WriteDeviceFile(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A port where a device was and nobody listens any more.
std::string DownAddress() {
    Fleet gone;
    if (!gone.Start("trackList", 1)) return "127.0.0.1:1";
    std::string address = gone.Addresses()[0];
    gone.Stop();
    return address;
}

json LoadSchema() {
    std::ifstream file(WATCH_FLEET_SCHEMA);
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str());
}

class FleetProcessTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(recorders_.Start("recorder", 1));
        ASSERT_TRUE(cameras_.Start("partition", 2));
        ASSERT_TRUE(trackLists_.Start("trackList", 1));
        down_ = DownAddress();
    }

    // Every kind: the recorder named, the cameras found by asking, the track-list device by
    // its word; then the device that is down.
    std::string DeviceFile() const {
        return "# the fleet\n" + recorders_.Addresses()[0] + " recorder\n" +
               cameras_.Addresses()[0] + "\n\n" + cameras_.Addresses()[1] +
               "   # found by asking\n" + trackLists_.Addresses()[0] + " 0xF000FC00\r\n" + down_ +
               " partition\n";
    }

    Fleet recorders_;
    Fleet cameras_;
    Fleet trackLists_;
    std::string down_;
};

TEST_F(FleetProcessTest, TheJsonListsEveryDeviceTheOneDownFirstAndKeepsTheSchema) {
    const std::string file = WriteDeviceFile("fleet_all.txt", DeviceFile());
    WatchRun run = Watch({"--devices", file, "--json", "--gaps", "--timeout", "60"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    json document;
    ASSERT_NO_THROW(document = json::parse(run.out)) << run.out << run.err;
    std::string problem;
    EXPECT_TRUE(watchtest::ConformsTo(LoadSchema(), "", document, &problem)) << problem;
    EXPECT_EQ(document["outcome"], "unreached");
    const json& devices = document["devices"];
    ASSERT_EQ(devices.size(), 5u) << run.out;
    EXPECT_EQ(devices[0]["address"], down_);
    EXPECT_EQ(devices[0]["state"], "down");
    EXPECT_FALSE(devices[0]["reached"].get<bool>());
    EXPECT_NE(devices[0]["reason"].get<std::string>().find("refused the connection"),
              std::string::npos);
    std::vector<std::string> kinds;
    for (size_t i = 1; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i]["address"].get<std::string>());
        // The built-in track-list device has four tracks, the others three.
        const size_t tracks = devices[i]["kind"] == "tracklist" ? 4 : 3;
        EXPECT_EQ(devices[i]["state"], "complete");
        EXPECT_EQ(devices[i]["tracks"], tracks);
        EXPECT_GT(devices[i]["recordings"].get<int>(), 0);
        EXPECT_TRUE(devices[i]["lastRecordingEnd"].is_string());
        EXPECT_EQ(devices[i]["trackGaps"].size(), tracks);
        kinds.push_back(devices[i]["kind"]);
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"partition", "partition", "recorder", "tracklist"}));
    EXPECT_NE(run.err.find("5 devices: 4 complete, 1 down"), std::string::npos) << run.err;
}

TEST_F(FleetProcessTest, TheTableAndTheCsvShowTheSame) {
    const std::string file = WriteDeviceFile("fleet_forms.txt", DeviceFile());
    WatchRun table = Watch({"--devices", file, "--timeout", "60"});
    EXPECT_EQ(table.exitCode, 3) << table.err;
    std::istringstream lines(table.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 6u) << table.out;
    EXPECT_EQ(rows[0].find("Address"), 0u);
    EXPECT_EQ(rows[1].find(down_), 0u) << table.out;
    EXPECT_NE(rows[1].find("down"), std::string::npos);
    EXPECT_NE(rows[1].find("refused the connection"), std::string::npos);
    for (size_t i = 2; i < rows.size(); ++i) EXPECT_NE(rows[i].find("complete"), std::string::npos);
    // Diagnostics stay on standard error.
    EXPECT_EQ(table.out.find("watching"), std::string::npos);

    WatchRun csv = Watch({"--devices", file, "--csv", "--timeout", "60"});
    EXPECT_EQ(csv.exitCode, 3) << csv.err;
    EXPECT_EQ(csv.out.find("record,address,kind,state,"), 0u) << csv.out;
    EXPECT_NE(csv.out.find("\r\ndevice," + down_ + ",partition,down,"), std::string::npos)
        << csv.out;
    size_t deviceRows = 0;
    for (size_t at = csv.out.find("\r\ndevice,"); at != std::string::npos;
         at = csv.out.find("\r\ndevice,", at + 1)) {
        ++deviceRows;
    }
    EXPECT_EQ(deviceRows, 5u);
}

TEST_F(FleetProcessTest, TheExitCodeSaysWhetherEveryDeviceWasReachedAndComplete) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
        const char* said;
    };
    const std::string recorder = recorders_.Addresses()[0];
    const std::string camera = cameras_.Addresses()[0];
    const Case cases[] = {
        // The kinds found by asking.
        {"every device complete", {recorder, camera}, 0, "2 complete"},
        // The camera named a recorder answers that it is not one: reached, not complete, and
        // the device's error is the fleet's exit code.
        {"one refused its kind", {camera, recorder, "--kind", "recorder"}, 5, "1 error"},
        {"one down", {camera, down_}, 3, "1 down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--timeout", "60"});
        WatchRun run = Watch(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    WatchRun bad =
        Watch({"--devices", WriteDeviceFile("fleet_bad.txt", camera + "\n" + camera + " x\n")});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("fleet_bad.txt: line 2: the kind is"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
}

}  // namespace
