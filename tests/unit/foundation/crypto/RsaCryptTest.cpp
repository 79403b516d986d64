#include "foundation/crypto/RsaCrypt.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

namespace {

std::string Pem(EVP_PKEY* key, bool isPublic, const char* passphrase = nullptr) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (isPublic) {
        EXPECT_EQ(PEM_write_bio_PUBKEY(bio, key), 1);
    } else if (passphrase != nullptr) {
        EXPECT_EQ(PEM_write_bio_PrivateKey(bio, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                           const_cast<char*>(passphrase)),
                  1);
    } else {
        EXPECT_EQ(
            PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr),
            1);
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
}

std::string Plain(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

class RsaCrypt : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key_ = RsaGenerateKey(2048).release();
        other_ = RsaGenerateKey(2048).release();
        ASSERT_NE(key_, nullptr);
        ASSERT_NE(other_, nullptr);
        publicPem_ = new std::string(Pem(key_, true));
        privatePem_ = new std::string(Pem(key_, false));
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(key_);
        EVP_PKEY_free(other_);
        delete publicPem_;
        delete privatePem_;
    }
    void TearDown() override { EXPECT_EQ(ERR_peek_error(), 0ul) << "error queue left behind"; }

    static EVP_PKEY* key_;
    static EVP_PKEY* other_;
    static std::string* publicPem_;
    static std::string* privatePem_;
};
EVP_PKEY* RsaCrypt::key_ = nullptr;
EVP_PKEY* RsaCrypt::other_ = nullptr;
std::string* RsaCrypt::publicPem_ = nullptr;
std::string* RsaCrypt::privatePem_ = nullptr;

TEST_F(RsaCrypt, KeyIsPkcs1AndSpki) {
    EXPECT_EQ(privatePem_->rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(publicPem_->rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    EXPECT_EQ(EVP_PKEY_get_size(key_), 256);
}

TEST_F(RsaCrypt, ChunksOfKeySizeLessTwelve) {
    const std::pair<size_t, size_t> cases[] = {{1, 256},   {16, 256},  {243, 256}, {244, 256},
                                               {245, 512}, {488, 512}, {489, 768}, {1000, 1280}};
    for (const auto& [n, size] : cases) {
        SCOPED_TRACE(n);
        const std::string plain = Plain(n);
        std::string cipher;
        ASSERT_TRUE(RsaPublicEncrypt(*publicPem_, plain, cipher));
        EXPECT_EQ(cipher.size(), size);
        std::string back;
        ASSERT_TRUE(RsaPrivateDecrypt(*privatePem_, cipher, back));
        EXPECT_EQ(back, plain);
    }
}

TEST_F(RsaCrypt, PaddingIsRandom) {
    std::string a, b;
    ASSERT_TRUE(RsaPublicEncrypt(*publicPem_, "secret", a));
    ASSERT_TRUE(RsaPublicEncrypt(*publicPem_, "secret", b));
    EXPECT_NE(a, b);
}

TEST_F(RsaCrypt, DecryptReadsWholeBlocksOnly) {
    const std::string plain = Plain(300);
    std::string cipher;
    ASSERT_TRUE(RsaPublicEncrypt(*publicPem_, plain, cipher));
    ASSERT_EQ(cipher.size(), 512u);

    std::string out;
    ASSERT_TRUE(RsaPrivateDecrypt(*privatePem_, cipher.substr(0, 300), out));
    EXPECT_EQ(out, plain.substr(0, 244));

    out = "kept";
    EXPECT_FALSE(RsaPrivateDecrypt(*privatePem_, cipher.substr(0, 200), out));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(RsaPrivateDecrypt(*privatePem_, cipher.substr(0, 7), out));
    EXPECT_EQ(out, "kept");
}

TEST_F(RsaCrypt, FailuresLeaveOutputUntouched) {
    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(ec, nullptr);
    const std::string ecPublic = Pem(ec, true);
    const std::string ecPrivate = Pem(ec, false);
    EVP_PKEY_free(ec);
    const std::string locked = Pem(key_, false, "pass phrase");
    const std::string otherPrivate = Pem(other_, false);

    std::string cipher;
    ASSERT_TRUE(RsaPublicEncrypt(*publicPem_, "secret", cipher));

    struct Case {
        const char* what;
        bool encrypt;
        std::string pem;
        std::string input;
    };
    const Case cases[] = {
        {"EC public key", true, ecPublic, "secret"},
        {"private PEM as public", true, *privatePem_, "secret"},
        {"garbage", true, "not a key", "secret"},
        {"empty plain", true, *publicPem_, ""},
        {"EC private key", false, ecPrivate, cipher},
        {"public PEM as private", false, *publicPem_, cipher},
        {"locked private key", false, locked, cipher},
        {"other key", false, otherPrivate, cipher},
        {"damaged cipher", false, *privatePem_, std::string(256, '\x01')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "untouched";
        if (c.encrypt) {
            EXPECT_FALSE(RsaPublicEncrypt(c.pem, c.input, out));
        } else {
            EXPECT_FALSE(RsaPrivateDecrypt(c.pem, c.input, out));
        }
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(ERR_peek_error(), 0ul);
    }
}

TEST_F(RsaCrypt, KeyTextRoundTrip) {
    const std::string text = RsaKeyToText(key_);
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 8);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF;"), std::string::npos);
    EXPECT_EQ(text.back(), ';');
    RsaKey again = RsaKeyFromText(text);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(again.get(), key_), 1);

    EXPECT_EQ(RsaKeyFromText("12;"), nullptr);
    EXPECT_EQ(RsaKeyFromText("XYZ;10001;"), nullptr);
    EXPECT_EQ(RsaKeyToText(nullptr), "");
}

TEST_F(RsaCrypt, PublicRecoverUndoesPrivateEncryption) {
    const std::string data = "recover me";
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    std::vector<uint8_t> sig(256);
    size_t len = sig.size();
    ASSERT_EQ(EVP_PKEY_sign(ctx, sig.data(), &len, reinterpret_cast<const uint8_t*>(data.data()),
                            data.size()),
              1);
    EVP_PKEY_CTX_free(ctx);

    std::vector<uint8_t> out;
    EXPECT_EQ(RsaPublicRecover(*publicPem_, sig, out), RSA_RECOVER_OK);
    EXPECT_EQ(std::string(out.begin(), out.end()), data);
    EXPECT_EQ(RsaPublicRecover("junk", sig, out), RSA_RECOVER_NO_KEY);
    EXPECT_EQ(RsaPublicRecover(*publicPem_, {}, out), RSA_RECOVER_MISSING_ARGUMENT);
    sig[10] ^= 1;
    EXPECT_EQ(RsaPublicRecover(*publicPem_, sig, out), RSA_RECOVER_BAD_BLOCK);
}

TEST_F(RsaCrypt, ErrorText) {
    EXPECT_FALSE(RsaErrorText(ERR_PACK(ERR_LIB_PEM, 0, PEM_R_NO_START_LINE)).empty());
}

}  // namespace
