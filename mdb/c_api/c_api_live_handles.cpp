#include "mdb/c_api/c_api_live_handles.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace velto {
namespace mdb {

namespace {

struct LiveHandles {
    std::shared_mutex mutex;
    std::unordered_set<VeltoMdb*> handles;  // guarded by mutex
};

// Made on first use and never destroyed: a host may destroy its handles late in its unloading.
LiveHandles& TheLiveHandles() {
    static LiveHandles* live = new LiveHandles();
    return *live;
}

}  // namespace

void AddLiveHandle(VeltoMdb* handle) {
    LiveHandles& live = TheLiveHandles();
    std::unique_lock<std::shared_mutex> lock(live.mutex);
    live.handles.insert(handle);
}

bool RemoveLiveHandle(VeltoMdb* handle) {
    if (handle == nullptr) return false;
    LiveHandles& live = TheLiveHandles();
    std::unique_lock<std::shared_mutex> lock(live.mutex);
    return live.handles.erase(handle) != 0;
}

bool IsLiveHandle(VeltoMdb* handle) {
    if (handle == nullptr) return false;
    LiveHandles& live = TheLiveHandles();
    std::shared_lock<std::shared_mutex> lock(live.mutex);
    return live.handles.count(handle) != 0;
}

}  // namespace mdb
}  // namespace velto
