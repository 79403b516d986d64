/*
 * Checks qyn::CHandle, an owner for a C library pointer whose free function is given as a template
 * argument. The test's own FreeWidget records each freed id in g_freed, so each test can compare
 * the exact order of frees, and the fixture clears that record before every test. The last test
 * holds an OpenSSL digest context and hands it to the library through get().
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <utility>
#include <vector>

#include "foundation/memory/CHandle.h"

namespace {

// A C library's handle and its free function, which records every call.
struct Widget {
    int id;
};
// Ids in the order FreeWidget ran, so a double free would show the same id twice.
std::vector<int> g_freed;
void FreeWidget(Widget* w) {
    g_freed.push_back(w->id);
    delete w;
}
using WidgetHandle = qyn::CHandle<Widget, FreeWidget>;

class HandleTest : public testing::Test {
protected:
    void SetUp() override { g_freed.clear(); }
};

TEST_F(HandleTest, FreesOnceWithTheLibraryFunctionAndNeverFreesNull) {
    {
        WidgetHandle a(new Widget{1});
        WidgetHandle empty;
        WidgetHandle fromNull(nullptr);
    }
    EXPECT_EQ(g_freed, std::vector<int>{1});
}

TEST_F(HandleTest, OwnershipMovesResetsAndIsReleased) {
    WidgetHandle a(new Widget{1});
    WidgetHandle b(std::move(a));
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(g_freed.empty()) << "a move frees nothing";

    b.reset(new Widget{2});
    EXPECT_EQ(g_freed, std::vector<int>{1}) << "reset frees the old handle";

    WidgetHandle c(new Widget{3});
    // c frees Widget 3 before taking Widget 2 from b, so the record grows from 1 to 1, 3.
    c = std::move(b);
    EXPECT_EQ(g_freed, (std::vector<int>{1, 3})) << "assignment frees the handle it replaces";

    Widget* raw = c.release();
    EXPECT_EQ(raw->id, 2);
    EXPECT_EQ(g_freed, (std::vector<int>{1, 3})) << "a released handle is the caller's";
    FreeWidget(raw);
}

TEST_F(HandleTest, HoldsAnOpenSslContextAndUsesItThroughGet) {
    // A real library's handle: a digest context, freed by EVP_MD_CTX_free
    // (LeakSanitizer reports it if it is not).
    qyn::CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    ASSERT_NE(ctx, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx.get(), "abc", 3), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(ctx.get(), digest, &len), 1);
    EXPECT_EQ(len, 32U);
    EXPECT_EQ(digest[0], 0xBA);  // SHA-256("abc") begins ba7816bf
    EXPECT_EQ(digest[1], 0x78);
    static_assert(sizeof(ctx) == sizeof(EVP_MD_CTX*), "the deleter takes no room");
}

}  // namespace
