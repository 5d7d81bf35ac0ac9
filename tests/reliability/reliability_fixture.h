// The fixture of every reliability test: it captures the library's log lines and checks, once
// the test's databases are gone, that no request, reply or device track is left alive. A failed
// test prints the last lines of the log; RELIABILITY_LOG=1 prints all of them for every test.
#ifndef VELTO_TESTS_RELIABILITY_RELIABILITY_FIXTURE_H
#define VELTO_TESTS_RELIABILITY_RELIABILITY_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "framework/object_address.h"
#include "mdb/device/device_database.h"
#include "reliability/host_view.h"
#include "support/log_capture.h"

namespace velto {
namespace reliability {

class ReliabilityTest : public ::testing::Test {
protected:
    void SetUp() override { baseline_ = LiveRequests(); }
    void TearDown() override {
        EXPECT_EQ(LiveRequests(), baseline_) << "requests left alive after the test";
        if (HasFailure()) PrintLastLines(120);
        if (getenv("RELIABILITY_LOG") != nullptr) PrintLastLines(1000000);
    }

    // The last `count` captured lines, to tell what the library did before a failure.
    void PrintLastLines(size_t count) const {
        const std::vector<test::CapturedLine> lines = log.Lines();
        const size_t from = lines.size() > count ? lines.size() - count : 0;
        for (size_t i = from; i < lines.size(); ++i) printf("  log: %s\n", lines[i].line.c_str());
    }

    // Lines of the worker (class "DeviceSearch") whose message contains `part`.
    size_t WorkerLines(const std::string& part) const {
        size_t count = 0;
        for (const std::string& message : log.Messages("DeviceSearch")) {
            count += message.find(part) != std::string::npos;
        }
        return count;
    }

    // Lines of the worker serving `deviceAddress` whose message contains `part`; 0 while no
    // database of that address lives.
    size_t WorkerLinesOf(const std::string& deviceAddress, const std::string& part) const {
        mdb::DeviceDatabase* database =
            mdb::DeviceDatabase::FindDeviceDatabase(deviceAddress.c_str());
        if (database == NULL) return 0;
        const std::string worker = ObjectAddress(database->Search()).c_str();
        database->Release();
        size_t count = 0;
        for (const test::CapturedLine& line : log.Lines()) {
            count += line.className == "DeviceSearch" && line.objectAddress == worker &&
                     line.message.find(part) != std::string::npos;
        }
        return count;
    }

    // Requests alive when the test began.
    long LiveRequestsAtStart() const { return baseline_; }

    test::LogCapture log;

private:
    long baseline_ = 0;
};

}  // namespace reliability
}  // namespace velto

#endif  // VELTO_TESTS_RELIABILITY_RELIABILITY_FIXTURE_H
