// The window's list under search churn: row changes from the search thread
// reach the GUI thread in batches paced by an injected clock. A churn of
// many devices found, changed and gone ends with the rows exactly as the last
// events left them, in no more batches than the clock's periods allow, and
// the upgrade still hears every device found again.
#include <QTreeWidgetItem>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "WindowTestSupport.h"

namespace {

using apptest::searchRecord;
using apptest::waitUntil;

class SearchRows : public apptest::WindowFixture {
protected:
    Velmora_Tool& makeClockedWindow() {
        timings.searchRowsMs = WindowTimings{}.searchRowsMs;  // the product's period
        qyn::WindowHooks h = hooks();
        h.searchRowsClockMs = [this] { return now.load(); };
        adoptWindow(std::make_unique<Velmora_Tool>(h, timings));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    void post(const std::shared_ptr<_device_s_info_>& r, int type) {
        rec.with([&] { known[r->mac] = r; });
        window->Update(SEARCH_INFO{type, r}, nullptr);
    }
    // The rows as MAC -> address.
    std::map<std::string, std::string> rows() {
        std::map<std::string, std::string> out;
        window->forEachRow([&](const QString& mac, QTreeWidgetItem* item) {
            out[mac.toStdString()] = item->text(COL_IP).toStdString();
            return true;
        });
        return out;
    }

    std::atomic<int64_t> now{50000};  // ms
};

TEST_F(SearchRows, ChurnEndsWithTheRowsOfTheLastEventsInBoundedBatches) {
    makeClockedWindow();
    constexpr int kDevices = 300;
    constexpr int kEvents = 6000;
    const int64_t start = now.load();
    std::map<std::string, std::string> truth;  // listed MAC -> address
    std::set<std::string> foundMacs, goneMacs;
    std::atomic<bool> done{false};
    std::thread search([&] {
        std::mt19937 random(55);
        for (int i = 0; i < kEvents; ++i) {
            char mac[18];
            const unsigned d = random() % kDevices;
            std::snprintf(mac, sizeof mac, "02:00:00:05:%02X:%02X", d >> 8, d & 0xff);
            const std::string ip =
                "127.1." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
            // As the search manager reports: found when not listed, then
            // changed or gone.
            int type = SEARCH_DEVICE_FOUND;
            if (truth.count(mac) != 0) {
                type = random() % 3 == 0 ? SEARCH_DEVICE_GONE : SEARCH_DEVICE_CHANGED;
            }
            if (type == SEARCH_DEVICE_GONE) {
                truth.erase(mac);
                goneMacs.insert(mac);
            } else {
                truth[mac] = ip;
                if (type == SEARCH_DEVICE_FOUND) foundMacs.insert(mac);
            }
            post(searchRecord(mac, ip), type);
        }
        done = true;
    });
    // The injected clock runs while the GUI thread takes the batches.
    EXPECT_TRUE(waitUntil([&] {
        now += 5;
        return done.load();
    }));
    search.join();
    ASSERT_TRUE(waitUntil([&] {
        now += 5;
        return window->searchRowsIdle() && rows() == truth;
    })) << rows().size()
        << " rows, " << truth.size() << " listed";
    EXPECT_EQ(rowCount(), static_cast<int>(truth.size()));
    EXPECT_EQ(window->totalRows(), static_cast<int>(truth.size()));
    // The rows' area paints again after the last batch.
    EXPECT_TRUE(window->deviceTree()->viewport()->updatesEnabled());
    const int64_t periods = (now.load() - start) / timings.searchRowsMs;
    EXPECT_LE(window->searchRowBatches(), periods + 1);
    EXPECT_GE(window->searchRowBatches(), 1);
    // Whoever waits for a device found again or gone heard of each.
    rec.with([&] {
        EXPECT_EQ(std::set<std::string>(rec.upgradeOnline.begin(), rec.upgradeOnline.end()),
                  foundMacs);
        EXPECT_EQ(std::set<std::string>(rec.upgradeOffline.begin(), rec.upgradeOffline.end()),
                  goneMacs);
    });
}

// One device's events within one batch (the clock held still after a first
// batch), and what the list and the upgrade end with.
struct WithinBatchCase {
    const char* label;
    bool listedBefore;
    std::vector<int> events;
    bool upgrading;  // an upgrade task holds the device
    bool listedAfter;
    bool online;   // the upgrade heard it found
    bool offline;  // the upgrade heard it gone
};
void PrintTo(const WithinBatchCase& c, std::ostream* os) {
    *os << c.label;
}

class SearchRowsWithinBatch : public SearchRows,
                              public ::testing::WithParamInterface<WithinBatchCase> {};

TEST_P(SearchRowsWithinBatch, EndsAsTheEventsOneByOne) {
    const WithinBatchCase& c = GetParam();
    makeClockedWindow();
    const std::string mac = "02:00:00:06:00:01";
    if (c.upgrading) rec.with([&] { upgradeTasks.insert(mac); });
    // A first batch, due at once; the next one waits for the clock.
    if (c.listedBefore) {
        announce(searchRecord(mac, "127.1.6.1"));
    } else {
        announce(searchRecord("02:00:00:06:00:FF", "127.1.6.255"));
    }
    const int batches = window->searchRowBatches();
    rec.with([&] {
        rec.upgradeOnline.clear();
        rec.upgradeOffline.clear();
    });
    int n = 1;
    for (int type : c.events) post(searchRecord(mac, "127.1.6." + std::to_string(++n)), type);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->searchRowsIdle()) << "held for the period's end";
    now += timings.searchRowsMs;
    ASSERT_TRUE(waitUntil([&] { return window->searchRowsIdle(); }));
    EXPECT_EQ(window->searchRowBatches(), batches + 1);
    QTreeWidgetItem* item = row(mac);
    ASSERT_EQ(item != nullptr, c.listedAfter);
    if (item != nullptr && !c.upgrading) {
        EXPECT_EQ(item->text(COL_IP).toStdString(), "127.1.6." + std::to_string(n));
    }
    EXPECT_EQ(window->findOnlineDevice(QString::fromStdString(mac)) != nullptr, c.listedAfter);
    rec.with([&] {
        EXPECT_EQ(std::count(rec.upgradeOnline.begin(), rec.upgradeOnline.end(), mac),
                  c.online ? 1 : 0);
        EXPECT_EQ(std::count(rec.upgradeOffline.begin(), rec.upgradeOffline.end(), mac),
                  c.offline ? 1 : 0);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Events, SearchRowsWithinBatch,
    ::testing::Values(
        WithinBatchCase{"gone_and_found_again",
                        true,
                        {SEARCH_DEVICE_GONE, SEARCH_DEVICE_FOUND},
                        false,
                        true,
                        true,
                        true},
        WithinBatchCase{"changed_then_gone",
                        true,
                        {SEARCH_DEVICE_CHANGED, SEARCH_DEVICE_GONE},
                        false,
                        false,
                        false,
                        true},
        WithinBatchCase{"found_then_gone",
                        false,
                        {SEARCH_DEVICE_FOUND, SEARCH_DEVICE_CHANGED, SEARCH_DEVICE_GONE},
                        false,
                        false,
                        true,
                        true},
        WithinBatchCase{
            "gone_while_upgrading", true, {SEARCH_DEVICE_GONE}, true, true, false, true}),
    [](const ::testing::TestParamInfo<WithinBatchCase>& i) { return std::string(i.param.label); });

}  // namespace
