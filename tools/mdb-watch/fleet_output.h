// The forms of a fleet watch's answer, each drawn from the rows (in the order they are given:
// SortForAttention puts what needs attention first): the table for people, the CSV for
// spreadsheets, the JSON document for scripts (a versioned form: docs/mdb-watch-json.md, and
// docs/mdb-watch-fleet.schema.json its schema), and the summary line.
#ifndef MDB_WATCH_FLEET_OUTPUT_H
#define MDB_WATCH_FLEET_OUTPUT_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "mdb-watch/fleet_report.h"
#include "mdb-watch/time_range.h"

namespace mdbwatch {

// The version of the fleet document's form; it grows when a field changes its meaning or goes
// away, not when one is added.
constexpr int kFleetSchemaVersion = 1;

// What the fleet was asked, for the document and the listings.
struct FleetQuery {
    TimeRange range;
    long long minGapMillis = 1000;
    bool gaps = false;  // --gaps: each track's gaps are listed
    double elapsed = 0;
};

// One line per device under a heading: address, kind, state, tracks, recordings, last end,
// recorded share and gaps of the range, and the reason of a device that is not complete.
// With `columns` (a terminal's width; 0: no limit) the reasons are shortened to fit it, down
// to a few columns.
std::string FormatFleetTable(const std::vector<FleetRow>& rows, size_t columns = 0);
// --gaps: per device, the share recorded and the gaps of each track.
std::string FormatFleetGaps(const std::vector<FleetRow>& rows, const FleetQuery& query);
// "3 devices: 1 complete, 1 down, 1 error, after 0.4s".
std::string FormatFleetSummary(const std::vector<FleetRow>& rows, double elapsed);

// A header row, a "device" row for each device and, with --gaps, a "gap" row for each gap.
extern const char* const kFleetCsvColumns[];
extern const size_t kFleetCsvColumnCount;
std::string FormatFleetCsv(const std::vector<FleetRow>& rows, bool gaps);

// One device's object of the document (also an event of the fleet page).
nlohmann::ordered_json FleetRowJson(const FleetRow& row, bool gaps);
nlohmann::ordered_json FleetJson(const std::vector<FleetRow>& rows, const FleetQuery& query);

}  // namespace mdbwatch

#endif  // MDB_WATCH_FLEET_OUTPUT_H
