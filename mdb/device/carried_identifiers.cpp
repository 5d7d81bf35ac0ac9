#include "mdb/device/carried_identifiers.h"

#include <algorithm>
#include <new>
#include <utility>

#include "mdb/device/device_track.h"

namespace velto {
namespace mdb {

DWORD TrackIdentifiers::Take(ByBegin& kept, const DateTime& begin) {
    if (kept.empty()) return 0;
    ByBegin::iterator found = kept.find(KeyOfTime(begin));
    if (found == kept.end()) return 0;
    const DWORD id = found->second.back();
    found->second.pop_back();
    if (found->second.empty()) kept.erase(found);
    return id;
}

void TrackIdentifiers::Add(ByBegin& kept, const DateTime& begin, DWORD id) {
    if (Carried(id)) kept[KeyOfTime(begin)].push_back(id);
}

void TrackIdentifiers::AddUnused(ByBegin& kept, const ByBegin& unused) {
    for (const ByBegin::value_type& entry : unused) {
        std::vector<DWORD>& ids = kept[entry.first];
        // The unused list is sealed, so it is read backwards to regain its first order before the
        // new Seal. If B is left over and C was added, the list becomes C, B and is sealed as B,
        // C: C is handed out first.
        ids.insert(ids.end(), entry.second.rbegin(), entry.second.rend());
    }
}

void TrackIdentifiers::Seal(ByBegin& kept) {
    for (ByBegin::value_type& entry : kept) std::reverse(entry.second.begin(), entry.second.end());
}

void CarriedIdentifiers::Keep(const std::list<DeviceTrack*>& tracks, size_t trackLimit) {
    std::unordered_map<ULONG, TrackIdentifiers> kept;
    try {
        for (const DeviceTrack* track : tracks) {
            if (kept.size() >= trackLimit) break;
            TrackIdentifiers identifiers = track->KeptIdentifiers();
            if (identifiers.recordings.empty() && identifiers.events.empty()) continue;
            kept[track->id] = std::move(identifiers);
        }
        // A track of `tracks` took its entry when the search added it, so what is left here
        // belongs to tracks this search has not listed (yet).
        for (std::unordered_map<ULONG, TrackIdentifiers>::value_type& entry : byNumber) {
            if (kept.size() >= trackLimit) break;
            if (kept.count(entry.first) == 0) kept.emplace(entry.first, std::move(entry.second));
        }
    } catch (const std::bad_alloc&) {
        // Some sets may already have been moved out of byNumber, so neither map is whole; the swap
        // below then leaves it empty.
        kept.clear();
    }
    byNumber.swap(kept);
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
