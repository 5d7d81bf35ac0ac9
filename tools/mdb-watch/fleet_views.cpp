#include "mdb-watch/fleet_views.h"

#include <algorithm>

#include "mdb-watch/password_source.h"

namespace mdbwatch {

FleetViews::FleetViews(const ServeAddress& at, const WatchReport& common,
                       std::vector<FleetViewDevice> devices)
    : at_(at), common_(common), devices_(std::move(devices)) {
    ServeAddress any = at_;
    any.port = 0;
    at_ = any;
}

FleetViews::~FleetViews() {
    open_.clear();
    for (FleetViewDevice& device : devices_) WipeString(&device.libraryAddress);
}

std::string FleetViews::Open(const FleetRow& row) {
    if (row.index >= devices_.size() || !row.kindKnown) return std::string();
    auto known = open_.find(row.index);
    if (known != open_.end()) return known->second->Url();

    const FleetViewDevice& device = devices_[row.index];
    WatchReport header = common_;
    header.address = row.address;
    header.hwVersion = device.hwGiven ? device.hwVersion : HwVersionOf(row.kind);
    header.kind = KindOfHwVersion(header.hwVersion);
    std::unique_ptr<LiveView> view(new LiveView(header));
    std::string error;
    if (!view->Start(at_, &error)) return std::string();
    view->Watch(device.libraryAddress);
    if (open_.size() >= kMaxOpen) {
        open_.erase(order_.front());
        order_.pop_front();
    }
    std::string url = view->Url();
    open_[row.index] = std::move(view);
    order_.push_back(row.index);
    return url;
}

}  // namespace mdbwatch
