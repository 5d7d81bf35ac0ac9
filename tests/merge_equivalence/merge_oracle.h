// The oracle: a plain, step-by-step rendering of how records are merged into a device track and
// into a cache track, on plain values, written for being obviously right rather than fast. The
// tests drive it and the library with the same operations and compare everything observable.
//
// Records are plain values (`Rec`); change lists are indexes into the arrays (cache tracks) or
// pointers to the model's own records (device tracks). Assignment follows the records' rules:
// every field copied, the `modified` flag OR-ed.
#ifndef VELTO_TESTS_MERGE_EQUIVALENCE_MERGE_ORACLE_H
#define VELTO_TESTS_MERGE_EQUIVALENCE_MERGE_ORACLE_H

#include <stdint.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <list>
#include <memory>
#include <vector>

#include <velto/mdb/date_time.h>
#include <velto/mdb/event.h>
#include <velto/mdb/recording.h>

namespace velto {
namespace oracle {

struct Rec {
    uint32_t id = 0;
    int type = 0;
    uint32_t beginSeconds = 0;
    uint16_t beginMs = 0;
    uint32_t endSeconds = 0;
    uint16_t endMs = 0;
    bool modified = false;
    uint16_t encoding = 0;
    uint32_t flags = 0;
    int32_t utcOffset = 0;

    bool operator==(const Rec& other) const {
        return id == other.id && type == other.type && beginSeconds == other.beginSeconds &&
               beginMs == other.beginMs && endSeconds == other.endSeconds && endMs == other.endMs &&
               modified == other.modified && encoding == other.encoding && flags == other.flags &&
               utcOffset == other.utcOffset;
    }
};

inline Rec FromRecording(const mdb::Recording& r) {
    Rec rec;
    rec.id = r.id;
    rec.type = r.type;
    rec.beginSeconds = r.begin.seconds;
    rec.beginMs = r.begin.milliseconds;
    rec.endSeconds = r.end.seconds;
    rec.endMs = r.end.milliseconds;
    rec.modified = r.modified;
    rec.encoding = r.encoding;
    rec.flags = r.flags;
    rec.utcOffset = r.utcOffset;
    return rec;
}

inline Rec FromEvent(const mdb::Event& e) {
    Rec rec;
    rec.id = e.id;
    rec.type = e.type;
    rec.beginSeconds = e.begin.seconds;
    rec.beginMs = e.begin.milliseconds;
    rec.endSeconds = e.end.seconds;
    rec.endMs = e.end.milliseconds;
    rec.modified = e.modified;
    return rec;
}

inline mdb::Recording ToRecording(const Rec& rec) {
    mdb::Recording r;
    r.id = rec.id;
    r.type = static_cast<mdb::EventType>(rec.type);
    r.begin = mdb::DateTime(rec.beginSeconds, rec.beginMs);
    r.end = mdb::DateTime(rec.endSeconds, rec.endMs);
    r.modified = rec.modified;
    r.encoding = rec.encoding;
    r.flags = rec.flags;
    r.utcOffset = rec.utcOffset;
    return r;
}

inline mdb::Event ToEvent(const Rec& rec) {
    mdb::Event e;
    e.id = rec.id;
    e.type = static_cast<mdb::EventType>(rec.type);
    e.begin = mdb::DateTime(rec.beginSeconds, rec.beginMs);
    e.end = mdb::DateTime(rec.endSeconds, rec.endMs);
    e.modified = rec.modified;
    return e;
}

// Assignment of a recording: all fields, the flag OR-ed.
inline void AssignRecording(Rec& to, const Rec& from) {
    const bool flag = to.modified || from.modified;
    to = from;
    to.modified = flag;
}

// Assignment of an event: the event fields only, the flag OR-ed.
inline void AssignEvent(Rec& to, const Rec& from) {
    to.id = from.id;
    to.type = from.type;
    to.beginSeconds = from.beginSeconds;
    to.beginMs = from.beginMs;
    to.endSeconds = from.endSeconds;
    to.endMs = from.endMs;
    to.modified = to.modified || from.modified;
}

// a begins later than b: seconds, then milliseconds.
inline bool BeginsLater(const Rec& a, const Rec& b) {
    if (a.beginSeconds != b.beginSeconds) return a.beginSeconds > b.beginSeconds;
    return a.beginMs > b.beginMs;
}

// a's end later than b's begin.
inline bool EndsAfterBegin(const Rec& a, const Rec& b) {
    if (a.endSeconds != b.beginSeconds) return a.endSeconds > b.beginSeconds;
    return a.endMs > b.beginMs;
}

// a ends later than b.
inline bool EndsLater(const Rec& a, const Rec& b) {
    if (a.endSeconds != b.endSeconds) return a.endSeconds > b.endSeconds;
    return a.endMs > b.endMs;
}

// A cache track: the recording array, the event array with its capacity, the change lists as
// indexes.
struct CacheModel {
    std::vector<Rec> recordings;
    std::vector<int> recordingMarks;
    bool eventsPresent = false;
    std::vector<Rec> events;  // eventCapacity elements while present
    int eventCount = 0;
    int eventCapacity = 0;
    std::vector<int> eventMarks;
    bool modified = false;

    void UpdateRecording(const Rec& in) {
        const int count = static_cast<int>(recordings.size());
        int i = 0;
        while (i < count && recordings[i].id != in.id) ++i;
        if (i < count) {
            if (!recordings[i].modified && in.modified) recordingMarks.push_back(i);
            if (in.beginSeconds == 0 && in.endSeconds == 0) {
                for (int k = i; k > 0; --k) recordings[k] = recordings[k - 1];
                for (int& mark : recordingMarks) {
                    if (mark == i) {
                        mark = 0;
                    } else if (mark < i) {
                        mark = mark + 1;
                    }
                }
                AssignRecording(recordings[0], in);
            } else {
                AssignRecording(recordings[i], in);
            }
        } else {
            int p = 0;
            while (p < count && !BeginsLater(recordings[p], in)) ++p;
            std::vector<Rec> grown(count + 1);
            for (int k = 0; k < p; ++k) grown[k] = recordings[k];
            for (int k = p; k < count; ++k) grown[k + 1] = recordings[k];
            for (int& mark : recordingMarks) {
                if (mark >= p) mark = mark + 1;
            }
            recordings.swap(grown);
            AssignRecording(recordings[p], in);
            recordingMarks.push_back(p);
        }
        modified = true;
    }

    // After the last event that does not begin later, counted from the back. An event that
    // goes to the end takes its slot by assignment (the flag OR-ed); one that goes between
    // takes exactly the incoming values.
    void AddEvent(const Rec& in) {
        if (!eventsPresent || eventCount >= eventCapacity) {
            // A full array at least doubles: count + 1 rounded up to 256, or twice the capacity.
            if (eventCount >= eventCapacity) {
                const int rounded = (eventCount + 1 + 255) / 256 * 256;
                eventCapacity = std::max(rounded, 2 * eventCapacity);
            }
            std::vector<Rec> grown(eventCapacity);
            for (int k = 0; k < eventCount; ++k) grown[k] = events[k];
            events.swap(grown);
            eventsPresent = true;
        }
        int p = eventCount;
        while (p > 0 && BeginsLater(events[p - 1], in)) --p;
        if (p == eventCount) {
            AssignEvent(events[p], in);
        } else {
            for (int k = eventCount; k > p; --k) events[k] = events[k - 1];
            for (int& mark : eventMarks) {
                if (mark >= p && mark < eventCount) ++mark;
            }
            events[p] = Rec();
            AssignEvent(events[p], in);
        }
        eventMarks.push_back(p);
        ++eventCount;
        modified = true;
    }

    void ResetModified() {
        for (int mark : recordingMarks) recordings[mark].modified = false;
        recordingMarks.clear();
        for (int mark : eventMarks) events[mark].modified = false;
        eventMarks.clear();
        modified = false;
    }
};

// A device track: the recordings in their list, the events in theirs, the change lists as the
// records themselves. Records are never freed before the model, so that a listed record that
// left the list stays readable.
struct DeviceModel {
    std::list<Rec*> recordings;
    std::list<Rec*> events;
    std::vector<Rec*> recordingMarks;
    std::vector<Rec*> eventMarks;
    std::deque<std::unique_ptr<Rec>> storage;
    // The next values of the process-wide counters, kept in step with the library's.
    uint32_t nextRecordingId = 0;
    uint32_t nextEventId = 0;

    Rec* Keep(const Rec& rec) {
        storage.emplace_back(new Rec(rec));
        return storage.back().get();
    }

    void InsertRecording(Rec* r) {
        if (r->id == 0xFFFFFFFF) r->id = nextRecordingId++ | 0x80000000u;
        r->modified = true;
        const int64_t b = static_cast<int64_t>(r->beginSeconds) + r->utcOffset;
        const int64_t e = static_cast<int64_t>(r->endSeconds) + r->utcOffset;
        if (b < 0) {
            if (e < 0) return;
            r->beginSeconds = static_cast<uint32_t>(-static_cast<int64_t>(r->utcOffset));
            r->beginMs = 0;
        }
        std::list<Rec*>::iterator at = recordings.begin();
        while (at != recordings.end() && !BeginsLater(**at, *r)) ++at;
        recordings.insert(at, r);
        recordingMarks.push_back(r);
    }

    // After the last event that does not begin later.
    void InsertEvent(Rec* event) {
        std::list<Rec*>::iterator at = events.end();
        while (at != events.begin() && BeginsLater(**std::prev(at), *event)) --at;
        Take(event, at);
    }

    void Take(Rec* event, std::list<Rec*>::iterator at) {
        if (event->id == 0) event->id = nextEventId++ | 0x80000000u;
        event->modified = true;
        events.insert(at, event);
        eventMarks.push_back(event);
    }

    static bool SameMoment(const Rec& a, const Rec& b) {
        return a.beginSeconds == b.beginSeconds && a.beginMs == b.beginMs;
    }
    static bool Identical(const Rec& a, const Rec& b) {
        return SameMoment(a, b) && a.endSeconds == b.endSeconds && a.endMs == b.endMs &&
               a.type == b.type;
    }

    // A page: in begin order (equal begins in page order); at each moment the first as many
    // events identical to one the track held before the page as it held are skipped.
    size_t MergeEventPage(std::vector<Rec*> page) {
        std::stable_sort(page.begin(), page.end(),
                         [](const Rec* a, const Rec* b) { return BeginsLater(*b, *a); });
        std::vector<const Rec*> before(events.begin(), events.end());
        std::vector<bool> used(before.size(), false);
        size_t taken = 0;
        for (Rec* event : page) {
            bool repeat = false;
            for (size_t k = 0; k < before.size() && !repeat; ++k) {
                if (!used[k] && Identical(*before[k], *event)) {
                    used[k] = true;
                    repeat = true;
                }
            }
            if (repeat) continue;
            InsertEvent(event);
            ++taken;
        }
        return taken;
    }

    bool MergeRecording(Rec& recording) {
        const bool zero = recording.beginSeconds == 0 && recording.endSeconds == 0;
        if (recording.id != 0xFFFFFFFF) {
            for (std::list<Rec*>::iterator it = recordings.begin(); it != recordings.end(); ++it) {
                Rec* r = *it;
                if (r->id != recording.id) continue;
                if (zero) recordings.erase(it);
                if (!r->modified) recordingMarks.push_back(r);
                AssignRecording(*r, recording);
                r->modified = true;
                if (zero) InsertRecording(r);
                recording.id = r->id;
                return true;
            }
        } else {
            // The last recording that does not begin later holds the record when it begins
            // where the record begins or ends after the record's begin; its end only grows.
            for (std::list<Rec*>::reverse_iterator it = recordings.rbegin();
                 it != recordings.rend(); ++it) {
                Rec* r = *it;
                if (BeginsLater(*r, recording)) continue;
                if (BeginsLater(recording, *r) && !EndsAfterBegin(*r, recording)) break;
                recording.id = r->id;
                if (!EndsLater(recording, *r)) return false;
                r->endSeconds = recording.endSeconds;
                r->endMs = recording.endMs;
                if (!r->modified) {
                    r->modified = true;
                    recordingMarks.push_back(r);
                }
                return true;
            }
        }
        Rec* copy = Keep(recording);
        copy->modified = true;
        InsertRecording(copy);
        recording.id = copy->id;
        return true;
    }

    void ClearRecordings() {
        recordingMarks.clear();
        recordings.clear();
    }

    void ClearEvents() {
        eventMarks.clear();
        events.clear();
    }

    void ResetModified() {
        for (Rec* r : recordingMarks) r->modified = false;
        recordingMarks.clear();
        for (Rec* e : eventMarks) e->modified = false;
        eventMarks.clear();
    }

    void UpdateTo(CacheModel& target) const {
        for (const Rec* r : recordings) {
            if (r->modified) target.UpdateRecording(*r);
        }
        for (const Rec* e : eventMarks) {
            if (e->modified) target.AddEvent(*e);
        }
    }

    void CopyTo(CacheModel& target) const {
        target.recordings.clear();
        target.recordingMarks.clear();
        target.events.clear();
        target.eventMarks.clear();
        target.eventsPresent = false;
        target.eventCount = 0;
        target.eventCapacity = 0;
        target.modified = false;
        for (const Rec* r : recordings) {
            Rec copy;
            AssignRecording(copy, *r);
            copy.modified = true;
            target.recordings.push_back(copy);
            target.recordingMarks.push_back(static_cast<int>(target.recordings.size()) - 1);
        }
        const int m = static_cast<int>(events.size());
        if (m > 0) {
            target.eventCapacity = (m + 255) / 256 * 256;
            target.events.assign(target.eventCapacity, Rec());
            target.eventsPresent = true;
            target.eventCount = m;
            int k = 0;
            for (const Rec* e : events) {
                AssignEvent(target.events[k], *e);
                target.events[k].modified = true;
                target.eventMarks.push_back(k);
                ++k;
            }
        }
    }
};

}  // namespace oracle
}  // namespace velto

#endif  // VELTO_TESTS_MERGE_EQUIVALENCE_MERGE_ORACLE_H
