#include "foundation/crypto/Encrypt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/crypto/EncryptXOR.h"
#include "log/Log.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(EncryptXOR, Table) {
    struct Case {
        Bytes data;
        Bytes key;
        Bytes scrambled;
    };
    const Case cases[] = {
        {{0x10, 0x20, 0x30, 0x40, 0x50}, {0x01, 0x02, 0x03, 0x04}, {0x11, 0x22, 0x33, 0x44, 0x51}},
        {{0xFF, 0x00, 0xAA}, {0x0F}, {0xF0, 0x0F, 0xA5}},
        {{}, {0x01, 0x02, 0x03, 0x04}, {}},
        {{0x12, 0x34}, {}, {0x12, 0x34}},
        {{'a', 'd', 'm', 'i', 'n', 0, 0, 0, 0},
         {0xDE, 0xAD, 0xBE, 0xEF},
         {'a' ^ 0xDE, 'd' ^ 0xAD, 'm' ^ 0xBE, 'i' ^ 0xEF, 'n' ^ 0xDE, 0xAD, 0xBE, 0xEF, 0xDE}},
    };
    for (const Case& c : cases) {
        Bytes data = c.data;
        ASSERT_TRUE(EncryptData(data, c.key, 0x10000));
        EXPECT_EQ(data, c.scrambled);
        ASSERT_TRUE(EncryptData(data, c.key, 0x10000));
        EXPECT_EQ(data, c.data);

        auto x = CEncrypt::Create(0x10000);
        x->Decrypt(data = c.scrambled, c.key);
        EXPECT_EQ(data, c.data);
    }
}

TEST(Encrypt, RegistryHoldsTheXorTypeOnly) {
    const auto xorScrambler = CEncrypt::Create(0x10000);
    EXPECT_NE(dynamic_cast<CEncryptXOR*>(xorScrambler.get()), nullptr);
    for (int32_t type : {0, 1, 0xFFFF, 0x10001, -1}) {
        const auto plain = CEncrypt::Create(type);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(dynamic_cast<CEncryptXOR*>(plain.get()), nullptr) << type;
    }
}

TEST(Encrypt, UnknownTypeFailsLeavesDataAndLogsAnError) {
    const fs::path dir = fs::temp_directory_path() / ("qyn-encrypt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    GetLogInstance()->SetLogFolder(dir.string());
    GetLogInstance()->SetLevel(1);

    const Bytes original = {'p', 'a', 's', 's'};
    Bytes data = original;
    EXPECT_FALSE(EncryptData(data, {1, 2, 3, 4}, 1));
    EXPECT_EQ(data, original);

    std::ifstream in(GetLogInstance()->CurrentFile());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("L3 "), std::string::npos) << all;
    EXPECT_NE(all.find("CEncrypt"), std::string::npos) << all;
    EXPECT_EQ(all.find("pass"), std::string::npos) << all;

    GetLogInstance()->SetLogFolder("");
    fs::remove_all(dir);
}

}  // namespace
