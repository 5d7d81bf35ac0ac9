// The layout of the exported records, which hosts allocate and index.
//
// DateTime, Event and Recording contain no pointers and have the same layout on every target.
// Track holds pointers (its table of virtual functions, its arrays, lists and database), so it
// has two layouts: the 32-bit one of the primary Windows target, and the 64-bit one that the
// 64-bit Windows DLL and the Linux library share (pointers 8 bytes and 8-aligned, every other
// field as wide as on 32-bit). A failure here means a change of the library's binary interface.
#include <cstddef>

#include <velto/mdb/date_time.h>
#include <velto/mdb/event.h>
#include <velto/mdb/recording.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

// offsetof on the derived Recording and the polymorphic Track is conditionally supported; the
// compilers we build with give the offset for classes without virtual bases.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace velto {
namespace mdb {
namespace {

constexpr bool kWin32 = sizeof(void*) == 4;
constexpr bool k64 = sizeof(void*) == 8;

static_assert(sizeof(Status) == 4, "Status is 32-bit");
static_assert(sizeof(EventType) == 4, "EventType is 32-bit");

static_assert(sizeof(DateTime) == 8, "DateTime size");
static_assert(offsetof(DateTime, seconds) == 0, "DateTime::seconds");
static_assert(offsetof(DateTime, milliseconds) == 4, "DateTime::milliseconds");

static_assert(sizeof(Event) == 28, "Event size");
static_assert(offsetof(Event, id) == 0, "Event::id");
static_assert(offsetof(Event, type) == 4, "Event::type");
static_assert(offsetof(Event, begin) == 8, "Event::begin");
static_assert(offsetof(Event, end) == 16, "Event::end");
static_assert(offsetof(Event, modified) == 24, "Event::modified");

static_assert(sizeof(Recording) == 40, "Recording size");
static_assert(offsetof(Recording, encoding) == 28, "Recording::encoding");
static_assert(offsetof(Recording, flags) == 32, "Recording::flags");
static_assert(offsetof(Recording, utcOffset) == 36, "Recording::utcOffset");

// Derived only to name Track's protected fields.
struct TrackLayout : Track {
    static void Check() {
        static_assert(!kWin32 || sizeof(Track) == 580, "Track size");
        static_assert(!kWin32 || offsetof(TrackLayout, id) == 4, "Track::id");
        static_assert(!kWin32 || offsetof(TrackLayout, size) == 8, "Track::size");
        static_assert(!kWin32 || offsetof(TrackLayout, encoding) == 10, "Track::encoding");
        static_assert(!kWin32 || offsetof(TrackLayout, name) == 12, "Track::name");
        static_assert(!kWin32 || offsetof(TrackLayout, line) == 532, "Track::line");
        static_assert(!kWin32 || offsetof(TrackLayout, address) == 536, "Track::address");
        static_assert(!kWin32 || offsetof(TrackLayout, recordingCount) == 540,
                      "Track::recordingCount");
        static_assert(!kWin32 || offsetof(TrackLayout, recordings) == 544, "Track::recordings");
        static_assert(!kWin32 || offsetof(TrackLayout, eventCount) == 548, "Track::eventCount");
        static_assert(!kWin32 || offsetof(TrackLayout, eventCapacity) == 552,
                      "Track::eventCapacity");
        static_assert(!kWin32 || offsetof(TrackLayout, events) == 556, "Track::events");
        static_assert(!kWin32 || offsetof(TrackLayout, status) == 560, "Track::status");
        static_assert(!kWin32 || offsetof(TrackLayout, modified) == 564, "Track::modified");
        static_assert(!kWin32 || offsetof(TrackLayout, mediaDatabase) == 568,
                      "Track::mediaDatabase");
        static_assert(!kWin32 || offsetof(TrackLayout, modifiedRecordings) == 572,
                      "Track::modifiedRecordings");
        static_assert(!kWin32 || offsetof(TrackLayout, modifiedEvents) == 576,
                      "Track::modifiedEvents");
        static_assert(sizeof(TrackLayout::name) == 260 * 2, "Track::name width");

        static_assert(!k64 || sizeof(Track) == 608, "Track size, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, id) == 8, "Track::id, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, name) == 16, "Track::name, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, line) == 536, "Track::line, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, recordingCount) == 544,
                      "Track::recordingCount, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, recordings) == 552,
                      "Track::recordings, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, eventCount) == 560,
                      "Track::eventCount, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, events) == 568, "Track::events, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, status) == 576, "Track::status, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, modified) == 580, "Track::modified, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, mediaDatabase) == 584,
                      "Track::mediaDatabase, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, modifiedRecordings) == 592,
                      "Track::modifiedRecordings, 64-bit");
        static_assert(!k64 || offsetof(TrackLayout, modifiedEvents) == 600,
                      "Track::modifiedEvents, 64-bit");
    }
};

}  // namespace
}  // namespace mdb
}  // namespace velto
