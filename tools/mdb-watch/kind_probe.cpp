#include "mdb-watch/kind_probe.h"

#include <velto/mdb/media_database.h>

#include <stdio.h>

#include <memory>

#include "mdb-watch/device_reach.h"
#include "mdb-watch/watch_callback.h"

namespace mdbwatch {

namespace {

// How often a probe looks at the database when no callback wakes it.
constexpr std::chrono::milliseconds kTick(50);

const char* FirstRequestName(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::kPartition:
            return "partition list";
        case DeviceKind::kTrackList:
            return "track list";
        case DeviceKind::kRecorder:
            return "recorder query";
    }
    return "partition list";
}

// "a partition device", "a track-list device", "a recorder".
const char* KindPhrase(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::kPartition:
            return "a partition device";
        case DeviceKind::kTrackList:
            return "a track-list device";
        case DeviceKind::kRecorder:
            return "a recorder";
    }
    return "a partition device";
}

enum class Answer { kAnswered, kRefused, kFailed, kTimeout, kInterrupted };

struct AskResult {
    Answer answer = Answer::kFailed;
    velto::mdb::Status status = velto::mdb::StatusError;
    velto::mdb::FailureCode code = velto::mdb::FailureNone;
    std::string reason;
};

class Prober {
public:
    Prober(const std::string& address, const KindProbeSettings& settings)
        : address_(address), settings_(settings), start_(std::chrono::steady_clock::now()) {}

    // One MediaDatabase that reports the word of `kind`, watched until the device has
    // answered, refused or failed its first request. No attachment: the search starts with
    // the database.
    AskResult Ask(DeviceKind kind) {
        AskResult result;
        // Declared before the database, which is given its address, so that it is destroyed after
        // it.
        WatchCallback callback(HwVersionOf(kind), false);
        std::unique_ptr<velto::mdb::MediaDatabase> database(
            new velto::mdb::MediaDatabase(&callback, address_.c_str()));
        uint64_t seen = 0;
        while (true) {
            seen = callback.WaitForChange(seen, kTick).sequence;
            // Judged before the interruption and the deadline are checked, so an answer that is
            // already there counts even when the time is up.
            if (Judge(*database, kind, &result)) break;
            if (settings_.interrupted && settings_.interrupted()) {
                result.answer = Answer::kInterrupted;
                break;
            }
            if (settings_.limited && std::chrono::steady_clock::now() >= settings_.deadline) {
                result.answer = Answer::kTimeout;
                break;
            }
        }
        callback.Close();
        // The last database of the address: its device database and worker go with it, so
        // that the next kind gets a device database of its own.
        database.reset();
        return result;
    }

private:
    // True once the database tells how the device took the kind's first request.
    bool Judge(velto::mdb::MediaDatabase& database, DeviceKind kind, AskResult* result) {
        velto::mdb::Status status = database.GetStatus();
        if (status == velto::mdb::StatusReady) return Up(Answer::kAnswered, result);
        if (status != velto::mdb::StatusError && status != velto::mdb::StatusNoAccess) {
            return false;
        }
        result->status = status;
        velto::mdb::FailureReason why;
        if (!database.GetFailureReason(why)) {
            // An error without a recorded reason: the library set it some other way.
            result->answer = Answer::kFailed;
            result->reason = "the device reported an error";
            return true;
        }
        why.text[sizeof why.text - 1] = '\0';
        result->code = why.code;
        result->reason = why.text;
        if (why.code == velto::mdb::FailureWrongDeviceKind) return Up(Answer::kRefused, result);
        if (why.opcode != 0 && why.opcode != FirstRequestOpcode(kind)) {
            // A later request failed: the first one was answered, the kind is right.
            return Up(Answer::kAnswered, result);
        }
        if (why.code == velto::mdb::FailureRetriesExceeded) {
            // A device that ignores a request it does not know.
            return Up(Answer::kRefused, result);
        }
        // Not an answer about the kind: with --follow the library's next search asks again
        // (a device may refuse a login once, or not be up yet); without it the failure is
        // reported as what it is.
        if (settings_.follow &&
            (DeviceNotUp(why.code) || why.code == velto::mdb::FailureLoginRefused)) {
            if (!waiting_) {
                waiting_ = true;
                Note("waiting for the device (" + result->reason +
                     "); retrying with the library's back-off of 1, 2, 4 ... 60 s");
            }
            return false;
        }
        result->answer = Answer::kFailed;
        return true;
    }

    // Called for a refusal as well as an answer, because both are taken as a sign that the device
    // is there. The time noted runs from the start of the search, not from the start of the wait.
    bool Up(Answer answer, AskResult* result) {
        if (waiting_) {
            waiting_ = false;
            char text[64];
            snprintf(text, sizeof text, "the device is up after %.1fs", Elapsed());
            Note(text);
        }
        result->answer = answer;
        return true;
    }

    void Note(const std::string& text) {
        if (settings_.note) settings_.note(text);
    }

    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    const std::string& address_;
    const KindProbeSettings& settings_;
    const std::chrono::steady_clock::time_point start_;
    bool waiting_ = false;
};

}  // namespace

// Judge compares these with the opcode in a failure reason to tell the first request from later
// ones, so each has to match the request that the library sends first for that kind.
unsigned long FirstRequestOpcode(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::kPartition:
            return 0x090D0C30ul;
        case DeviceKind::kTrackList:
            return 0xD0070C30ul;
        case DeviceKind::kRecorder:
            return 0xE0040C30ul;
    }
    return 0x090D0C30ul;
}

KindProbeResult FindDeviceKind(const std::string& address, const KindProbeSettings& settings) {
    static const DeviceKind kOrder[] = {DeviceKind::kPartition, DeviceKind::kTrackList,
                                        DeviceKind::kRecorder};
    KindProbeResult result;
    Prober prober(address, settings);
    for (DeviceKind kind : kOrder) {
        if (settings.note) {
            settings.note(std::string("finding the device's kind: is it ") + KindPhrase(kind) +
                          "? asking for the " + FirstRequestName(kind));
        }
        AskResult asked = prober.Ask(kind);
        result.kind = kind;
        result.code = asked.code;
        result.status = asked.status;
        switch (asked.answer) {
            case Answer::kAnswered:
                result.verdict = KindProbeResult::Verdict::kFound;
                result.reason.clear();
                if (settings.note) settings.note(std::string("the device is ") + KindPhrase(kind));
                return result;
            case Answer::kRefused:
                if (settings.note) settings.note("  no: " + asked.reason);
                if (!result.reason.empty()) result.reason += "; ";
                result.reason += asked.reason;
                continue;
            case Answer::kFailed:
                result.verdict = KindProbeResult::Verdict::kFailed;
                result.reason = asked.reason;
                return result;
            case Answer::kTimeout:
                result.verdict = KindProbeResult::Verdict::kTimeout;
                return result;
            case Answer::kInterrupted:
                result.verdict = KindProbeResult::Verdict::kInterrupted;
                return result;
        }
    }
    result.verdict = KindProbeResult::Verdict::kNoneAnswered;
    result.code = velto::mdb::FailureWrongDeviceKind;
    return result;
}

}  // namespace mdbwatch
