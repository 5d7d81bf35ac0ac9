// A scripted device reached over one of the client's transports, for tests that must behave
// the same over every transport: in process, and TCP on 127.0.0.1 and ::1.
#ifndef VELTO_TESTS_CLIENT_DEVICE_FIXTURE_H
#define VELTO_TESTS_CLIENT_DEVICE_FIXTURE_H

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/velto/tcp_device_server.h"
#include "platform/velto/testing/scripted_device.h"

namespace velto {
namespace test {

enum class Transport { kInproc, kTcp4, kTcp6 };

inline const char* TransportName(const ::testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
        case Transport::kInproc:
            return "Inproc";
        case Transport::kTcp4:
            return "Tcp4";
        case Transport::kTcp6:
            return "Tcp6";
    }
    return "Unknown";
}

// A name no other test of this process uses.
inline std::string UniqueDeviceName(const char* stem) {
    static std::atomic<int> counter(0);
    return std::string(stem) + "-" + std::to_string(++counter);
}

class DeviceFixture : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override { UseDevice("", ""); }

    void TearDown() override {
        server_.reset();
        device_.reset();
    }

    // Replaces the device by one that requires a login (empty user: none).
    void UseDevice(const std::string& user, const std::string& password) {
        server_.reset();
        device_.reset();
        device_.reset(new testing::ScriptedDevice(UniqueDeviceName("dev"), user, password));
        if (GetParam() == Transport::kInproc) return;
        const char* host = GetParam() == Transport::kTcp4 ? "127.0.0.1" : "::1";
        server_.reset(new server::TcpDeviceServer(device_->endpoint(), host, 0));
        if (!server_->listening()) {
            GTEST_SKIP() << "cannot listen on " << host << ": " << server_->error();
        }
    }

    // The device's address with the given login ("" user: none).
    std::string AddressWithLogin(const std::string& user, const std::string& password) const {
        std::string login;
        if (!user.empty()) login = user + ":" + password + "@";
        switch (GetParam()) {
            case Transport::kInproc:
                return login + "inproc:" + device_->name();
            case Transport::kTcp4:
                return login + "127.0.0.1:" + std::to_string(server_->port());
            case Transport::kTcp6:
                return login + "[::1]:" + std::to_string(server_->port());
        }
        return "";
    }

    std::string Address() const { return AddressWithLogin(device_->user(), device_->password()); }

    testing::ScriptedDevice& device() { return *device_; }

private:
    std::unique_ptr<testing::ScriptedDevice> device_;
    std::unique_ptr<server::TcpDeviceServer> server_;
};

#define VELTO_ALL_TRANSPORTS \
    ::testing::Values(Transport::kInproc, Transport::kTcp4, Transport::kTcp6)

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_CLIENT_DEVICE_FIXTURE_H
