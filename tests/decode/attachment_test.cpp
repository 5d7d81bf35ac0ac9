// Attaching databases to a running worker and detaching them: what a late database is filled
// with, a database that detaches before the worker reached it, and the reuse of a free slot.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "decode/device_harness.h"

namespace velto {
namespace test {
namespace {

using mdb::kOpcodeFileInfo;
using mdb::StatusComplete;
using mdb::StatusReady;
using mdb::StatusSearching;

const char* const kNotifyLine =
    "Calling velto::mdb::MediaDatabase::Notify for the new MediaDatabase";

class AttachmentTest : public DeviceHarness {
protected:
    // A track-list device with tracks 3 and 5; `first` wants track 3, which is filled with
    // recordings 1 and 2, while track 5 is never fetched.
    void Fill(RecordingHost& first, std::unique_ptr<mdb::MediaDatabase>& firstDb) {
        firstDb = Open(first);
        AttachFilter(*firstDb, {3});
        ServeTrackList({TrackListRecord(3, Address(10, 0, 0, 3), 1, u"three"),
                        TrackListRecord(5, Address(10, 0, 0, 5), 1, u"five")});
        Answer(kOpcodeFileInfo, 3,
               Payload().Raw(FileInfoRecord(100, 200, 0, 1)).Raw(FileInfoRecord(300, 400, 0, 2)));
        ASSERT_TRUE(first.WaitForContentCalls(1));
        ASSERT_TRUE(WaitForSubscription(4));
    }

    void SendChange(uint32_t begin, uint32_t end, uint32_t id) {
        device->SendMessage(mdb::kMessageRecordingChanged, FileInfoRecord(begin, end, 0, id), 3);
    }

    size_t NotifyLines() const {
        size_t count = 0;
        for (const std::string& message : log.Messages("DeviceSearch", "AttachMediaDatabaseInt")) {
            if (message.find(kNotifyLine) == 0) ++count;
        }
        return count;
    }
};

TEST_F(AttachmentTest, LateDatabaseIsFilledFromTheKnownTracks) {
    RecordingHost first(kTrackListWord, "first");
    std::unique_ptr<mdb::MediaDatabase> firstDb;
    Fill(first, firstDb);

    RecordingHost late(kTrackListWord, "late");
    std::unique_ptr<mdb::MediaDatabase> lateDb = Open(late);
    AttachFilter(*lateDb, {-1});
    ASSERT_TRUE(late.WaitForStatus(StatusReady));
    ASSERT_TRUE(late.WaitForContentCalls(1));

    // Track 3 is complete: a full copy, every record marked, counted ready.
    ContentCall call = late.Content(0);
    EXPECT_EQ(call.copy->GetId(), 3u);
    EXPECT_EQ(call.copy->GetStatus(), StatusComplete);
    EXPECT_EQ(MarkedRecordingIds(*call.copy), (std::vector<ULONG>{1, 2}));
    // Track 5 was never fetched: the late database receives it empty and asks for it.
    ASSERT_TRUE(late.WaitForContentCalls(2));
    EXPECT_EQ(late.Content(1).copy->GetId(), 5u);
    EXPECT_EQ(late.Content(1).copy->GetRecordingCount(), 0);
    Answer(kOpcodeFileInfo, 5, FileInfoRecord(10, 20, 0, 50));
    ASSERT_TRUE(late.WaitForContentCalls(3));
    EXPECT_EQ(RecordingIds(*late.Content(2).copy), (std::vector<ULONG>{50}));
    ASSERT_TRUE(WorkerBarrier());

    EXPECT_EQ(late.Statuses().front(), StatusReady);
    EXPECT_TRUE(late.NoCallFrom(std::this_thread::get_id())) << "callbacks come from the worker";
    EXPECT_EQ(Counts(*lateDb), std::make_pair(2u, 2u));
    EXPECT_EQ(Counts(*firstDb), std::make_pair(1u, 1u));
    EXPECT_EQ(first.ContentCallCount(), 1u) << "track 5 is not the first database's";
}

TEST_F(AttachmentTest, LateDatabaseWithoutNumbersGetsEveryTrackAndOneStatusUpdate) {
    RecordingHost first(kTrackListWord, "first");
    std::unique_ptr<mdb::MediaDatabase> firstDb;
    Fill(first, firstDb);

    RecordingHost late(kTrackListWord, "late");
    std::unique_ptr<mdb::MediaDatabase> lateDb = Open(late);
    AttachFilter(*lateDb, {});
    ASSERT_TRUE(late.WaitForStatus(StatusReady));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(late.Statuses(), (std::vector<mdb::Status>{StatusReady}));
    EXPECT_EQ(late.ContentCallCount(), 0u);
    // Two tracks counted when created; track 3, complete, is not counted twice.
    EXPECT_EQ(late.LastStatusCounts(), std::make_pair(2u, 2u));
    EXPECT_EQ(device->QueuedRequestCount(), 0) << "nothing is fetched for it";
}

TEST_F(AttachmentTest, DatabaseDetachedBeforeTheWorkerReachedItIsNeverCalled) {
    RecordingHost first(kTrackListWord, "first");
    std::unique_ptr<mdb::MediaDatabase> firstDb;
    Fill(first, firstDb);
    const size_t notified = NotifyLines();

    // Hold the worker inside the first database's callback.
    first.BlockNextContentModified();
    SendChange(500, 600, 7);
    ASSERT_TRUE(first.WaitUntilBlocked());

    RecordingHost gone(kTrackListWord, "gone");
    {
        std::unique_ptr<mdb::MediaDatabase> goneDb = Open(gone);
        AttachFilter(*goneDb, {-1});
        goneDb->Detach();
        AttachFilter(*goneDb, {3});
    }  // attached again and destroyed, all before the worker looked

    first.Unblock();
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(gone.CallCount(), 0u);
    EXPECT_EQ(NotifyLines(), notified);

    // The worker carries on with the databases that stayed.
    SendChange(700, 800, 8);
    ASSERT_TRUE(first.WaitForContentCalls(3));
    EXPECT_EQ(gone.CallCount(), 0u);
}

TEST_F(AttachmentTest, DetachedDatabaseReceivesNothingMoreAndMayAttachAgain) {
    RecordingHost first(kTrackListWord, "first");
    std::unique_ptr<mdb::MediaDatabase> firstDb;
    Fill(first, firstDb);

    RecordingHost second(kTrackListWord, "second");
    std::unique_ptr<mdb::MediaDatabase> secondDb = Open(second);
    AttachFilter(*secondDb, {3});
    ASSERT_TRUE(second.WaitForContentCalls(1));

    secondDb->Detach();
    EXPECT_EQ(secondDb->GetTrackCount(), 0u);
    mdb::Track track;
    EXPECT_FALSE(secondDb->FindTrack(3, track));
    const size_t calls = second.CallCount();

    SendChange(500, 600, 7);
    ASSERT_TRUE(first.WaitForContentCalls(2));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(second.CallCount(), calls);

    AttachFilter(*secondDb, {3});
    ASSERT_TRUE(second.WaitForContentCalls(2));
    EXPECT_EQ(RecordingIds(*second.Content(1).copy), (std::vector<ULONG>{1, 2, 7}));
    EXPECT_EQ(Counts(*secondDb), std::make_pair(1u, 1u));
}

TEST_F(AttachmentTest, NextAttachmentTakesTheFreeSlot) {
    CallJournal journal;
    RecordingHost a(kTrackListWord, "A", &journal);
    RecordingHost b(kTrackListWord, "B", &journal);
    RecordingHost c(kTrackListWord, "C", &journal);
    std::unique_ptr<mdb::MediaDatabase> aDb;
    Fill(a, aDb);
    std::unique_ptr<mdb::MediaDatabase> bDb = Open(b);
    AttachFilter(*bDb, {3});
    ASSERT_TRUE(b.WaitForStatus(StatusReady));

    aDb->Detach();  // the first slot is free now
    std::unique_ptr<mdb::MediaDatabase> cDb = Open(c);
    AttachFilter(*cDb, {3});
    ASSERT_TRUE(c.WaitForStatus(StatusReady));
    ASSERT_TRUE(WorkerBarrier());

    journal.Clear();
    SendChange(500, 600, 7);
    ASSERT_TRUE(b.WaitForContentCalls(2));
    ASSERT_TRUE(c.WaitForContentCalls(2));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"C:content:3", "B:content:3"}))
        << "C took the slot ahead of B";
}

}  // namespace
}  // namespace test
}  // namespace velto
