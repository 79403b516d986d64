// The settings document carries the device password: no heap block that held
// it goes back to the allocator unwiped, whether the settings are sent or
// refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/search/FindraManage.h"
#include "support/FreedSecretScan.h"

namespace {

const char* const kMac = "00:1A:2B:3C:4D:5E";

TEST(FindraManageWipe, SettingsDocumentLeavesNoCopyOfThePassword) {
    // Short enough to live inside the string on this stack, never on the heap.
    const std::string secret = "Pw-Wipe-Check-7";
    ASSERT_LE(secret.size(), 15u);
    bool sent = false;
    FindraManageHooks h;
    h.readInterval = [] { return 5; };
    h.setConfig = [&](const unsigned char*, const char* xml) {
        sent = std::strstr(xml, secret.c_str()) != nullptr;
    };
    CFindraManage manage(h);
    manage.HandleDataParse(kMac, 1,
                           "<multicastSearchResult><tcpIp><dns1>1.1.1.1</dns1><encryptType>"
                           "AES</encryptType></tcpIp></multicastSearchResult>");
    ASSERT_TRUE(manage.GetDeviceByMac(kMac));

    freedscan::watch(secret);
    EXPECT_EQ(manage.SetDeviceConfig(kMac, "192.168.1.10", "255.255.255.0", "192.168.1.1",
                                     secret.c_str(), false),
              0);
    EXPECT_EQ(manage.SetDeviceConfig(kMac, "192.168.1.10", "255.255.255.0", "192.168.2.1",
                                     secret.c_str(), false),
              6);
    freedscan::stop();
    EXPECT_TRUE(sent);
    EXPECT_EQ(freedscan::hits(), 0);
}

}  // namespace
