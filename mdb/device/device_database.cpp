#include "mdb/device/device_database.h"

#include <stdio.h>

#include "mdb/device/device_kind.h"
#include "mdb/device/device_registry.h"
#include "mdb/device/device_search.h"
#include "mdb/invalid_url.h"
#include "platform/velto/address.h"

namespace velto {
namespace mdb {

namespace {

// Rejects a null address before any member is built.
const char* CheckedAddress(const char* address) {
    if (address == NULL) ThrowInvalidUrl();
    return address;
}

}  // namespace

DeviceDatabase::DeviceDatabase(const char* addressText, DWORD hardwareVersion)
    : address(CheckedAddress(addressText)), refCount(1), client(addressText, 0, 0), search(NULL) {
    // Created in the body, when the client it is given a pointer to has been built.
    search = new DeviceSearch(&client, DeviceKindFromHwVersion(hardwareVersion));
}

DeviceDatabase::~DeviceDatabase() {
    // Deleted before the members go, because the search holds a pointer to client.
    delete search;
    search = NULL;
}

int DeviceDatabase::AddRef() {
    ScopedLock lock(&RegistryLock());
    return ++refCount;
}

int DeviceDatabase::Release() {
    LONG old = 0;
    {
        ScopedLock lock(&RegistryLock());
        old = refCount;
        refCount = old - 1;
        if (old != 1) return old;
        UnregisterDeviceDatabase(this);
    }
    // Unregistered, so nobody else finds it. Destroyed without the registry lock: stopping the
    // worker and closing the connection take a moment, which no other database waits for. On
    // a worker thread (a host callback that destroys a database) nothing waits: the device's
    // worker destroys the database itself once it has stopped.
    if (!search->HandOverDestruction(this)) delete this;
    return old;
}

void DeviceDatabase::Attach(MediaDatabaseAttachment* attachment) {
    search->AttachMediaDatabase(attachment);
}

Status DeviceDatabase::GetStatus() { return search->GetStatus(); }

Status DeviceDatabase::WorkerStatus() const { return search->WorkerState(); }

int DeviceDatabase::GetTracks(Track* out) { return search->GetTracks(out); }

int DeviceDatabase::GetTracks(Track* out, unsigned int capacity) {
    return search->GetTracks(out, capacity);
}

bool DeviceDatabase::GetFailureReason(FailureReason& out) {
    if (!search->Failures().Get(out)) return false;
    // The protocol client answers an address it cannot use as it answers a refused login.
    if (out.code != FailureLoginRefused) return true;
    const char* const fault = client::AddressFault(address.c_str());
    if (fault != NULL) {
        out.code = FailureAddressInvalid;
        snprintf(out.text, sizeof(out.text), "%s", fault);
    }
    return true;
}

}  // namespace mdb
}  // namespace velto
