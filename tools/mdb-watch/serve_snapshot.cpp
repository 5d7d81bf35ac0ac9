#include "mdb-watch/serve_snapshot.h"

#include <algorithm>
#include <utility>

namespace mdbwatch {

SnapshotResponses::SnapshotResponses(size_t maxHeld) : maxHeld_(std::max<size_t>(1, maxHeld)) {}

size_t SnapshotResponses::HeldOlder() {
    older_.erase(
        std::remove_if(older_.begin(), older_.end(),
                       [](const std::weak_ptr<const std::string>& text) { return text.expired(); }),
        older_.end());
    return older_.size();
}

size_t SnapshotResponses::Held() { return HeldOlder() + (newest_ ? 1 : 0); }

SharedText SnapshotResponses::Get(uint64_t version, const std::function<std::string()>& build) {
    if (newest_) {
        if (newestVersion_ == version) return newest_;
        // After a new build the newest stays in memory only while a response holds it.
        const bool newestInUse = newest_.use_count() > 1;
        if (HeldOlder() + (newestInUse ? 1 : 0) + 1 > maxHeld_) return newest_;
        if (newestInUse) older_.push_back(newest_);
        // Freed here when no response holds it, before the new one is built.
        newest_.reset();
    }
    newest_ = std::make_shared<const std::string>(build());
    newestVersion_ = version;
    ++built_;
    return newest_;
}

}  // namespace mdbwatch
