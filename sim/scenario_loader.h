// Reads scenarios from JSON (docs/scenario-format.md describes the format). In short (times are
// "YYYY-MM-DDTHH:MM:SS[.mmm]" texts or seconds since 2000-01-01; numbers may also be written as
// "0x..." texts):
//
//   { "name": "lobby", "kind": "partition" | "trackList" | "recorder", "hwVersion": "0x10000000",
//     "credentials": [ { "user": "admin", "secret": "1234" } ],
//     "tracks": [ { "number": 1, "name": "Entrance",
//                   partition:  "size": 1000, "encoding": "mpeg2" | "mpeg4" | "none" | code,
//                   trackList:  "address": "10.0.0.7", "line": 2,
//                   recorder:   "address", "line", "codec": "MPEG4", "audio": "", "site",
//                               "camera", "sourceId", "retentionDays", "created",
//                               "events": [ { "time": ..., "code": 448, "id": 1, "text": "" } ],
//                   "clips": [ { "begin": ..., "end": ... | "duration": seconds, "id": 7 | "none",
//                                "flags": 0, "utcOffset": 3600, "backup": false } ] } ],
//     "generate": { "count": 64, "clips": 10000, ... } (or a list of them; see GeneratePlan),
//     "scriptStart": "firstSession" | "manual",
//     "script": [ { "at": 5000, "change": "recordingChanged", "track": 1, "clip": { ... } },
//                 { "at": 6000, "change": "trackReloaded", "track": 1, "clips" | "addClips": [..]
//                 }, { "at": 7000, "change": "recorderChanged", "track": 17, "clips": [..],
//                   "events": [..], "begin": ..., "end": ... },
//                 { "at": 8000, "change": "restart" }, { "at": 9000, "change": "dropConnections" }
//                 ],
//       (recorderChanged also takes "replace": true, the clips overlapping begin..end and the
//       events in it replaced by those given, and "announce": "notice" | "restart")
//     "churn": { "seed": 7, "everyMs": [6000, 14000], "untilMs": 1800000, "restartShare": 0.03,
//                "dropShare": 0.02 } (a generated script instead of "script"; see ChurnPlan),
//     "faults": { "seed": 7,
//                 "rules": [ { "opcode": "fileInfo" | "0x09010C30", "number": 3,
//                              "action": "retryLater", "skip": 0, "times": 2,
//                              "probability": 0.5, "delayMs": 200, "code": "0x21",
//                              "keepBytes": 10, "flips": 3, "bytes": 16 } ],
//                 "logins": [ { "refuse": "wrongSecret" | "unknownUser", "user": "admin",
//                               "skip": 0, "times": 1 } ] },
//     "queryError": "", "timeStyle": "tagged" | "untagged", "description": "free text" }
//
// Unknown keys are errors, so that a misspelt key is reported rather than ignored.
#ifndef VELTO_SIM_SCENARIO_LOADER_H
#define VELTO_SIM_SCENARIO_LOADER_H

#include <stdexcept>
#include <string>

#include "sim/scenario.h"

namespace velto {
namespace sim {

// What is wrong with a scenario: the file or origin, the place in it ("tracks[2].clips[5].end")
// and the fault.
class ScenarioError : public std::runtime_error {
public:
    explicit ScenarioError(const std::string& message) : std::runtime_error(message) {}
};

constexpr size_t kMaxScenarioFileSize = 64 << 20;

// `origin` names the text in error messages.
Scenario ParseScenarioJson(const std::string& text, const std::string& origin = "scenario");
Scenario LoadScenarioFile(const std::string& path);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_SCENARIO_LOADER_H
