#include "sim/sim_device.h"

#include <algorithm>

#include "sim/churn.h"
#include "sim/opcodes.h"
#include "sim/scenario_loader.h"

namespace velto {
namespace sim {

constexpr size_t SimDevice::kRecentRequests;
constexpr size_t SimDevice::kRecordedPayloadBytes;

namespace {

// Never a secret a client holds: it has a zero byte in it.
const char kWrongSecretSuffix[] = {'\0', 'x', '\0'};

}  // namespace

SimDevice::SimDevice(Scenario scenario)
    : name_(scenario.name),
      kind_(scenario.kind),
      hwVersion_(scenario.hwVersion ? scenario.hwVersion : DefaultHwVersion(scenario.kind)),
      credentials_(scenario.credentials),
      script_(ScriptOf(scenario)),
      scriptStart_(scenario.scriptStart),
      model_(std::move(scenario)),
      faults_(model_.scenario().faults) {
    const std::string error = ValidateScenario(model_.scenario());
    if (!error.empty()) throw ScenarioError(name_ + ": " + error);
}

std::shared_ptr<SimDevice> SimDevice::Create(Scenario scenario) {
    return std::make_shared<SimDevice>(std::move(scenario));
}

// Scheduled tasks hold a bare this, so the scheduler is stopped before any member is destroyed.
SimDevice::~SimDevice() { scheduler_.Stop(); }

bool SimDevice::lookupCredentials(const std::string& user, std::string* secret) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.loginLookups;
    changed_.notify_all();
    const LoginRefusal refusal = faults_.DecideLogin(user);
    if (refusal != LoginRefusal::kNone) counters_.faults[LoginRefusalName(refusal)]++;
    // With no credentials configured every user is known and has an empty secret.
    bool known = credentials_.empty();
    std::string held;
    // The loop does not stop at a match, so if a user is listed twice the last secret counts.
    for (const Credential& credential : credentials_) {
        if (credential.user == user) {
            known = true;
            held = credential.secret;
        }
    }
    if (refusal == LoginRefusal::kUnknownUser || !known) {
        ++counters_.loginsRefused;
        return false;
    }
    if (refusal == LoginRefusal::kWrongSecret) {
        // The length is passed explicitly because the suffix contains zero bytes, at which a plain
        // C string would end.
        held.append(kWrongSecretSuffix, sizeof kWrongSecretSuffix);
        // Counted as refused although the lookup still returns true: the user is known, but the
        // secret handed out is wrong.
        ++counters_.loginsRefused;
    }
    if (secret) *secret = held;
    return true;
}

void SimDevice::onSessionOpened(const SessionPtr& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.push_back(session);
    ++counters_.sessionsOpened;
    // The mutex is already held, hence the Locked variant. Later sessions have no effect here, as
    // the script starts once.
    if (scriptStart_ == ScriptStart::kFirstSession) StartScriptLocked();
    changed_.notify_all();
}

void SimDevice::onSessionClosed(const SessionPtr& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (*it == session) {
            sessions_.erase(it);
            break;
        }
    }
    // Rises even if the session was not in the list.
    ++counters_.sessionsClosed;
    changed_.notify_all();
}

// Needs mutex_. It notes what the model made of the request, together with the fault chosen, even
// when that fault replaces the reply.
void SimDevice::RecordRequest(const server::DeviceRequest& request, const HandledRequest& handled,
                              FaultAction fault) {
    RequestRecord record;
    record.opcode = request.opcode;
    record.number = request.number;
    record.payloadSize = request.payload.size();
    // A long payload is cut for the record, while payloadSize keeps the full length.
    const size_t kept = std::min(request.payload.size(), kRecordedPayloadBytes);
    record.payload.assign(request.payload.begin(),
                          request.payload.begin() + static_cast<ptrdiff_t>(kept));
    record.verdict = handled.verdict;
    record.reason = handled.reason;
    record.fault = fault;
    recent_.push_back(std::move(record));
    while (recent_.size() > kRecentRequests) recent_.pop_front();
}

void SimDevice::CountVerdict(RequestVerdict verdict) {
    switch (verdict) {
        case RequestVerdict::kAnswered:
            break;
        case RequestVerdict::kUnknownOpcode:
            ++counters_.unknownOpcodes;
            break;
        case RequestVerdict::kBadRequest:
            ++counters_.badRequests;
            break;
        case RequestVerdict::kNotFound:
            ++counters_.notFound;
            break;
    }
}

void SimDevice::ApplyFault(const server::DeviceRequest& request, Outcome* outcome) {
    const FaultRule& rule = outcome->decision.rule;
    server::DeviceReply& reply = outcome->reply;
    switch (outcome->decision.action) {
        case FaultAction::kNone:
        case FaultAction::kDelay:
        case FaultAction::kReorder:
            return;
        case FaultAction::kNoReply:
            ++counters_.unanswered;
            break;
        case FaultAction::kRetryLater:
            reply = DeviceErrorReply(request, kErrorRetryLater);
            break;
        case FaultAction::kDeviceError:
            reply = DeviceErrorReply(request, rule.errorCode);
            break;
        case FaultAction::kDropConnection:
            ++counters_.unanswered;
            ++counters_.sessionsDropped;
            break;
        case FaultAction::kTruncate:
            reply.payload = faults_.Truncate(reply.payload, rule.keepBytes);
            break;
        case FaultAction::kCorrupt:
            reply.payload = faults_.Corrupt(reply.payload, rule.flips);
            break;
        case FaultAction::kClientError:
            reply.replyKind = kReplyKindClientError;
            reply.clientError = rule.clientError;
            reply.payload.clear();
            break;
        case FaultAction::kGarbage:
            outcome->garbage = faults_.Garbage(rule.garbageBytes);
            ++counters_.unanswered;
            ++counters_.rawWrites;
            break;
    }
}

void SimDevice::onRequest(const SessionPtr& session, const server::DeviceRequest& request) {
    std::lock_guard<std::recursive_mutex> order(sendOrder_);
    Outcome outcome;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.received[request.opcode]++;
        outcome.decision = faults_.Decide(request.opcode, request.number);
        HandledRequest handled = HandleRequest(model_, request);
        CountVerdict(handled.verdict);
        RecordRequest(request, handled, outcome.decision.action);
        outcome.reply = std::move(handled.reply);
        ApplyFault(request, &outcome);
        if (outcome.decision.action != FaultAction::kNone) {
            counters_.faults[FaultActionName(outcome.decision.action)]++;
        }
        outcome.observer = observer_;
        if (outcome.observer) outcome.record = recent_.back();
        changed_.notify_all();
    }
    if (outcome.observer) outcome.observer(outcome.record);
    switch (outcome.decision.action) {
        case FaultAction::kNoReply:
            return;
        case FaultAction::kDropConnection:
            session->close();
            return;
        case FaultAction::kGarbage:
            session->sendRawBytes(outcome.garbage);
            return;
        case FaultAction::kDelay:
            scheduler_.RunAfter(
                std::chrono::milliseconds(outcome.decision.rule.delayMs),
                KeptAlive([this, session, request] { AnswerLate(session, request); }));
            return;
        case FaultAction::kReorder: {
            uint64_t id = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                id = ++nextHeldId_;
                held_.push_back(HeldReply{id, session, std::move(outcome.reply)});
            }
            scheduler_.RunAfter(std::chrono::milliseconds(outcome.decision.rule.delayMs),
                                KeptAlive([this, id] { ReleaseHeld({id}); }));
            return;
        }
        default:
            SendReply(session, outcome.reply);
            return;
    }
}

// Counts by kind of reply, then releases mutex_ before calling the session. A thread in WaitFor
// can therefore see the count just before the reply is sent.
void SimDevice::SendReply(const SessionPtr& session, const server::DeviceReply& reply) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reply.replyKind == kReplyKindDeviceError) {
            counters_.deviceErrors[reply.opcode]++;
        } else if (reply.replyKind == kReplyKindClientError) {
            counters_.clientErrors[reply.opcode]++;
        } else {
            counters_.answered[reply.opcode]++;
        }
        changed_.notify_all();
    }
    session->reply(reply);
}

void SimDevice::AnswerLate(const SessionPtr& session, const server::DeviceRequest& request) {
    std::lock_guard<std::recursive_mutex> order(sendOrder_);
    server::DeviceReply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = HandleRequest(model_, request).reply;
    }
    SendReply(session, reply);
}

void SimDevice::ReleaseHeld(const std::vector<uint64_t>& ids) {
    std::vector<HeldReply> release;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = held_.begin(); it != held_.end();) {
            if (ids.empty() || std::find(ids.begin(), ids.end(), it->id) != ids.end()) {
                release.push_back(std::move(*it));
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const HeldReply& one : release) SendReply(one.session, one.reply);
}

void SimDevice::Broadcast(const std::vector<DeviceMessage>& messages, bool dropConnections) {
    std::lock_guard<std::recursive_mutex> order(sendOrder_);
    std::vector<SessionPtr> sessions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions = sessions_;
        for (const DeviceMessage& message : messages) {
            counters_.messages[message.opcode] += sessions.size();
        }
        if (dropConnections) counters_.sessionsDropped += sessions.size();
        changed_.notify_all();
    }
    for (const SessionPtr& session : sessions) {
        for (const DeviceMessage& message : messages) {
            session->sendMessage(message.opcode, message.number, message.payload);
        }
        if (dropConnections) session->close();
    }
    // What the reorder fault held back goes out after the change that overtook it.
    ReleaseHeld({});
}

// One hold of sendOrder_ spans the change and its broadcast, so no undelayed reply built from the
// new state goes out ahead of the messages. If the model refuses the change, nothing is sent and
// no connection is dropped.
bool SimDevice::Apply(const ScriptedChange& change) {
    std::lock_guard<std::recursive_mutex> order(sendOrder_);
    std::vector<DeviceMessage> messages;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!model_.Apply(change, &messages)) return false;
    }
    Broadcast(messages, change.kind == ChangeKind::kDropConnections);
    return true;
}

std::string SimDevice::ApplyBuilt(
    const std::function<std::string(const DeviceModel&, ScriptedChange*)>& build) {
    std::lock_guard<std::recursive_mutex> order(sendOrder_);
    std::vector<DeviceMessage> messages;
    ScriptedChange change;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string why = build(model_, &change);
        if (!why.empty()) return why;
        if (!model_.Apply(change, &messages)) return "the change does not fit the device";
    }
    Broadcast(messages, change.kind == ChangeKind::kDropConnections);
    return "";
}

bool SimDevice::ChangeClip(uint32_t track, const SimClip& clip) {
    ScriptedChange change;
    change.kind = ChangeKind::kRecordingChanged;
    change.track = track;
    change.clips.push_back(clip);
    return Apply(change);
}

bool SimDevice::ReloadTrack(uint32_t track, const std::vector<SimClip>& clips, bool replace) {
    ScriptedChange change;
    change.kind = ChangeKind::kTrackReloaded;
    change.track = track;
    change.clips = clips;
    change.replaceClips = replace;
    return Apply(change);
}

bool SimDevice::ChangeRecorder(uint32_t track, const std::vector<SimClip>& clips,
                               const std::vector<SimEvent>& events) {
    ScriptedChange change;
    change.kind = ChangeKind::kRecorderChanged;
    change.track = track;
    change.clips = clips;
    change.events = events;
    return Apply(change);
}

void SimDevice::Restart() {
    ScriptedChange change;
    change.kind = ChangeKind::kRestart;
    Apply(change);
}

void SimDevice::DropConnections() {
    ScriptedChange change;
    change.kind = ChangeKind::kDropConnections;
    Apply(change);
}

// Goes straight to the sessions and leaves the model as it is.
void SimDevice::SendMessage(uint32_t opcode, uint16_t number, const Bytes& payload) {
    Broadcast({DeviceMessage{opcode, number, payload}}, false);
}

std::function<void()> SimDevice::KeptAlive(std::function<void()> task) {
    const std::weak_ptr<SimDevice> weak = weak_from_this();
    // Not owned by a shared_ptr: its owner ends it, never a task of its own.
    if (weak.expired()) return task;
    return [weak, task] {
        const std::shared_ptr<SimDevice> self = weak.lock();
        if (self) task();
    };
}

void SimDevice::StartScript() {
    std::lock_guard<std::mutex> lock(mutex_);
    StartScriptLocked();
}

void SimDevice::StartScriptLocked() {
    if (scriptStarted_) return;
    scriptStarted_ = true;
    for (size_t i = 0; i < script_.size(); ++i) {
        scheduler_.RunAfter(std::chrono::milliseconds(script_[i].at),
                            KeptAlive([this, i] { ApplyScripted(i); }));
    }
}

void SimDevice::ApplyScripted(size_t index) {
    // Apply takes mutex_ itself, so the lock below must come after it. Reading script_ needs no
    // lock, as it does not change after construction. A refused change is not counted.
    if (!Apply(script_[index])) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.scriptChangesApplied;
    changed_.notify_all();
}

bool SimDevice::ScriptStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scriptStarted_;
}

// Copies the track, so the caller holds nothing that a later change could alter. A null track
// merely asks whether the number exists.
bool SimDevice::FindTrack(uint32_t number, SimTrack* track) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const SimTrack* found = model_.FindTrack(number);
    if (!found) return false;
    if (track) *track = *found;
    return true;
}

size_t SimDevice::TrackCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.scenario().tracks.size();
}

void SimDevice::AddFaultRule(const FaultRule& rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.AddRule(rule);
}

void SimDevice::AddLoginRule(const LoginRule& rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.AddLoginRule(rule);
}

void SimDevice::ResetFaults(const FaultPlan& plan) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.Reset(plan);
}

SimCounters SimDevice::Counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

void SimDevice::ResetCounters() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Open sessions, the script and the fault rules are kept; only the counts and the recorded
    // requests go.
    counters_ = SimCounters();
    recent_.clear();
    changed_.notify_all();
}

// The condition runs with mutex_ held, so it must look at the counters it is given and not call
// locking methods such as Counters. The result is false if the condition still fails when the time
// is up.
bool SimDevice::WaitFor(const std::function<bool(const SimCounters&)>& condition,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(counters_); });
}

std::vector<RequestRecord> SimDevice::RecentRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<RequestRecord>(recent_.begin(), recent_.end());
}

// A request already under way may still call the former observer, since onRequest works with a
// copy.
void SimDevice::SetRequestObserver(RequestObserver observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

size_t SimDevice::OpenSessions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

}  // namespace sim
}  // namespace velto
