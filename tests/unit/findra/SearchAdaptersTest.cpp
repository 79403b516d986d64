/*
 * Checks that ResolveAdapters turns an interface name, a dotted IPv4 address or an empty string
 * into a list of IPv4 addresses, compared here as dotted text.
 */
#include "findra/SearchAdapters.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Texts(const std::vector<in_addr>& addresses) {
    std::vector<std::string> out;
    for (const in_addr& a : addresses) {
        // INET_ADDRSTRLEN fits the longest dotted IPv4 text and its terminator.
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, buf, sizeof buf);
        out.emplace_back(buf);
    }
    return out;
}

bool HasLoopback(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
        // rfind from position 0 only matches at the start, so this is a prefix test for "127.".
        if (t.rfind("127.", 0) == 0) return true;
    }
    return false;
}

// Every host has the loopback interface; the other interfaces vary, so the
// cases check only what holds on any host.
TEST(SearchAdaptersTest, LoopbackOnlyWhenNamed) {
    const std::vector<std::string> byName = Texts(qyn::search::ResolveAdapters("lo"));
    EXPECT_NE(std::find(byName.begin(), byName.end(), "127.0.0.1"), byName.end());

    EXPECT_EQ(Texts(qyn::search::ResolveAdapters("127.0.0.1")),
              std::vector<std::string>{"127.0.0.1"});

    const std::vector<std::string> all = Texts(qyn::search::ResolveAdapters(""));
    EXPECT_FALSE(HasLoopback(all));
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "duplicates";

    EXPECT_TRUE(qyn::search::ResolveAdapters("qyn-no-such-if").empty());
    // An incomplete dotted address resolves to nothing rather than to a partial match.
    EXPECT_TRUE(qyn::search::ResolveAdapters("127.0.0.").empty());
}

}  // namespace
