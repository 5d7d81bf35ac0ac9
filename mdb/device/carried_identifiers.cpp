#include "mdb/device/carried_identifiers.h"

#include <algorithm>
#include <new>
#include <utility>

#include "mdb/device/device_track.h"

namespace velto {
namespace mdb {

DWORD TrackIdentifiers::Take(ByBegin& kept, const DateTime& begin) {
    if (kept.empty()) return 0;
    ByBegin::iterator found = kept.find(KeyOf(begin));
    if (found == kept.end()) return 0;
    const DWORD id = found->second.back();
    found->second.pop_back();
    if (found->second.empty()) kept.erase(found);
    return id;
}

void TrackIdentifiers::Add(ByBegin& kept, const DateTime& begin, DWORD id) {
    if (Carried(id)) kept[KeyOf(begin)].push_back(id);
}

void TrackIdentifiers::AddUnused(ByBegin& kept, const ByBegin& unused) {
    for (const ByBegin::value_type& entry : unused) {
        std::vector<DWORD>& ids = kept[entry.first];
        ids.insert(ids.end(), entry.second.rbegin(), entry.second.rend());
    }
}

void TrackIdentifiers::Seal(ByBegin& kept) {
    for (ByBegin::value_type& entry : kept) std::reverse(entry.second.begin(), entry.second.end());
}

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
