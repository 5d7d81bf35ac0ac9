// Events and recordings: construction, and assignment with its OR rule for the modified flag.
#include <velto/mdb/event.h>
#include <velto/mdb/recording.h>

#include <gtest/gtest.h>

namespace velto {
namespace mdb {
namespace {

// Gives every field a non-zero value, so that a field missed in copying to a default object would
// show up as 0.
Event MakeEvent(DWORD id, bool modified) {
    Event event;
    event.id = id;
    event.type = EventTypeCode451;
    event.begin = DateTime(100, 1);
    event.end = DateTime(200, 2);
    event.modified = modified;
    return event;
}

// The type is not set and stays EventTypeNone. The negative utcOffset shows that its sign survives
// copying.
Recording MakeRecording(DWORD id, bool modified) {
    Recording recording;
    recording.id = id;
    recording.begin = DateTime(300, 3);
    recording.end = DateTime(400, 4);
    recording.modified = modified;
    recording.encoding = 4;
    recording.flags = 0x20800000;
    recording.utcOffset = -900;
    return recording;
}

// A default object must have every field set: assignment ORs into the target's modified flag, so
// an undefined flag there would spoil the result.
TEST(RecordTest, DefaultsAreZero) {
    Event event;
    EXPECT_EQ(0u, event.GetId());
    EXPECT_EQ(EventTypeNone, event.GetType());
    EXPECT_EQ(0u, event.GetBegin().seconds);
    EXPECT_EQ(0u, event.GetBegin().milliseconds);
    EXPECT_EQ(0u, event.GetEnd().seconds);
    EXPECT_FALSE(event.IsModified());

    Recording recording;
    EXPECT_EQ(0u, recording.GetId());
    EXPECT_EQ(EventTypeNone, recording.GetType());
    EXPECT_EQ(0u, recording.GetEncoding());
    EXPECT_EQ(0u, recording.GetFlags());
    EXPECT_EQ(0, recording.GetUtcOffset());
    EXPECT_FALSE(recording.IsModified());
}

// Pins the numbers behind the names, which don't follow the order of the codes: 450 is 4, after
// 2342. Reordering or inserting an enumerator would fail here.
TEST(RecordTest, EventTypeValuesAreFixed) {
    EXPECT_EQ(0, EventTypeNone);
    EXPECT_EQ(1, EventTypeCode448);
    EXPECT_EQ(2, EventTypeCode451);
    EXPECT_EQ(3, EventTypeCode2342);
    EXPECT_EQ(4, EventTypeCode450);
    EXPECT_EQ(65535, EventTypeOther);
}

// The flag after assignment is the target's OR the source's.
struct FlagCase {
    bool target;
    bool source;
    bool result;
};
// All four combinations. The third row tells the OR rule from a plain copy, which would clear the
// target's flag.
const FlagCase kFlagCases[] = {
    {false, false, false},
    {false, true, true},
    {true, false, true},
    {true, true, true},
};

TEST(RecordTest, EventAssignmentCopiesFieldsAndOrsTheFlag) {
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(testing::Message() << c.target << " = " << c.source);
        // The ids differ, 1 against 9, so the check below proves that the target's own id was
        // replaced.
        Event target = MakeEvent(1, c.target);
        const Event source = MakeEvent(9, c.source);
        target = source;
        EXPECT_EQ(9u, target.GetId());
        EXPECT_EQ(EventTypeCode451, target.GetType());
        EXPECT_EQ(100u, target.begin.seconds);
        EXPECT_EQ(1u, target.begin.milliseconds);
        EXPECT_EQ(200u, target.end.seconds);
        EXPECT_EQ(2u, target.end.milliseconds);
        EXPECT_EQ(c.result, target.IsModified());
    }
}

TEST(RecordTest, RecordingAssignmentCopiesFieldsAndOrsTheFlag) {
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(testing::Message() << c.target << " = " << c.source);
        // The target starts from defaults, so each value checked below can only have come from the
        // source.
        Recording target;
        target.modified = c.target;
        const Recording source = MakeRecording(7, c.source);
        target = source;
        EXPECT_EQ(7u, target.GetId());
        EXPECT_EQ(300u, target.GetBegin().seconds);
        EXPECT_EQ(3u, target.GetBegin().milliseconds);
        EXPECT_EQ(400u, target.GetEnd().seconds);
        EXPECT_EQ(4u, target.GetEncoding());
        EXPECT_EQ(0x20800000u, target.GetFlags());
        EXPECT_EQ(-900, target.GetUtcOffset());
        EXPECT_EQ(c.result, target.IsModified());
    }
}

// A new object has no earlier flag to combine with, so construction takes over the source's flag
// as it is. A copy constructor built on the assignment operator would need the flag cleared first.
TEST(RecordTest, CopyConstructionCopiesTheFlagExactly) {
    const Recording marked = MakeRecording(7, true);
    const Recording copy(marked);
    EXPECT_TRUE(copy.modified);
    EXPECT_EQ(-900, copy.utcOffset);
    const Event unmarked = MakeEvent(3, false);
    const Event eventCopy(unmarked);
    EXPECT_FALSE(eventCopy.modified);
    EXPECT_EQ(3u, eventCopy.id);
}

TEST(RecordTest, ResetModifiedClearsTheFlag) {
    Recording recording = MakeRecording(7, true);
    // Assigning an unmarked record can't clear a flag that is already set, so this explicit call
    // is needed; the other fields must stay, as the id shows.
    recording.ResetModified();
    EXPECT_FALSE(recording.IsModified());
    EXPECT_EQ(7u, recording.GetId());
}

}  // namespace
}  // namespace mdb
}  // namespace velto
