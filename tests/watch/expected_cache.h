// What mdb-watch must report for a scenario: the cache the library builds from what the
// simulated device serves, in the order and the form of mdb-watch's JSON.
//
// Partition devices list their partitions of non-zero size and send whole seconds; track-list
// devices send whole seconds; recorders send milliseconds, give no clip identifiers (the
// library numbers them with bit 31 set) and name a recording after its site and camera. A
// recorder's events are those from the begin of its first clip to the end of its last, later
// ones only.
#ifndef VELTO_TESTS_WATCH_EXPECTED_CACHE_H
#define VELTO_TESTS_WATCH_EXPECTED_CACHE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/scenario.h"

namespace watchtest {

struct ExpectedRecording {
    bool libraryId = false;  // the device gave none: the library's id has bit 31 set
    uint32_t id = 0;
    std::string begin;
    std::string end;
    unsigned int encoding = 0;
    uint32_t flags = 0;
    int32_t utcOffset = 0;
};

struct ExpectedEvent {
    std::string begin;
    unsigned int type = 0;
};

struct ExpectedTrack {
    uint32_t number = 0;
    std::string name;
    unsigned int encoding = 0;
    std::string address;  // "" for none (JSON null)
    unsigned int line = 0;
    std::vector<ExpectedRecording> recordings;
    std::vector<ExpectedEvent> events;
};

std::vector<ExpectedTrack> ExpectedCache(const velto::sim::Scenario& scenario);

}  // namespace watchtest

#endif  // VELTO_TESTS_WATCH_EXPECTED_CACHE_H
