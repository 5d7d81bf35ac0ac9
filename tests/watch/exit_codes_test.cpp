// The exit codes of mdb-watch: how a watch ended, and the library's failure that ended it.
#include "mdb-watch/exit_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mdbwatch {
namespace {

using namespace velto::mdb;

TEST(ExitCodesTest, EachEndingHasTheCodeAScriptActsOn) {
    struct Case {
        Outcome outcome;
        FailureCode failure;
        std::vector<int32_t> filter;  // empty: every track
        std::vector<uint32_t> missing;
        int code;
    };
    const Case cases[] = {
        {Outcome::kComplete, FailureNone, {}, {}, 0},
        // --tracks named tracks the device does not have: some of them, or all of them.
        {Outcome::kComplete, FailureNone, {2, 9}, {9}, 0},
        {Outcome::kComplete, FailureNone, {8, 9}, {8, 9}, 7},
        {Outcome::kComplete, FailureNone, {9}, {9}, 7},
        {Outcome::kError, FailureHostNotFound, {}, {}, 3},
        {Outcome::kError, FailureConnectionRefused, {}, {}, 3},
        {Outcome::kError, FailureUnreachable, {}, {}, 3},
        {Outcome::kError, FailureConnectionLost, {}, {}, 3},
        {Outcome::kError, FailureAddressInvalid, {}, {}, 3},
        {Outcome::kError, FailureLoginRefused, {}, {}, 4},
        {Outcome::kNoAccess, FailureLoginRefused, {}, {}, 4},
        {Outcome::kNoAccess, FailureNone, {}, {}, 4},
        {Outcome::kError, FailureDeviceError, {}, {}, 5},
        {Outcome::kError, FailureWrongDeviceKind, {}, {}, 5},
        {Outcome::kError, FailureRetriesExceeded, {}, {}, 6},
        {Outcome::kTimeout, FailureNone, {}, {}, 6},
        {Outcome::kError, FailureOutOfMemory, {}, {}, 1},
        {Outcome::kError, FailureClientError, {}, {}, 1},
        {Outcome::kError, FailureNone, {}, {}, 1},
        // As a shell reports a program that Ctrl-C ended.
        {Outcome::kInterrupted, FailureNone, {}, {}, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(OutcomeName(c.outcome)) + " " + std::to_string(c.failure));
        WatchReport report;
        report.outcome = c.outcome;
        report.failure = c.failure;
        report.allTracks = c.filter.empty();
        report.filter = c.filter;
        report.missingTracks = c.missing;
        EXPECT_EQ(static_cast<int>(ExitCodeOf(report)), c.code);
    }
}

}  // namespace
}  // namespace mdbwatch
