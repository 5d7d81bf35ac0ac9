// Tracks with their protected parts reachable, loading a cache model into a real track, and
// comparisons of everything observable between the library's tracks and the oracle's.
#ifndef VELTO_TESTS_MERGE_EQUIVALENCE_EQUIVALENCE_SUPPORT_H
#define VELTO_TESTS_MERGE_EQUIVALENCE_EQUIVALENCE_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mdb/device/device_track.h"
#include "mdb/record_list.h"
#include "mdb/test_track.h"
#include "merge_equivalence/merge_oracle.h"

namespace velto {
namespace oracle {

// Ties the library's real tracks to the oracle's plain models, so that a test can drive both with
// the same operations and compare them. A cache model is first loaded into a real track; after
// each step the comparisons walk both sides and return a gtest failure that describes the first
// difference found. Change lists hold pointers, which mean nothing across the two sides, so marks
// are compared as places in the array or list. The probes read the process-wide counters, from
// which a device model must start if its numbers are to agree with the library's.
class CacheTrack : public mdb::TestTrack {
public:
    using mdb::Track::AddEvents;
    using mdb::Track::UpdateRecordings;
};

// The using declarations make the two change lists reachable for SameDevice; nothing is
// overridden, so the merging under test is the base class's own.
class DeviceTrackUnderTest : public mdb::DeviceTrack {
public:
    DeviceTrackUnderTest() : mdb::DeviceTrack(1, NULL) {}
    using mdb::Track::modifiedEvents;
    using mdb::Track::modifiedRecordings;
};

inline std::string Describe(const Rec& rec) {
    std::ostringstream text;
    // The part after each dot is the raw millisecond field without padding: beginSeconds 5 with
    // beginMs 7 prints as 5.7, not 5.007.
    text << "{id " << rec.id << " type " << rec.type << " begin " << rec.beginSeconds << "."
         << rec.beginMs << " end " << rec.endSeconds << "." << rec.endMs << " modified "
         << rec.modified << " encoding " << rec.encoding << " flags " << rec.flags << " offset "
         << rec.utcOffset << "}";
    return text.str();
}

// Gives a real cache track exactly the model's state: arrays, stale event slots, change lists
// (which may list a record twice or an unmarked one) and the track's flag.
inline void Load(CacheTrack& track, const CacheModel& model) {
    track.AllocRecordings(static_cast<int>(model.recordings.size()));
    for (size_t i = 0; i < model.recordings.size(); ++i) {
        track.recordings[i] = ToRecording(model.recordings[i]);
        // Set after the assignment, so the flag is the model's whatever the conversion left in it.
        track.recordings[i].modified = model.recordings[i].modified;
    }
    // Marks are pointers into the array, so the array must have its final size and place before
    // the first one is appended.
    for (int mark : model.recordingMarks) track.modifiedRecordings->Append(&track.recordings[mark]);
    track.AllocEvents(0);
    if (model.eventsPresent && model.eventCapacity > 0) {
        track.AllocEvents(model.eventCapacity);
        // Fills the whole capacity and not just the used slots, because SameCache compares the
        // stale ones too: with capacity 256 and count 10, slots 10 to 255 are loaded as well.
        for (int k = 0; k < model.eventCapacity; ++k) {
            track.events[k] = ToEvent(model.events[k]);
            track.events[k].modified = model.events[k].modified;
        }
        track.eventCount = model.eventCount;
        // A mark may name a slot at or past eventCount, but it must stay below the capacity.
        for (int mark : model.eventMarks) track.modifiedEvents->Append(&track.events[mark]);
    }
    // Outside the block on purpose: a model may keep a capacity such as 512 while it has no array,
    // and the track has to show the same.
    track.eventCapacity = model.eventCapacity;
    track.modified = model.modified;
}

// Turns marks into array indexes, keeping their order and duplicates. A pointer outside the array,
// or any pointer when the array is null, becomes -1; the end is exclusive, so with count 3 a mark
// at array + 3 gives -1.
template <class Record>
std::vector<int> MarkIndexes(const mdb::RecordList<Record>& marks, const Record* array, int count) {
    std::vector<int> indexes;
    for (const Record* record : marks) {
        const bool inside = array != nullptr && record >= array && record < array + count;
        indexes.push_back(inside ? static_cast<int>(record - array) : -1);
    }
    return indexes;
}

// Counts are compared before contents, so that the loops index both sides within bounds.
inline ::testing::AssertionResult SameCache(CacheTrack& track, const CacheModel& model) {
    if (track.recordingCount != static_cast<int>(model.recordings.size())) {
        return ::testing::AssertionFailure() << "recording count " << track.recordingCount
                                             << ", expected " << model.recordings.size();
    }
    for (int i = 0; i < track.recordingCount; ++i) {
        const Rec actual = FromRecording(track.recordings[i]);
        if (!(actual == model.recordings[i])) {
            return ::testing::AssertionFailure() << "recording " << i << " is " << Describe(actual)
                                                 << ", expected " << Describe(model.recordings[i]);
        }
    }
    if (MarkIndexes(*track.modifiedRecordings, track.recordings, track.recordingCount) !=
        model.recordingMarks) {
        return ::testing::AssertionFailure() << "the recording marks differ";
    }
    if (track.eventCount != model.eventCount || track.eventCapacity != model.eventCapacity ||
        (track.events != nullptr) != model.eventsPresent) {
        return ::testing::AssertionFailure()
               << "events " << track.eventCount << " of " << track.eventCapacity << ", expected "
               << model.eventCount << " of " << model.eventCapacity;
    }
    // Presence was found equal above, so eventsPresent also guards track.events against null here.
    for (int k = 0; model.eventsPresent && k < model.eventCapacity; ++k) {
        const Rec actual = FromEvent(track.events[k]);
        Rec expected = model.events[k];
        // A cache event is expected to read back with 0 in these three fields, so the model's
        // values are cleared in a copy before comparing.
        expected.encoding = 0;
        expected.flags = 0;
        expected.utcOffset = 0;
        if (!(actual == expected)) {
            return ::testing::AssertionFailure() << "event " << k << " is " << Describe(actual)
                                                 << ", expected " << Describe(expected);
        }
    }
    // Bounded by the capacity, unlike the recording marks, which use the count: a mark left on a
    // stale slot must give its index and not -1.
    if (MarkIndexes(*track.modifiedEvents, track.events, track.eventCapacity) != model.eventMarks) {
        return ::testing::AssertionFailure() << "the event marks differ";
    }
    if (track.modified != model.modified) {
        return ::testing::AssertionFailure() << "the track's flag is " << track.modified;
    }
    return ::testing::AssertionSuccess();
}

// Compares the lists in order and the change lists entry by entry: the same values, and the
// same place in the list (or none, for a record that left it).
inline ::testing::AssertionResult SameDevice(DeviceTrackUnderTest& track,
                                             const DeviceModel& model) {
    // Each side maps its own record addresses to positions, which lets the marks be compared by
    // place further down.
    std::map<const mdb::Recording*, int> place;
    std::vector<Rec> actual;
    for (const mdb::Recording* recording : track.Recordings()) {
        place[recording] = static_cast<int>(actual.size());
        actual.push_back(FromRecording(*recording));
    }
    std::map<const Rec*, int> modelPlace;
    std::vector<Rec> expected;
    for (const Rec* rec : model.recordings) {
        modelPlace[rec] = static_cast<int>(expected.size());
        expected.push_back(*rec);
    }
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << actual.size() << " recordings, expected " << expected.size();
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        if (!(actual[i] == expected[i])) {
            return ::testing::AssertionFailure()
                   << "recording " << i << " is " << Describe(actual[i]) << ", expected "
                   << Describe(expected[i]);
        }
    }
    std::vector<const mdb::Recording*> marks(track.modifiedRecordings->begin(),
                                             track.modifiedRecordings->end());
    if (marks.size() != model.recordingMarks.size()) {
        return ::testing::AssertionFailure()
               << marks.size() << " recording marks, expected " << model.recordingMarks.size();
    }
    for (size_t i = 0; i < marks.size(); ++i) {
        // Looked up with count first, since operator[] alone would add a missing record at place 0
        // and hide that it left the list.
        const int at = place.count(marks[i]) ? place[marks[i]] : -1;
        const int modelAt =
            modelPlace.count(model.recordingMarks[i]) ? modelPlace[model.recordingMarks[i]] : -1;
        // Two records that left their lists are both at -1, so the values are compared as well.
        // This reads through the mark, so a marked record must stay alive after leaving the list.
        if (at != modelAt || !(FromRecording(*marks[i]) == *model.recordingMarks[i])) {
            return ::testing::AssertionFailure()
                   << "recording mark " << i << " refers to place " << at << " "
                   << Describe(FromRecording(*marks[i])) << ", expected place " << modelAt << " "
                   << Describe(*model.recordingMarks[i]);
        }
    }

    std::vector<const mdb::Event*> events(track.Events().begin(), track.Events().end());
    if (events.size() != model.events.size()) {
        return ::testing::AssertionFailure()
               << events.size() << " events, expected " << model.events.size();
    }
    std::map<const mdb::Event*, int> eventPlace;
    size_t k = 0;
    for (const Rec* rec : model.events) {
        eventPlace[events[k]] = static_cast<int>(k);
        // The sizes are equal, so k stays valid for both lists. No field is cleared first, unlike
        // in SameCache.
        if (!(FromEvent(*events[k]) == *rec)) {
            return ::testing::AssertionFailure() << "event " << k << " differs";
        }
        ++k;
    }
    std::vector<int> eventMarks;
    for (const mdb::Event* event : *track.modifiedEvents) {
        // Event marks are compared by place alone and never read through: any event no longer in
        // the list counts as -1.
        eventMarks.push_back(eventPlace.count(event) ? eventPlace[event] : -1);
    }
    std::map<const Rec*, int> modelEventPlace;
    k = 0;
    for (const Rec* rec : model.events) modelEventPlace[rec] = static_cast<int>(k++);
    std::vector<int> modelEventMarks;
    for (const Rec* rec : model.eventMarks) {
        modelEventMarks.push_back(modelEventPlace.count(rec) ? modelEventPlace[rec] : -1);
    }
    if (eventMarks != modelEventMarks) {
        return ::testing::AssertionFailure() << "the event marks differ";
    }
    return ::testing::AssertionSuccess();
}

// The next values of the library's process-wide identifier counters, read by numbering a
// record of a scratch track (which uses them up).
inline uint32_t NextRecordingIdAfterProbe() {
    // Each call uses up a number, so the result holds only until something else in the process
    // numbers a recording; call it before the tracks under test take any.
    mdb::DeviceTrack probe(0, NULL);
    mdb::Recording* recording = new mdb::Recording();
    // This id asks the track to assign one from its counter.
    recording->id = 0xFFFFFFFF;
    recording->begin = mdb::DateTime(1000);
    recording->end = mdb::DateTime(2000);
    probe.InsertRecording(recording);
    // The track holds a copy of a recording made with new.
    return (probe.Recordings().front()->id & 0x7FFFFFFFu) + 1;
}

inline uint32_t NextEventIdAfterProbe() {
    mdb::DeviceTrack probe(0, NULL);
    mdb::Event* event = new mdb::Event();
    event->begin = mdb::DateTime(1000);
    probe.InsertEvent(event);
    // Read from the inserted event itself, while the probe still exists. The mask drops the top
    // bit before adding one: an id of 0x80000005 gives 6.
    return (event->id & 0x7FFFFFFFu) + 1;
}

}  // namespace oracle
}  // namespace velto

#endif  // VELTO_TESTS_MERGE_EQUIVALENCE_EQUIVALENCE_SUPPORT_H
