// A simulated device behind its endpoint: replies, counters, faults, messages, scripts and
// credentials, seen through sessions that record what the device sends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim/opcodes.h"
#include "sim/scenario_loader.h"
#include "sim/sim_device.h"
#include "tests/sim/sim_scenarios.h"
#include "tests/sim/sim_test_support.h"

namespace velto {
namespace sim {
namespace {

using testing::At;
using testing::Clip;
using testing::FakeSession;
using testing::Hex;
using testing::Str;

// Feeds a simulated device through the same callbacks a server would use and checks both what
// reaches a recording session and what the device's own counters say. A test builds a scenario in
// code, opens the device on it, sends requests and then compares the recorded traffic with the
// expected bytes. Faults enter either through the scenario, before the device is created, or
// through calls on the running device. Where an outcome may lag behind the call, the test waits on
// the session or on the counters with a bound instead of sleeping. Checks made without a wait
// demand that the effect is complete when the call returns.
constexpr std::chrono::seconds kBound(30);

// Only the opcode is required. Tests that match replies to requests pass their own id, since the
// default of 1 is the same for every call.
server::DeviceRequest Request(uint32_t opcode, uint16_t number = 0, Bytes payload = {},
                              uint32_t id = 1) {
    server::DeviceRequest request;
    request.requestId = id;
    request.opcode = opcode;
    request.number = number;
    request.payload = std::move(payload);
    return request;
}

class SimDeviceTest : public ::testing::Test {
protected:
    // Replaces both the device and the session, then announces the session, which counts as opened
    // from here on. Scenario changes such as fault rules must be made before this call, because
    // the device is created from the scenario passed in.
    void Open(const Scenario& scenario) {
        device_ = SimDevice::Create(scenario);
        session_ = std::make_shared<FakeSession>();
        device_->onSessionOpened(session_);
    }

    std::shared_ptr<SimDevice> device_;
    std::shared_ptr<FakeSession> session_;
};

TEST_F(SimDeviceTest, RepliesAndCountsPerOpcode) {
    Open(testing::TwoPartitions());
    // The four requests carry different ids and go out in order; the indexed checks below expect
    // the replies in that same order.
    device_->onRequest(session_, Request(kOpPartitionList, 0, {}, 7));
    device_->onRequest(session_, Request(kOpPartitionDetails, 1, {}, 8));
    device_->onRequest(session_, Request(kOpPartitionDetails, 2, {}, 9));
    device_->onRequest(session_, Request(kOpFileInfo, 1, {}, 10));
    ASSERT_TRUE(session_->WaitForReplies(4));
    const std::vector<server::DeviceReply> replies = session_->Replies();
    EXPECT_EQ(replies[0].requestId, 7u);
    EXPECT_EQ(replies[0].opcode, kOpPartitionList);
    // Two 16-bit numbers, low byte first: 01 00 is partition 1 and 02 00 is partition 2.
    EXPECT_EQ(replies[0].payload, Hex("01 00 02 00"));
    EXPECT_EQ(replies[2].number, 2);
    // Partition 2 has no clips and size 0, yet it still gets a details block of the full 128
    // bytes.
    EXPECT_EQ(replies[2].payload.size(), 128u);
    EXPECT_EQ(replies[3].payload.size(), 32u);

    const SimCounters counters = device_->Counters();
    // Counters are kept per opcode: one list, two details and one file info request make the total
    // of 4.
    EXPECT_EQ(counters.Received(kOpPartitionDetails), 2u);
    EXPECT_EQ(counters.Answered(kOpPartitionDetails), 2u);
    EXPECT_EQ(counters.Answered(kOpFileInfo), 1u);
    EXPECT_EQ(counters.TotalReceived(), 4u);
    EXPECT_EQ(counters.sessionsOpened, 1u);
}

TEST_F(SimDeviceTest, RefusedRequestsAreDeviceErrorsCountedByReason) {
    Open(testing::OneRecorder(0));
    // Each of the three requests fails for a different reason: an opcode the device does not know,
    // a known opcode with an unusable payload, and a well-formed query for recording 99, while the
    // scenario holds only 17 and 18.
    device_->onRequest(session_, Request(0x11111111));
    device_->onRequest(session_, Request(kOpRecorderQuery, 0, Str("select 1;")));
    device_->onRequest(session_, Request(kOpRecorderEvents, 0,
                                         Str("<value><struct><member><name>recordingId</name>"
                                             "<value><int>99</int></value></member><member>"
                                             "<name>time</name><value>2000-01-01T00:00:00.000"
                                             "</value></member></struct></value>")));
    ASSERT_TRUE(session_->WaitForReplies(3));
    for (const server::DeviceReply& reply : session_->Replies()) {
        EXPECT_EQ(reply.replyKind, kReplyKindDeviceError);
    }
    // The whole payload of a device error is one byte, the error code; the reply kind is the same
    // for all three reasons.
    EXPECT_EQ(session_->Replies()[0].payload, Bytes{kErrorUnknownOpcode});
    EXPECT_EQ(session_->Replies()[1].payload, Bytes{kErrorBadRequest});
    EXPECT_EQ(session_->Replies()[2].payload, Bytes{kErrorNotFound});

    const SimCounters counters = device_->Counters();
    EXPECT_EQ(counters.unknownOpcodes, 1u);
    EXPECT_EQ(counters.badRequests, 1u);
    EXPECT_EQ(counters.notFound, 1u);
    // A refusal is counted twice over, by reason in badRequests and by opcode here.
    EXPECT_EQ(counters.DeviceErrors(kOpRecorderQuery), 1u);
    const std::vector<RequestRecord> recent = device_->RecentRequests();
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[1].verdict, RequestVerdict::kBadRequest);
    // The record keeps the payload as sent, including the zero byte that Str appends.
    EXPECT_EQ(recent[1].payload, Str("select 1;"));
    EXPECT_NE(recent[1].reason.find("not the recording query"), std::string::npos);
}

struct FaultCase {
    // Printed when a check fails, to tell which of the parameterised cases it was.
    const char* what;
    FaultRule rule;
    uint8_t replyKind;  // of the one reply; 0xEE: none expected
    Bytes payload;      // of the reply, when one is expected
};

// Ties the rule to the partition list opcode, so that the details request sent after it in the
// test passes without a fault.
FaultRule Make(FaultAction action) {
    FaultRule rule;
    rule.action = action;
    rule.anyOpcode = false;
    rule.opcode = kOpPartitionList;
    return rule;
}

// Takes the rule by value and returns it, so that calls can be nested inside the case table, as in
// WithCode(Make(...), 0x21).
FaultRule WithCode(FaultRule rule, uint8_t code) {
    rule.errorCode = code;
    return rule;
}

FaultRule WithKeep(FaultRule rule, int64_t keep) {
    rule.keepBytes = keep;
    return rule;
}

// Adds only the parameter interface, because SimDeviceTest already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class SimDeviceFaults : public SimDeviceTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimDeviceFaults, ShapeTheReply) {
    const FaultCase& c = GetParam();
    Scenario scenario = testing::TwoPartitions();
    // Must come before Open, which creates the device from this scenario.
    scenario.faults.rules.push_back(c.rule);
    Open(scenario);
    device_->onRequest(session_, Request(kOpPartitionList));
    // A second request answered normally shows that the first was handled.
    device_->onRequest(session_, Request(kOpPartitionDetails, 1, {}, 2));
    // With 0xEE only the details reply can arrive, so waiting for two would run into the session's
    // time limit.
    const size_t expected = c.replyKind == 0xEE ? 1 : 2;
    ASSERT_TRUE(session_->WaitForReplies(expected)) << c.what;
    const std::vector<server::DeviceReply> replies = session_->Replies();
    // The wait is satisfied by at least this many replies; this check also rejects a surplus one
    // that has already been recorded.
    ASSERT_EQ(replies.size(), expected) << c.what;
    // Exactly one, although two requests were sent: the rule must have left the details request
    // alone.
    EXPECT_EQ(device_->Counters().Faults(FaultActionName(c.rule.action)), 1u) << c.what;
    if (c.replyKind == 0xEE) {
        EXPECT_EQ(replies[0].opcode, kOpPartitionDetails) << c.what;
        return;
    }
    // A delayed list reply may come in after the details reply, so it is found by opcode and not
    // by position.
    const server::DeviceReply* first =
        replies[0].opcode == kOpPartitionList ? &replies[0] : &replies[1];
    EXPECT_EQ(first->replyKind, c.replyKind) << c.what;
    EXPECT_EQ(first->payload, c.payload) << c.what;
}

// The unharmed list is 01 00 02 00. Keeping 3 bytes gives 01 00 02, and truncation without a keep
// value leaves half of the 4 bytes, 01 00. Retry later and device error share reply kind 6 and
// differ in the one payload byte; a client error has kind 255 and no payload.
INSTANTIATE_TEST_SUITE_P(
    All, SimDeviceFaults,
    ::testing::Values(
        FaultCase{"retry later", Make(FaultAction::kRetryLater), 6, Hex("C0")},
        FaultCase{"device error", WithCode(Make(FaultAction::kDeviceError), 0x21), 6, Hex("21")},
        FaultCase{"client error", Make(FaultAction::kClientError), 255, {}},
        FaultCase{"truncate", WithKeep(Make(FaultAction::kTruncate), 3), 0, Hex("01 00 02")},
        FaultCase{"truncate by half", Make(FaultAction::kTruncate), 0, Hex("01 00")},
        FaultCase{"delay", Make(FaultAction::kDelay), 0, Hex("01 00 02 00")},
        FaultCase{"no reply", Make(FaultAction::kNoReply), 0xEE, {}}));

// A change made while a reply is delayed: the delay fault keeps the send order (the reply is
// built when it goes out, so it holds the change whose message went before it); the reorder
// fault sends a reply built before the change after the change's message.
struct LateReplyCase {
    const char* what;
    FaultAction action;
    uint32_t delayMs;
    const char* order;       // what the session sees, once both are sent
    size_t clipsInTheReply;  // file information records of track 5
};

class SimDeviceLateReplies : public SimDeviceTest,
                             public ::testing::WithParamInterface<LateReplyCase> {};

TEST_P(SimDeviceLateReplies, AChangeMadeWhileTheReplyWaits) {
    const LateReplyCase& c = GetParam();
    Open(testing::TwoTracks());
    FaultRule rule;
    rule.action = c.action;
    rule.delayMs = c.delayMs;
    rule.times = 1;
    device_->AddFaultRule(rule);
    device_->onRequest(session_, Request(kOpFileInfo, 5));
    ASSERT_TRUE(device_->ChangeClip(5, Clip(2, At(2024, 3, 5, 12), At(2024, 3, 5, 13))));
    ASSERT_TRUE(session_->WaitForReplies(1)) << c.what;
    ASSERT_TRUE(session_->WaitForMessages(1)) << c.what;
    const std::string order = session_->Order();
    const size_t clips = session_->Replies()[0].payload.size() / kFileInfoRecordSize;
    if (c.action == FaultAction::kDelay) {
        // Whichever went first, the reply is that of the state it followed.
        EXPECT_EQ(clips, order == "mr" ? 2u : 1u) << c.what << ": " << order;
    } else {
        EXPECT_EQ(order, c.order) << c.what;
        EXPECT_EQ(clips, c.clipsInTheReply) << c.what;
    }
    EXPECT_EQ(device_->Counters().Faults(FaultActionName(c.action)), 1u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    All, SimDeviceLateReplies,
    ::testing::Values(LateReplyCase{"delay", FaultAction::kDelay, 300, "mr", 2},
                      // Held far longer than the test: the change releases it.
                      LateReplyCase{"reorder", FaultAction::kReorder, 3600000, "mr", 1}));

TEST_F(SimDeviceTest, AReorderedReplyGoesOutAtItsBoundWithoutAChange) {
    Open(testing::TwoTracks());
    FaultRule rule;
    rule.action = FaultAction::kReorder;
    rule.delayMs = 1;
    rule.times = 1;
    device_->AddFaultRule(rule);
    device_->onRequest(session_, Request(kOpFileInfo, 5));
    ASSERT_TRUE(session_->WaitForReplies(1));
    EXPECT_EQ(session_->Replies()[0].payload.size(), kFileInfoRecordSize);
    // Sent once: the next change finds nothing held.
    device_->Restart();
    ASSERT_TRUE(session_->WaitForMessages(1));
    EXPECT_EQ(session_->Order(), "rm");
}

// A transport's session holds its endpoint until it closes. A scripted drop that closes the
// last such session drops the last reference to the device on the device's own thread, in the
// middle of the change: the device must stay whole until the change is done.
TEST(SimDeviceLifetime, AScriptedDropThatReleasesTheLastReference) {
    class HoldingSession : public testing::FakeSession {
    public:
        std::shared_ptr<SimDevice> device;
        void close() override {
            FakeSession::close();
            device.reset();
        }
    };
    Scenario scenario = testing::TwoTracks();
    ScriptedChange drop;
    drop.at = 1;
    drop.kind = ChangeKind::kDropConnections;
    ScriptedChange later = drop;
    later.at = 2;
    later.kind = ChangeKind::kRestart;
    scenario.script = {drop, later};
    auto session = std::make_shared<HoldingSession>();
    std::weak_ptr<SimDevice> weak;
    {
        std::shared_ptr<SimDevice> device = SimDevice::Create(scenario);
        weak = device;
        session->device = device;
        device->onSessionOpened(session);  // starts the script
    }
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!weak.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(session->isOpen());
}

TEST_F(SimDeviceTest, ClientErrorCarriesItsCode) {
    Scenario scenario = testing::TwoTracks();
    // No opcode is set here, and the rule is still expected to hit the track list request, so the
    // defaults must not narrow it to another one.
    FaultRule rule;
    rule.action = FaultAction::kClientError;
    rule.clientError = kClientErrorInvalidAddress;
    scenario.faults.rules.push_back(rule);
    Open(scenario);
    device_->onRequest(session_, Request(kOpTrackList));
    ASSERT_TRUE(session_->WaitForReplies(1));
    EXPECT_EQ(session_->Replies()[0].replyKind, kReplyKindClientError);
    // The code travels in the reply's own clientError field, unlike a device error, whose code is
    // the payload.
    EXPECT_EQ(session_->Replies()[0].clientError, kClientErrorInvalidAddress);
    EXPECT_EQ(device_->Counters().clientErrors.at(kOpTrackList), 1u);
}

TEST_F(SimDeviceTest, DropGarbageAndCorrupt) {
    Open(testing::TwoTracks());
    FaultRule drop;
    drop.action = FaultAction::kDropConnection;
    // One use and the rule is spent, which leaves the next request free for the rule added after
    // it.
    drop.times = 1;
    device_->AddFaultRule(drop);
    device_->onRequest(session_, Request(kOpTrackList));
    // Checked without waiting, so the drop has to be finished when onRequest returns.
    EXPECT_FALSE(session_->isOpen());
    EXPECT_TRUE(session_->Replies().empty());

    FaultRule garbage;
    garbage.action = FaultAction::kGarbage;
    garbage.garbageBytes = 24;
    garbage.times = 1;
    device_->AddFaultRule(garbage);
    // The first session was closed by the drop, so the remaining faults need a fresh one.
    auto second = std::make_shared<FakeSession>();
    device_->onSessionOpened(second);
    device_->onRequest(second, Request(kOpTrackList));
    // Garbage goes out as raw bytes in place of a reply: one write of the 24 bytes asked for, and
    // nothing in Replies().
    ASSERT_EQ(second->Raw().size(), 1u);
    EXPECT_EQ(second->Raw()[0].size(), 24u);
    EXPECT_TRUE(second->Replies().empty());

    FaultRule corrupt;
    corrupt.action = FaultAction::kCorrupt;
    // Flipping changes the content but not the length, hence the check below for equal size and
    // unequal bytes.
    corrupt.flips = 1;
    device_->AddFaultRule(corrupt);
    device_->onRequest(second, Request(kOpTrackList));
    ASSERT_TRUE(second->WaitForReplies(1));
    // The undamaged payload comes from a model of the same scenario, which has no fault rules, so
    // the comparison needs no bytes written by hand.
    const Bytes good = [] {
        DeviceModel model(testing::TwoTracks());
        return model.TrackListPayload();
    }();
    const Bytes bad = second->Replies()[0].payload;
    ASSERT_EQ(bad.size(), good.size());
    EXPECT_NE(bad, good);

    const SimCounters counters = device_->Counters();
    EXPECT_EQ(counters.sessionsDropped, 1u);
    EXPECT_EQ(counters.rawWrites, 1u);
    // The dropped and the garbage request are the two left unanswered. The corrupted one still
    // counts as answered, which accounts for all three received.
    EXPECT_EQ(counters.unanswered, 2u);
    EXPECT_EQ(counters.Received(kOpTrackList), 3u);
    EXPECT_EQ(counters.Answered(kOpTrackList), 1u);
}

TEST_F(SimDeviceTest, ChangesReachEveryOpenSession) {
    Open(testing::TwoTracks());
    auto second = std::make_shared<FakeSession>();
    auto gone = std::make_shared<FakeSession>();
    device_->onSessionOpened(second);
    device_->onSessionOpened(gone);
    // Closed only as far as the device knows: the FakeSession itself stays open, which the last
    // check of this test relies on.
    device_->onSessionClosed(gone);

    // Clip id 1 already exists on track 5, so this replaces it and moves its end from 11:00 to
    // 12:00; the FindTrack check below reads the new end.
    ASSERT_TRUE(device_->ChangeClip(5, Clip(1, At(2024, 3, 5, 10), At(2024, 3, 5, 12), -900)));
    ASSERT_TRUE(device_->ReloadTrack(6, {Clip(1, At(2024, 3, 6), At(2024, 3, 6, 1))}, true));
    device_->Restart();
    // There is no track 99, so the change is refused and must send nothing; a fourth message would
    // break the count of 3 below.
    EXPECT_FALSE(device_->ChangeClip(99, Clip(1, 0, 1000)));

    for (const auto& session : {session_, second}) {
        const std::vector<testing::SentMessage> messages = session->Messages();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0].opcode, kMsgRecordingChanged);
        EXPECT_EQ(messages[0].number, 5);
        EXPECT_EQ(messages[0].payload.size(), 16u);
        EXPECT_EQ(messages[1].opcode, kMsgTrackReload);
        EXPECT_EQ(messages[1].number, 6);
        EXPECT_EQ(messages[2].opcode, kMsgRestart);
    }
    EXPECT_TRUE(gone->Messages().empty());
    // One change sent to two open sessions counts as two messages.
    EXPECT_EQ(device_->Counters().Messages(kMsgRecordingChanged), 2u);

    SimTrack track;
    ASSERT_TRUE(device_->FindTrack(5, &track));
    EXPECT_EQ(track.clips.at(0).end, At(2024, 3, 5, 12));
    ASSERT_TRUE(device_->FindTrack(6, &track));
    EXPECT_EQ(track.clips.size(), 1u);

    device_->DropConnections();
    EXPECT_FALSE(session_->isOpen());
    EXPECT_FALSE(second->isOpen());
    // Still open because the device had already let go of this session and no longer closes it.
    EXPECT_TRUE(gone->isOpen());
}

Scenario ScriptedTracks(ScriptStart start) {
    Scenario scenario = testing::TwoTracks();
    scenario.scriptStart = start;
    ScriptedChange first;
    first.at = 0;
    first.kind = ChangeKind::kTrackReloaded;
    first.track = 5;
    ScriptedChange second;
    second.at = 20;
    second.kind = ChangeKind::kRestart;
    // Stored out of order on purpose of the check: the change at 20 precedes the one at 0, and the
    // tests still expect the reload first, so the order must come from the times and not from the
    // list.
    scenario.script = {second, first};
    return scenario;
}

TEST_F(SimDeviceTest, ScriptStartsWithTheFirstSession) {
    // Opening the session is the only trigger; nothing here calls StartScript.
    Open(ScriptedTracks(ScriptStart::kFirstSession));
    EXPECT_TRUE(device_->ScriptStarted());
    ASSERT_TRUE(session_->WaitForMessages(2));
    const std::vector<testing::SentMessage> messages = session_->Messages();
    EXPECT_EQ(messages[0].opcode, kMsgTrackReload);
    EXPECT_EQ(messages[1].opcode, kMsgRestart);
    // Awaited separately, because having seen both messages does not prove that the counter has
    // been raised yet.
    EXPECT_TRUE(
        device_->WaitFor([](const SimCounters& c) { return c.scriptChangesApplied == 2; }, kBound));
}

TEST_F(SimDeviceTest, ManualScriptWaitsForStartScript) {
    Open(ScriptedTracks(ScriptStart::kManual));
    EXPECT_FALSE(device_->ScriptStarted());
    EXPECT_TRUE(session_->Messages().empty());
    device_->StartScript();
    // A second start must neither restart nor repeat the script; the count of 2 messages at the
    // end checks this.
    device_->StartScript();
    ASSERT_TRUE(session_->WaitForMessages(2));
    EXPECT_TRUE(
        device_->WaitFor([](const SimCounters& c) { return c.scriptChangesApplied == 2; }, kBound));
    EXPECT_EQ(session_->Messages().size(), 2u);
}

TEST_F(SimDeviceTest, CredentialsAndRefusedLogins) {
    Scenario open = testing::TwoTracks();
    // This scenario lists no credentials, and then any user name is accepted.
    auto anyone = SimDevice::Create(open);
    std::string secret = "unset";
    EXPECT_TRUE(anyone->lookupCredentials("whoever", &secret));
    EXPECT_EQ(secret, "");

    Scenario guarded = testing::TwoTracks();
    guarded.credentials = {Credential{"admin", "1234"}, Credential{"view", ""}};
    LoginRule rule;
    rule.refusal = LoginRefusal::kWrongSecret;
    rule.user = "admin";
    // Skip 1 and times 1 pick out the second admin lookup alone: the first gives 1234, the second
    // another secret, the third 1234 again.
    rule.skip = 1;
    rule.times = 1;
    guarded.faults.logins.push_back(rule);
    auto device = SimDevice::Create(guarded);
    EXPECT_TRUE(device->lookupCredentials("admin", &secret));
    EXPECT_EQ(secret, "1234");
    EXPECT_TRUE(device->lookupCredentials("admin", &secret));
    // A wrong-secret refusal still returns true; only the secret handed back is altered.
    EXPECT_NE(secret, "1234");
    EXPECT_TRUE(device->lookupCredentials("admin", &secret));
    EXPECT_EQ(secret, "1234");
    EXPECT_FALSE(device->lookupCredentials("nobody", &secret));
    EXPECT_FALSE(device->lookupCredentials("", &secret));

    // The rule names no user, so it also hits "view", which is on the credential list.
    LoginRule unknown;
    unknown.refusal = LoginRefusal::kUnknownUser;
    device->AddLoginRule(unknown);
    EXPECT_FALSE(device->lookupCredentials("view", &secret));

    const SimCounters counters = device->Counters();
    EXPECT_EQ(counters.loginLookups, 6u);
    // The altered secret counts as a refusal along with the three lookups that returned false. The
    // lookup on the first device is not included, since each device has its own counters.
    EXPECT_EQ(counters.loginsRefused, 4u);
}

TEST(SimDevice, RefusesAScenarioItCannotServe) {
    Scenario scenario = testing::TwoTracks();
    // Gives the second track the number of the first, 5; duplicate track numbers make the
    // constructor throw.
    scenario.tracks[1].number = 5;
    EXPECT_THROW(SimDevice device(scenario), ScenarioError);
}

TEST_F(SimDeviceTest, ObserverHearsOfEveryRequestWithItsFault) {
    Open(testing::TwoTracks());
    std::vector<RequestRecord> seen;
    // The observer appends without a lock, and the size is checked right after the requests, so it
    // has to run before onRequest returns.
    device_->SetRequestObserver([&](const RequestRecord& record) { seen.push_back(record); });
    FaultRule retry;
    retry.action = FaultAction::kRetryLater;
    // Used up by the first request, so that the second one shows its own verdict.
    retry.times = 1;
    device_->AddFaultRule(retry);
    device_->onRequest(session_, Request(kOpTrackList));
    device_->onRequest(session_, Request(kOpFileInfo, 77));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].opcode, kOpTrackList);
    EXPECT_EQ(seen[0].fault, FaultAction::kRetryLater);
    EXPECT_EQ(seen[1].number, 77);
    EXPECT_EQ(seen[1].verdict, RequestVerdict::kNotFound);
    EXPECT_EQ(seen[1].reason, "no track 77");
}

TEST_F(SimDeviceTest, WaitForGivesUpAtItsBound) {
    Open(testing::TwoTracks());
    // Only one session was opened, so the condition cannot come true and the wait ends by its time
    // limit with false.
    EXPECT_FALSE(device_->WaitFor([](const SimCounters& c) { return c.sessionsOpened == 5; },
                                  std::chrono::milliseconds(1)));
    device_->ResetCounters();
    EXPECT_EQ(device_->Counters().sessionsOpened, 0u);
}

TEST_F(SimDeviceTest, ManySessionsAtOnceWhileTheContentChanges) {
    // 600 events to begin with; together with the 20 added below they make the 620 checked at the
    // end.
    Open(testing::OneRecorder(600));
    FaultRule delay;
    delay.action = FaultAction::kDelay;
    delay.delayMs = 1;
    // About one request in five is delayed, which mixes late replies with direct ones while the
    // recorder changes.
    delay.probability = 0.2;
    device_->AddFaultRule(delay);
    const Bytes events =
        Str("<value><struct><member><name>recordingId</name><value><int>17</int></value></member>"
            "<member><name>time</name><value><string>2024-03-05T10:00:00.000</string></value>"
            "</member></struct></value>");
    constexpr int kThreads = 4;
    constexpr int kRequests = 50;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    std::vector<std::thread> threads;
    // All sessions are in the vector before the first thread starts, because the threads index it
    // by reference and a push_back could move its storage.
    for (int t = 0; t < kThreads; ++t) {
        sessions.push_back(std::make_shared<FakeSession>());
        device_->onSessionOpened(sessions.back());
    }
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value since the loop goes on changing t; everything else is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                device_->onRequest(sessions[t], Request(kOpRecorderEvents, 0, events, i));
            }
        });
    }
    // Runs on the main thread while the others query recording 17, so reading and changing the
    // same track overlap. The new events lie on the next day, one millisecond apart.
    for (int i = 0; i < 20; ++i) {
        SimEvent event;
        event.time = At(2024, 3, 6) + i;
        event.code = 450;
        device_->ChangeRecorder(17, {}, {event});
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& session : sessions) {
        ASSERT_TRUE(session->WaitForReplies(kRequests));
        for (const server::DeviceReply& reply : session->Replies()) {
            EXPECT_EQ(reply.replyKind, kReplyKindGood);
        }
    }
    // 4 threads times 50 requests is 200; the factor 1u makes the product unsigned like the
    // counter.
    EXPECT_EQ(device_->Counters().Answered(kOpRecorderEvents), kThreads * kRequests * 1u);
    SimTrack track;
    ASSERT_TRUE(device_->FindTrack(17, &track));
    EXPECT_EQ(track.events.size(), 620u);
}

}  // namespace
}  // namespace sim
}  // namespace velto
