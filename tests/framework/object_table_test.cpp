/*
 * Checks the table that counts objects by class name, keeping the current number, the total ever
 * made and the highest number alive at once. Tests with a table of their own call Update directly
 * and read the result through Lookup or through the log lines that Dump and the destructor write.
 * The later tests use the process-wide table, which objects derived from CObjectInfo update as
 * they are made and destroyed; its counts last as long as the process, so they are compared with
 * earlier values or read in a fresh process.
 */
#include "framework/object_table.h"

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/empty_payload.h"
#include "support/log_capture.h"

namespace {

using velto::test::CapturedLine;
using velto::test::LogCapture;

tagOBJECT_INFO Info(const char* name) {
    tagOBJECT_INFO info;
    info.name = name;
    return info;
}

// Reports an unknown name as a failure but still returns, so the caller's own checks run as well.
tagOBJECT_INFO Counts(CObjectTable& table, const char* name) {
    tagOBJECT_INFO counts;
    EXPECT_TRUE(table.Lookup(name, &counts)) << name;
    return counts;
}

std::string ReportOf(LogCapture& capture, const char* name) {
    const std::vector<CapturedLine> lines = capture.LinesOf("DEFAULT", name);
    // Unless exactly one line matches, returns text such as "<0 lines>", so the failed comparison
    // in the caller shows how many there were.
    return lines.size() == 1 ? lines[0].message : "<" + std::to_string(lines.size()) + " lines>";
}

TEST(ObjectTableTest, CountsMadeAndDestroyedObjectsKeepingTheHighs) {
    CObjectTable table;
    const tagOBJECT_INFO request = Info("RequestResponse");
    // Current runs 1, 2, 3, 2, 3, 2, 1, 0 over these updates. Five of them would be needed to pass
    // a maximum of 3, but only four are +1, which gives the total of 4.
    table.Update(request, +1);
    EXPECT_EQ(1, Counts(table, "RequestResponse").current);
    table.Update(request, +1);
    table.Update(request, +1);
    table.Update(request, -1);
    table.Update(request, +1);
    table.Update(request, -1);
    table.Update(request, -1);
    table.Update(request, -1);

    const tagOBJECT_INFO counts = Counts(table, "RequestResponse");
    EXPECT_EQ("RequestResponse", counts.name);
    EXPECT_EQ(0, counts.current);
    EXPECT_EQ(4, counts.total);
    EXPECT_EQ(3, counts.maximum);

    // A new object after the count fell to zero adds to the total, 4 to 5, and leaves the old
    // maximum of 3.
    table.Update(request, +1);
    EXPECT_EQ(1, Counts(table, "RequestResponse").current);
    EXPECT_EQ(5, Counts(table, "RequestResponse").total);
    EXPECT_EQ(3, Counts(table, "RequestResponse").maximum);

    tagOBJECT_INFO unseen;
    EXPECT_FALSE(table.Lookup("Other", &unseen));
}

TEST(ObjectTableTest, DumpWritesOneLinePerNameInByteOrder) {
    CObjectTable table;
    // The names go in out of order and differ partly in case only, so neither insertion order nor
    // a comparison ignoring case would give the expected list.
    for (const char* name : {"b", "B", "AB", "Ab", "A", "a"}) table.Update(Info(name), +1);
    // A now goes from 1 to 2 and back to 1, so its line has a total and maximum of 2 with a
    // current of 1.
    table.Update(Info("A"), +1);
    table.Update(Info("A"), -1);

    LogCapture capture;
    table.Dump();
    const std::vector<CapturedLine> lines = capture.Lines();
    ASSERT_EQ(6u, lines.size());
    const char* const order[] = {"A", "AB", "Ab", "B", "a", "b"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ("DEFAULT", lines[i].className);
        EXPECT_EQ(order[i], lines[i].functionName);
        EXPECT_EQ("REF_COUNT", lines[i].objectAddress);
        EXPECT_EQ(3u, lines[i].level);
    }
    EXPECT_EQ("Current 1: Total 2: Maximum 2.", lines[0].message);
    EXPECT_EQ("Current 1: Total 1: Maximum 1.", lines[1].message);
}

TEST(ObjectTableTest, DestructorWritesTheReportIncludingLiveObjects) {
    // Declared outside the block so that it is still capturing when the table's destructor writes.
    LogCapture capture;
    {
        CObjectTable table;
        const tagOBJECT_INFO request = Info("RequestResponse");
        for (int i = 0; i < 40; ++i) table.Update(request, +1);
        for (int i = 0; i < 38; ++i) table.Update(request, -1);
        // Nothing is written while the table merely counts; the report comes at the end of the
        // block.
        EXPECT_TRUE(capture.Lines().empty());
    }
    EXPECT_EQ("Current 2: Total 40: Maximum 40.", ReportOf(capture, "RequestResponse"));
}

TEST(ObjectTableTest, TableThatSawNothingWritesNothing) {
    LogCapture capture;
    {
        CObjectTable table;
        table.Dump();
    }
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(ObjectTableTest, CountsFromManyThreadsAddUp) {
    CObjectTable table;
    constexpr int kThreads = 6;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&table] {
            const tagOBJECT_INFO info = Info("Shared");
            for (int i = 0; i < kRounds; ++i) {
                table.Update(info, +1);
                table.Update(info, -1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const tagOBJECT_INFO counts = Counts(table, "Shared");
    EXPECT_EQ(0, counts.current);
    EXPECT_EQ(kThreads * kRounds, counts.total);
    EXPECT_GE(counts.maximum, 1);
    // Each thread has at most one object counted at a time, so the maximum lies between 1 and 6
    // depending on how the threads overlap, while the total is always 6 * 500 = 3000.
    EXPECT_LE(counts.maximum, kThreads);
}

// An accounted class of the tests' own.
struct Accounted : CObjectInfo {
    Accounted() : CObjectInfo("ObjectTableTest.Accounted") {}
};

TEST(ObjectInfoTest, CountsItsObjectsInTheProcessTable) {
    CObjectTable& table = CObjectTable::GetInstance();
    tagOBJECT_INFO before;
    // Earlier use in the same process, such as a repeated run, may have left counts, so the checks
    // below look at differences.
    if (!table.Lookup("ObjectTableTest.Accounted", &before)) before = tagOBJECT_INFO();
    {
        Accounted first;
        std::unique_ptr<CObjectInfo> second(new Accounted);
        // Copy construction makes a third counted object; the assignment after it makes none,
        // hence + 3 for both current and total.
        Accounted copy(first);
        copy = first;
        EXPECT_EQ(before.current + 3, Counts(table, "ObjectTableTest.Accounted").current);
    }
    const tagOBJECT_INFO after = Counts(table, "ObjectTableTest.Accounted");
    EXPECT_EQ(before.current, after.current);
    EXPECT_EQ(before.total + 3, after.total);
    EXPECT_GE(after.maximum, before.current + 3);
}

// Both process-wide objects are made on first use; two threads that reach that first use
// together must still get one of each. A fresh process guarantees that it is the first use.
void RaceToFirstUse() {
    std::atomic<int> ready{0};
    CObjectTable* tables[2] = {nullptr, nullptr};
    velto::VeltoOutputStream* payloads[2] = {nullptr, nullptr};
    auto racer = [&](int index) {
        ++ready;
        // Spins rather than blocks, so that both threads leave the loop at nearly the same moment
        // and their first uses are likely to overlap.
        while (ready.load() < 2) {
        }
        payloads[index] = &velto::EmptyPayload();
        Accounted counted;
        tables[index] = &CObjectTable::GetInstance();
    };
    std::thread first(racer, 0);
    std::thread second(racer, 1);
    first.join();
    second.join();

    tagOBJECT_INFO counts;
    // Each racer made one Accounted and destroyed it before its join, so a single shared table has
    // to show a total of 2 and a current of 0.
    const bool seen = CObjectTable::GetInstance().Lookup("ObjectTableTest.Accounted", &counts);
    const bool once = tables[0] == tables[1] && payloads[0] == payloads[1] &&
                      payloads[0]->size() == 0 && seen && counts.total == 2 && counts.current == 0;
    // Runs in the death test's child process, where the exit code is what carries the result to
    // the parent.
    exit(once ? 0 : 1);
}

TEST(ProcessWideObjectsDeathTest, AreMadeOnceWhenTwoThreadsRaceToFirstUse) {
    // This style runs the test program anew for the child; a plain fork would inherit a table that
    // earlier tests had already created.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RaceToFirstUse(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
