#include "mdb/device/carried_identifiers.h"

#include <new>
#include <utility>

#include "mdb/device/device_track.h"

namespace velto {
namespace mdb {

void CarriedIdentifiers::Keep(const std::list<DeviceTrack*>& tracks) {
    byNumber.clear();
    try {
        for (const DeviceTrack* track : tracks) {
            TrackIdentifiers kept = track->KeptIdentifiers();
            if (kept.recordings.empty() && kept.events.empty()) continue;
            byNumber[track->id] = std::move(kept);
        }
    } catch (const std::bad_alloc&) {
        byNumber.clear();
    }
}

TrackIdentifiers CarriedIdentifiers::Take(ULONG number) {
    TrackIdentifiers taken;
    std::unordered_map<ULONG, TrackIdentifiers>::iterator found = byNumber.find(number);
    if (found == byNumber.end()) return taken;
    taken = std::move(found->second);
    byNumber.erase(found);
    return taken;
}

}  // namespace mdb
}  // namespace velto
