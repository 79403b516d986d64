// Search events from the search thread while the name reads run on theirs,
// under the thread sanitizer: the saved names, the online list and the
// records are shared by the three threads.
#include <thread>

#include "WindowTestSupport.h"

namespace {

using apptest::searchRecord;
using apptest::waitUntil;
using apptest::WindowFixture;

TEST_F(WindowFixture, SearchEventsRaceTheNameReads) {
    nameAnswer = [](const std::string& mac) { return "Named " + mac.substr(15); };
    makeWindow();
    constexpr int kDevices = 24;
    std::vector<std::shared_ptr<_device_s_info_>> records;
    for (int i = 0; i < kDevices; ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:00:00:00:03:%02X", i);
        records.push_back(searchRecord(mac, "127.1.3." + std::to_string(i + 1)));
        rec.with([&] { known[mac] = records.back(); });
    }
    std::atomic<bool> searched{false};
    std::thread search([&] {
        for (int round = 0; round < 12; ++round) {
            for (int i = 0; i < kDevices; ++i) {
                const int type = (round % 4 == 2 && i % 3 == 0) ? SEARCH_DEVICE_GONE
                                 : round == 0                   ? SEARCH_DEVICE_FOUND
                                                                : SEARCH_DEVICE_CHANGED;
                window->Update(SEARCH_INFO{type, records[static_cast<size_t>(i)]}, nullptr);
            }
            // Later rounds run while the first rows' names are read.
            while (round == 0 && rec.with([&] { return rec.nameReads.empty(); })) {
                std::this_thread::yield();
            }
        }
        searched = true;
    });
    // The GUI thread adds the rows and posts the name reads meanwhile.
    EXPECT_TRUE(waitUntil([&] { return searched.load(); }));
    search.join();
    sentinel();
    // Every device came back after its gone round: one row each, no more.
    EXPECT_EQ(rowCount(), kDevices);
    EXPECT_EQ(window->totalRows(), kDevices);
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < kDevices; ++i) {
            QTreeWidgetItem* item = row(records[static_cast<size_t>(i)]->mac);
            if (!item || !item->text(COL_NAME).startsWith(QStringLiteral("Named "))) return false;
        }
        return true;
    }));
}

}  // namespace
