// A track snapshot of `recordings` one-minute recordings, 100 s apart, for the live view's tests.
#ifndef VELTO_TESTS_WATCH_SAMPLE_TRACK_H
#define VELTO_TESTS_WATCH_SAMPLE_TRACK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <velto/mdb/date_time.h>
#include <velto/mdb/status.h>

#include "mdb-watch/track_snapshot.h"

namespace watchtest {

// Equal arguments give equal content, so a test can build the same track twice and compare. The
// status is set on the track alone.
inline mdbwatch::TrackSnapshot SampleTrack(uint32_t number, size_t recordings,
                                           velto::mdb::Status status = velto::mdb::StatusComplete) {
    mdbwatch::TrackSnapshot track;
    track.number = number;
    track.name = "Track " + std::to_string(number);
    track.status = status;
    for (size_t i = 0; i < recordings; ++i) {
        mdbwatch::RecordingSnapshot recording;
        recording.id = static_cast<uint32_t>(i + 1);
        // For i = 2 the id is 3, and the recording runs from 766000200 to 766000260, which leaves
        // 40 s before the next begins.
        recording.begin = velto::mdb::DateTime(static_cast<uint32_t>(766000000 + i * 100));
        recording.end = velto::mdb::DateTime(static_cast<uint32_t>(766000000 + i * 100 + 60));
        track.recordings.push_back(recording);
    }
    return track;
}

}  // namespace watchtest

#endif  // VELTO_TESTS_WATCH_SAMPLE_TRACK_H
