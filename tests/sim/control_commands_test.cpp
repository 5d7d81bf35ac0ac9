// The control commands of a running simulator: their answers, what they refuse, and that the
// change a command makes reaches a client exactly as the same change of a script does.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/control_commands.h"
#include "sim/scenario_loader.h"
#include "sim/sim_device.h"
#include "tests/sim/sim_test_support.h"

namespace velto {
namespace sim {
namespace {

using testing::FakeSession;

// A device of each kind with two clips (ids 1 and 2 where the kind has them) on one track.
std::string ScenarioJson(const std::string& kind, const std::string& script = "") {
    const bool recorder = kind == "recorder";
    const std::string track = recorder ? "17" : "1";
    std::string json = "{\"kind\": \"" + kind + "\", \"tracks\": [{\"number\": " + track +
                       ", \"name\": \"Gate\", \"clips\": [";
    json += recorder ? "{\"id\": \"none\", \"begin\": \"2024-03-05T12:00:00\", \"duration\": 600},"
                       "{\"id\": \"none\", \"begin\": \"2024-03-05T13:00:00\", \"duration\": 600}"
                     : "{\"id\": 1, \"begin\": \"2024-03-05T12:00:00\", \"duration\": 600},"
                       "{\"id\": 2, \"begin\": \"2024-03-05T13:00:00\", \"duration\": 600}";
    json += "]";
    if (recorder) {
        json +=
            ", \"events\": [{\"time\": \"2024-03-05T12:00:05\", \"code\": 448, \"id\": 1},"
            "{\"time\": \"2024-03-05T13:00:05\", \"code\": 451, \"id\": 2}]";
    }
    json += "}]";
    if (!script.empty()) json += ", \"scriptStart\": \"manual\", \"script\": [" + script + "]";
    return json + "}";
}

struct Served {
    std::shared_ptr<SimDevice> device;
    std::shared_ptr<FakeSession> session;
    std::vector<ControlledDevice> controlled;
};

Served Serve(const std::string& json, const std::string& address = "127.0.0.1:7701") {
    Served served;
    served.device = SimDevice::Create(ParseScenarioJson(json));
    served.session = std::make_shared<FakeSession>();
    served.device->onSessionOpened(served.session);
    served.controlled.push_back(ControlledDevice{address, served.device, nullptr});
    return served;
}

std::string TrackText(const SimDevice& device, uint32_t number) {
    SimTrack track;
    if (!device.FindTrack(number, &track)) return "no track";
    std::ostringstream text;
    for (const SimClip& c : track.clips) {
        text << "clip " << c.id << " " << c.begin << ".." << c.end << " " << c.flags << " "
             << c.utcOffset << " " << c.backup << "; ";
    }
    for (const SimEvent& e : track.events) {
        text << "event " << e.time << " " << e.code << " " << e.id << " " << e.text << "; ";
    }
    return text.str();
}

std::string MessagesText(const FakeSession& session) {
    std::ostringstream text;
    for (const testing::SentMessage& m : session.Messages()) {
        text << std::hex << m.opcode << " " << m.number << " " << testing::Text(m.payload) << "|";
    }
    return text.str();
}

TEST(ControlCommands, AnswerEachCommandWithOneLine) {
    struct Case {
        const char* kind;
        const char* command;
        const char* answer;
    };
    const Case cases[] = {
        {"partition", "add 1 2024-03-05T14:00:00 2024-03-05T14:05:00",
         "ok: 127.0.0.1:7701: track 1: clip 3 2024-03-05T14:00:00.000 - 2024-03-05T14:05:00.000 "
         "added, recording changed (0x091D0C30)"},
        {"partition", "add 1 2024-03-05T14:00:00 2024-03-05T14:05:00 id=2",
         "error: 127.0.0.1:7701: track 1 has a clip 2 (change changes it)"},
        {"partition", "add 1 2024-03-05T14:00:00.500 2024-03-05T14:05:00",
         "error: 127.0.0.1:7701: '2024-03-05T14:00:00.500': this device keeps whole seconds"},
        {"trackList", "add 1 2024-03-05T14:05:00 2024-03-05T14:00:00",
         "error: 127.0.0.1:7701: the clip ends before it begins"},
        {"trackList", "add 1 2024-03-05T14:00:00 2024-03-05T14:05:00 event=448@2024-03-05T14:00:00",
         "error: 127.0.0.1:7701: only recorders log events"},
        {"trackList", "change 1 2 2024-03-05T13:00:00 2024-03-05T13:30:00",
         "ok: 127.0.0.1:7701: track 1: clip 2 now 2024-03-05T13:00:00.000 - "
         "2024-03-05T13:30:00.000, recording changed (0x091D0C30)"},
        {"trackList", "change 1 2 2024-03-05T13:00:00 2024-03-05T13:05:00",
         "ok: 127.0.0.1:7701: track 1: clip 2 now 2024-03-05T13:00:00.000 - "
         "2024-03-05T13:05:00.000, track reload (0x091E0C30)"},
        {"partition", "remove 1 9", "error: 127.0.0.1:7701: track 1 has no clip 9"},
        {"partition", "remove 1 1",
         "ok: 127.0.0.1:7701: track 1: clip 1 2024-03-05T12:00:00.000 - 2024-03-05T12:10:00.000 "
         "removed, track reload (0x091E0C30)"},
        {"partition", "reload 1", "ok: 127.0.0.1:7701: track 1 reloaded (0x091E0C30)"},
        {"partition", "event 1 2024-03-05T12:01:00 448",
         "error: 127.0.0.1:7701: only recorders log events"},
        {"recorder", "add 17 2024-03-05T14:00:00 2024-03-05T14:05:00 event=448@2024-03-05T14:00:01",
         "ok: 127.0.0.1:7701: track 17: clip 2024-03-05T14:00:00.000 - 2024-03-05T14:05:00.000 "
         "added with 1 event, change notice (0xE0070C30)"},
        {"recorder", "add 17 2024-03-05T14:00:00 2024-03-05T14:05:00 event=448",
         "error: 127.0.0.1:7701: 'event=448': expected event=CODE@TIME"},
        {"recorder", "event 17 2024-03-05T12:01:00.250 2342 door opened",
         "ok: 127.0.0.1:7701: track 17: event 2342 at 2024-03-05T12:01:00.250 logged, change "
         "notice (0xE0070C30)"},
        {"recorder", "change 17 2024-03-05T12:00:00 2024-03-05T12:00:00 2024-03-05T12:04:00",
         "ok: 127.0.0.1:7701: track 17: clip 2024-03-05T12:00:00.000 - 2024-03-05T12:10:00.000 "
         "now 2024-03-05T12:00:00.000 - 2024-03-05T12:04:00.000, restart message (0x00100020)"},
        {"recorder", "remove 17 2024-03-05T12:30:00",
         "error: 127.0.0.1:7701: track 17 has no clip that begins at 2024-03-05T12:30:00.000"},
        {"recorder", "reload 17",
         "error: 127.0.0.1:7701: a recorder has no reload message (restart announces a rewrite)"},
        {"recorder", "restart", "ok: 127.0.0.1:7701: restart message (0x00100020) sent"},
        {"recorder", "restart now", "error: 127.0.0.1:7701: 'restart' takes nothing more"},
        {"recorder", "@7701 drop", "ok: 127.0.0.1:7701: every session dropped"},
        {"recorder", "@127.0.0.1:7701 add 99 2024-03-05T14:00:00 2024-03-05T14:05:00",
         "error: 127.0.0.1:7701: the device has no track 99"},
        {"recorder", "@7702 restart", "error: no device @7702"},
        {"recorder", "add x 2024-03-05T14:00:00 2024-03-05T14:05:00",
         "error: 127.0.0.1:7701: 'x' is not a track number"},
        {"recorder", "add 17 yesterday 2024-03-05T14:05:00",
         "error: 127.0.0.1:7701: 'yesterday' is not a time (YYYY-MM-DDTHH:MM:SS[.mmm])"},
        {"recorder", "change 17 2024-03-05T12:00:00",
         "error: 127.0.0.1:7701: usage: change TRACK CLIP BEGIN END"},
        {"recorder", "frobnicate 17",
         "error: 127.0.0.1:7701: unknown command 'frobnicate' (help lists the commands)"},
        {"recorder", "down", "error: 127.0.0.1:7701 cannot be taken down here"},
        {"recorder", "@", "error: no device @"},
        {"recorder", "@7701", "error: a command after @7701"},
        {"recorder", "add 17 2024-03-05T14:00:00 2024-03-05T14:05:00 event=@",
         "error: 127.0.0.1:7701: '' is not an event code"},
        {"recorder", "add 99999999999999999999 2024-03-05T14:00:00 2024-03-05T14:05:00",
         "error: 127.0.0.1:7701: '99999999999999999999' is not a track number"},
        {"recorder", "   ", ""},
        {"recorder", "# a comment", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.command);
        Served served = Serve(ScenarioJson(c.kind));
        const uint32_t track = std::string(c.kind) == "recorder" ? 17 : 1;
        const std::string before = TrackText(*served.device, track);
        const std::string answer = RunControlCommand(c.command, served.controlled);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(answer.find('\n'), std::string::npos);
        if (answer.compare(0, 3, "ok:") != 0) {
            // Refused: nothing changed, nothing sent.
            EXPECT_EQ(TrackText(*served.device, track), before);
            EXPECT_EQ(MessagesText(*served.session), "");
            EXPECT_TRUE(served.session->isOpen());
        }
    }
}

// The same change made by a command and by a script: the client sees the same messages and the
// device ends with the same content.
TEST(ControlCommands, ACommandReachesClientsAsTheScriptedChangeWould) {
    struct Case {
        const char* kind;
        const char* command;
        const char* scripted;
    };
    const Case cases[] = {
        {"partition", "add 1 2024-03-05T14:00:00 2024-03-05T14:05:00",
         R"({"at": 0, "change": "recordingChanged", "track": 1,
             "clip": {"id": 3, "begin": "2024-03-05T14:00:00", "end": "2024-03-05T14:05:00"}})"},
        {"partition", "change 1 2 2024-03-05T13:00:00 2024-03-05T13:20:00",
         R"({"at": 0, "change": "recordingChanged", "track": 1,
             "clip": {"id": 2, "begin": "2024-03-05T13:00:00", "end": "2024-03-05T13:20:00"}})"},
        {"trackList", "change 1 2 2024-03-05T13:00:00 2024-03-05T13:05:00",
         R"({"at": 0, "change": "trackReloaded", "track": 1, "clips": [
             {"id": 1, "begin": "2024-03-05T12:00:00", "end": "2024-03-05T12:10:00"},
             {"id": 2, "begin": "2024-03-05T13:00:00", "end": "2024-03-05T13:05:00"}]})"},
        {"trackList", "remove 1 1",
         R"({"at": 0, "change": "trackReloaded", "track": 1, "clips": [
             {"id": 2, "begin": "2024-03-05T13:00:00", "end": "2024-03-05T13:10:00"}]})"},
        {"trackList", "reload 1",
         R"({"at": 0, "change": "trackReloaded", "track": 1, "addClips": []})"},
        {"recorder", "add 17 2024-03-05T14:00:00 2024-03-05T14:05:00 event=448@2024-03-05T14:00:01",
         R"({"at": 0, "change": "recorderChanged", "track": 17,
             "clips": [{"id": "none", "begin": "2024-03-05T14:00:00", "end": "2024-03-05T14:05:00"}],
             "events": [{"time": "2024-03-05T14:00:01", "code": 448, "id": 3}]})"},
        {"recorder", "event 17 2024-03-05T12:01:00 2342 door opened",
         R"({"at": 0, "change": "recorderChanged", "track": 17,
             "events": [{"time": "2024-03-05T12:01:00", "code": 2342, "id": 3,
                         "text": "door opened"}]})"},
        {"recorder", "change 17 2024-03-05T13:00:00 2024-03-05T13:00:00 2024-03-05T13:30:00",
         R"({"at": 0, "change": "recorderChanged", "track": 17, "replace": true,
             "begin": "2024-03-05T13:00:00", "end": "2024-03-05T13:30:00",
             "clips": [{"id": "none", "begin": "2024-03-05T13:00:00", "end": "2024-03-05T13:30:00"}],
             "events": [{"time": "2024-03-05T13:00:05", "code": 451, "id": 2}]})"},
        {"recorder", "change 17 2024-03-05T12:00:00 2024-03-05T12:00:00 2024-03-05T12:04:00",
         R"({"at": 0, "change": "recorderChanged", "track": 17, "replace": true,
             "announce": "restart", "begin": "2024-03-05T12:00:00", "end": "2024-03-05T12:10:00",
             "clips": [{"id": "none", "begin": "2024-03-05T12:00:00", "end": "2024-03-05T12:04:00"}],
             "events": [{"time": "2024-03-05T12:00:05", "code": 448, "id": 1}]})"},
        {"recorder", "remove 17 2024-03-05T12:00:00",
         R"({"at": 0, "change": "recorderChanged", "track": 17, "replace": true,
             "announce": "restart", "begin": "2024-03-05T12:00:00", "end": "2024-03-05T12:10:00",
             "clips": []})"},
        {"recorder", "restart", R"({"at": 0, "change": "restart"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.command);
        const uint32_t track = std::string(c.kind) == "recorder" ? 17 : 1;
        Served scripted = Serve(ScenarioJson(c.kind, c.scripted));
        scripted.device->StartScript();
        ASSERT_TRUE(scripted.device->WaitFor(
            [](const SimCounters& counters) { return counters.scriptChangesApplied == 1; },
            std::chrono::seconds(30)));
        Served commanded = Serve(ScenarioJson(c.kind));
        const std::string before = TrackText(*commanded.device, track);
        EXPECT_EQ(RunControlCommand(c.command, commanded.controlled).compare(0, 3, "ok:"), 0);
        EXPECT_NE(MessagesText(*commanded.session), "");
        EXPECT_EQ(MessagesText(*commanded.session), MessagesText(*scripted.session));
        EXPECT_EQ(TrackText(*commanded.device, track), TrackText(*scripted.device, track));
        if (std::string(c.command) != "restart" && std::string(c.command) != "reload 1") {
            EXPECT_NE(TrackText(*commanded.device, track), before);
        }
    }
}

TEST(ControlCommands, AFleetCommandNamesItsDevice) {
    Served first = Serve(ScenarioJson("recorder"), "127.0.0.1:7701");
    Served second = Serve(ScenarioJson("recorder"), "127.0.0.1:7702");
    std::vector<ControlledDevice> fleet = {first.controlled[0], second.controlled[0]};
    EXPECT_EQ(RunControlCommand("restart", fleet),
              "error: name the device first: @PORT (2 devices)");
    EXPECT_EQ(RunControlCommand("@7702 drop", fleet), "ok: 127.0.0.1:7702: every session dropped");
    EXPECT_TRUE(first.session->isOpen());
    EXPECT_FALSE(second.session->isOpen());
    EXPECT_EQ(RunControlCommand("help", fleet).compare(0, 13, "ok: commands:"), 0);
}

TEST(ControlCommands, DownAndUpGoThroughTheDevicesServingHook) {
    Served served = Serve(ScenarioJson("partition"));
    std::vector<std::string> asked;
    served.controlled[0].setServing = [&](bool serve) {
        asked.push_back(serve ? "up" : "down");
        return std::string(serve ? "port taken" : "");
    };
    EXPECT_EQ(RunControlCommand("down", served.controlled),
              "ok: 127.0.0.1:7701: down (its port refuses)");
    EXPECT_EQ(RunControlCommand("up", served.controlled), "error: 127.0.0.1:7701: port taken");
    EXPECT_EQ(RunControlCommand("up again", served.controlled), "error: 'up' takes nothing more");
    EXPECT_EQ(asked, (std::vector<std::string>{"down", "up"}));
}

TEST(ControlCommands, ReadsLinesBoundedInLength) {
    const std::string tooLong(kMaxControlLine + 1, 'x');
    std::istringstream in("restart\r\n" + tooLong + "\nhelp\n\nlast");
    struct Read {
        std::string line;
        bool tooLong;
    };
    const Read expected[] = {
        {"restart", false}, {"", true}, {"help", false}, {"", false}, {"last", false}};
    for (const Read& want : expected) {
        std::string line;
        bool longer = false;
        ASSERT_TRUE(ReadControlLine(in, &line, &longer));
        EXPECT_EQ(line, want.line);
        EXPECT_EQ(longer, want.tooLong);
    }
    std::string line;
    bool longer = false;
    EXPECT_FALSE(ReadControlLine(in, &line, &longer));
    std::istringstream exact(std::string(kMaxControlLine, 'y') + "\n");
    ASSERT_TRUE(ReadControlLine(exact, &line, &longer));
    EXPECT_FALSE(longer);
    EXPECT_EQ(line.size(), kMaxControlLine);
}

}  // namespace
}  // namespace sim
}  // namespace velto
