/*
 * Checks two registry helpers: the QR code built from a MAC address and a product model, and the
 * parser that turns a multicast search answer into a device record. Each test lays its expected
 * values out as a table or as one field-by-field listing.
 */
#include <gtest/gtest.h>

#include <string>

#include "device/protocol/QrCode.h"
#include "device/search/SearchResultParser.h"
#include "foundation/crypto/Digests.h"

namespace {

// The expected code is the model's prefix followed by the first 12 hex characters of the MD5 of
// the MAC text. The model is matched without regard to case, and an unknown or empty model gives
// an empty code.
TEST(MakeQrCode, Table) {
    const std::string mac = "00:1A:2B:3C:4D:5E";
    std::string md5;
    GetMd5Hex(md5, mac.data(), mac.size(), false);
    ASSERT_EQ(md5.size(), 32u);
    struct Case {
        std::string model, code;
    } cases[] = {
        {"VM-IPC2101", "VMQ012"}, {"vm-ipc2101", "VMQ012"}, {"VM-IPC2102", "VMQ013"},
        {"VM-BC4101", "VMQ032"},  {"VM-IPC9999", ""},       {"", ""},
    };
    for (const auto& c : cases) {
        const std::string qr = qyn::makeQrCode(mac, c.model);
        if (c.code.empty()) {
            EXPECT_EQ(qr, "") << c.model;
        } else {
            EXPECT_EQ(qr, c.code + md5.substr(0, 12)) << c.model;
        }
    }
}

// A full answer with two address items: the first item fills ip and mask, the second fills ip2 and
// mask2.
const char* kAnswer = R"(<?xml version="1.0" encoding="UTF-8"?>
<multicastSearchResult>
  <tcpIp><ipAddr>
    <item><ip>192.168.1.20</ip><mask>255.255.255.0</mask></item>
    <item><ip>169.254.3.4</ip><mask>255.255.0.0</mask></item>
  </ipAddr></tcpIp>
  <port><dataPort>9100</dataPort><httpPort>8080</httpPort></port>
  <productInfo>
    <productSeries>QYNIPC</productSeries><softwareVer>5.1.2</softwareVer>
    <devName>Gate</devName><softwareBulildDate>2026-01-02</softwareBulildDate>
    <kernelVer>4.9</kernelVer><hardwareVer>H1</hardwareVer>
    <deviceActivated>1</deviceActivated><passwordLevel>3</passwordLevel>
    <productModel>VM-IPC2101</productModel><build>77</build>
  </productInfo>
</multicastSearchResult>)";

TEST(ParseSearchResult, Fields) {
    auto d = qyn::parseSearchResult("00:1A:2B:3C:4D:5E", kAnswer);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mac, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(d->ip, "192.168.1.20");
    EXPECT_EQ(d->mask, "255.255.255.0");
    EXPECT_EQ(d->ip2, "169.254.3.4");
    EXPECT_EQ(d->mask2, "255.255.0.0");
    EXPECT_EQ(d->dataPort, 9100);
    EXPECT_EQ(d->httpPort, 8080);
    EXPECT_EQ(d->productSeries, "QYNIPC");  // taken whole
    EXPECT_EQ(d->softwareVer, "5.1.2");
    EXPECT_EQ(d->name, "Gate");
    EXPECT_EQ(d->softwareBuildDate, "2026-01-02");
    EXPECT_EQ(d->kernelVer, "4.9");
    EXPECT_EQ(d->hardwareVer, "H1");
    // A deviceActivated of 1 is stored as activated 0.
    EXPECT_EQ(d->activated, 0);
    EXPECT_EQ(d->passwordLevel, 3);
    EXPECT_EQ(d->productModel, "VM-IPC2101");
    EXPECT_EQ(d->build, 77);
}

// Only a closed multicastSearchResult root is parsed; a different root, an unclosed root, an empty
// string or null gives no record. A deviceActivated of 0, 2 or none leaves activated at 1, and the
// absent port and build keep 9008 and -1.
TEST(ParseSearchResult, ActivatedAndRejects) {
    struct Case {
        const char* xml;
        bool parsed;
        int activated;
    } cases[] = {
        {"<multicastSearchResult/>", true, 1},
        {"<multicastSearchResult><productInfo><deviceActivated>0</deviceActivated>"
         "</productInfo></multicastSearchResult>",
         true, 1},
        {"<multicastSearchResult><productInfo><deviceActivated>2</deviceActivated>"
         "</productInfo></multicastSearchResult>",
         true, 1},
        {"<searchSetIP/>", false, 0},
        {"<multicastSearchResult>", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        auto d = qyn::parseSearchResult("AA", c.xml);
        EXPECT_EQ(static_cast<bool>(d), c.parsed) << (c.xml ? c.xml : "null");
        if (d) {
            EXPECT_EQ(d->activated, c.activated);
            EXPECT_EQ(d->dataPort, 9008);
            EXPECT_EQ(d->build, -1);
        }
    }
}

}  // namespace
