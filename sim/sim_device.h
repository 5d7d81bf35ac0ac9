// A simulated device: a partition device, a track-list device or a recorder serving one
// scenario to any number of clients through a transport (in process or TCP), with scripted
// changes, fault injection and counters of what crossed the wire.
//
// Threading: thread-safe. The transport calls the DeviceEndpoint methods on its threads; tests
// and tools call the rest from any thread. Delayed replies and scripted changes run on the
// device's own scheduler thread. The device's state lock is never held while it calls into a
// session; a second lock, `sendOrder_`, keeps what it sends in the order of its state: a reply
// goes out before the messages of any change made after it was built, and a change's messages
// before any reply built after the change, as one device answering from one state would send
// them. A delayed reply keeps that order: it is built when its delay ends. Only the reorder
// fault breaks it, on purpose: its reply is built at once and sent after the next change.
#ifndef VELTO_SIM_SIM_DEVICE_H
#define VELTO_SIM_SIM_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/velto/device_endpoint.h"
#include "sim/device_model.h"
#include "sim/fault_plan.h"
#include "sim/request_handler.h"
#include "sim/scenario.h"
#include "sim/sim_counters.h"
#include "sim/task_scheduler.h"

namespace velto {
namespace sim {

// One request as the device received it, with what it made of it.
struct RequestRecord {
    uint32_t opcode = 0;
    uint16_t number = 0;
    Bytes payload;  // its first kRecordedPayloadBytes bytes
    size_t payloadSize = 0;
    RequestVerdict verdict = RequestVerdict::kAnswered;
    std::string reason;
    FaultAction fault = FaultAction::kNone;
};

class SimDevice : public server::DeviceEndpoint, public std::enable_shared_from_this<SimDevice> {
public:
    // Told of every request once it has been handled, on the transport's thread and without
    // the device's lock held; for logs.
    typedef std::function<void(const RequestRecord&)> RequestObserver;

    static constexpr size_t kRecentRequests = 4096;
    static constexpr size_t kRecordedPayloadBytes = 4096;

    // Throws ScenarioError when the scenario cannot be served (ValidateScenario).
    explicit SimDevice(Scenario scenario);
    static std::shared_ptr<SimDevice> Create(Scenario scenario);
    ~SimDevice() override;
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const std::string& name() const { return name_; }
    DeviceKind kind() const { return kind_; }
    // The hardware version word a host reports for this device.
    uint32_t hwVersion() const { return hwVersion_; }

    // DeviceEndpoint.
    bool lookupCredentials(const std::string& user, std::string* secret) override;
    void onSessionOpened(const std::shared_ptr<server::DeviceSession>& session) override;
    void onRequest(const std::shared_ptr<server::DeviceSession>& session,
                   const server::DeviceRequest& request) override;
    void onSessionClosed(const std::shared_ptr<server::DeviceSession>& session) override;

    // A copy of a track as the device holds it now; false when there is none.
    bool FindTrack(uint32_t number, SimTrack* track) const;
    size_t TrackCount() const;

    // Changes, made at once and announced to every open session. False when the change does
    // not fit the device (unknown track, wrong kind); nothing is sent then.
    bool Apply(const ScriptedChange& change);
    // Builds a change from the content as it stands and applies it as Apply does, with no other
    // change in between. `build` runs under the device's lock and must not call the device; it
    // returns "" with the change filled in, or why there is none (given back; nothing is sent).
    std::string ApplyBuilt(
        const std::function<std::string(const DeviceModel&, ScriptedChange*)>& build);
    bool ChangeClip(uint32_t track, const SimClip& clip);
    bool ReloadTrack(uint32_t track, const std::vector<SimClip>& clips, bool replace);
    bool ChangeRecorder(uint32_t track, const std::vector<SimClip>& clips,
                        const std::vector<SimEvent>& events);
    void Restart();
    void DropConnections();
    void SendMessage(uint32_t opcode, uint16_t number, const Bytes& payload);

    // Starts the scenario's script: each change runs at its offset from now. Once only.
    void StartScript();
    bool ScriptStarted() const;

    void AddFaultRule(const FaultRule& rule);
    void AddLoginRule(const LoginRule& rule);
    void ResetFaults(const FaultPlan& plan);

    SimCounters Counters() const;
    void ResetCounters();
    // Waits until `condition` holds for the counters, at most `timeout`; true when it held.
    // `condition` runs under the device's lock and must not call the device.
    bool WaitFor(const std::function<bool(const SimCounters&)>& condition,
                 std::chrono::milliseconds timeout) const;
    // The last kRecentRequests requests, oldest first.
    std::vector<RequestRecord> RecentRequests() const;
    size_t OpenSessions() const;
    void SetRequestObserver(RequestObserver observer);

private:
    typedef std::shared_ptr<server::DeviceSession> SessionPtr;

    // What handling a request under the lock decided, carried out after it.
    struct Outcome {
        FaultDecision decision;
        server::DeviceReply reply;
        Bytes garbage;
        RequestObserver observer;
        RequestRecord record;
    };

    void CountVerdict(RequestVerdict verdict);                                // mutex_ held
    void ApplyFault(const server::DeviceRequest& request, Outcome* outcome);  // mutex_ held

    // A reply the reorder fault holds back until the next change has been announced.
    struct HeldReply {
        uint64_t id = 0;
        SessionPtr session;
        server::DeviceReply reply;
    };

    void SendReply(const SessionPtr& session, const server::DeviceReply& reply);
    // Builds the reply from the state now and sends it, in send order (the delay fault).
    void AnswerLate(const SessionPtr& session, const server::DeviceRequest& request);
    // Sends the held replies of `ids` (all of them when empty) that are still held.
    void ReleaseHeld(const std::vector<uint64_t>& ids);
    void Broadcast(const std::vector<DeviceMessage>& messages, bool dropConnections);
    void ApplyScripted(size_t index);
    // `task` holding the device for as long as it runs, when a shared_ptr owns the device: a
    // change that closes the last session may drop the last reference to the device (a
    // transport's session holds its endpoint) on the scheduler's own thread.
    std::function<void()> KeptAlive(std::function<void()> task);
    void StartScriptLocked();  // mutex_ held
    void RecordRequest(const server::DeviceRequest& request, const HandledRequest& handled,
                       FaultAction fault);  // mutex_ held

    const std::string name_;
    const DeviceKind kind_;
    const uint32_t hwVersion_;
    const std::vector<Credential> credentials_;
    const std::vector<ScriptedChange> script_;
    const ScriptStart scriptStart_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // signalled on every change of counters_
    DeviceModel model_;                        // guarded by mutex_
    FaultInjector faults_;                     // guarded by mutex_
    SimCounters counters_;                     // guarded by mutex_
    std::deque<RequestRecord> recent_;         // guarded by mutex_
    std::vector<SessionPtr> sessions_;         // guarded by mutex_
    RequestObserver observer_;                 // guarded by mutex_
    std::vector<HeldReply> held_;              // guarded by mutex_
    uint64_t nextHeldId_ = 0;                  // guarded by mutex_
    // Taken before mutex_, held from reading or changing the state until what that sends is
    // handed to the sessions. Recursive: an observer or a transport may call back in.
    std::recursive_mutex sendOrder_;
    bool scriptStarted_ = false;  // guarded by mutex_

    TaskScheduler scheduler_;  // last, so that it stops before the rest goes
};

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_SIM_DEVICE_H
