// Search events from the search thread while the name reads run on theirs,
// under the thread sanitizer: the saved names, the online list and the
// records are shared by the three threads.
#include <thread>

#include "WindowTestSupport.h"
#include "app/devicelist/DeviceOnliveInfo.h"
#include "support/Latch.h"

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

// A search event of the device crosses its name read: its record is made, as
// the search thread makes it, before the read stores the name, and the GUI
// thread handles it either before the read's row update or after it. Either
// way the row and the device's record end with the name, so a name filter
// keeps the row.
struct CrossingCase {
    const char* label;
    bool handledAfterRowUpdate;
};
void PrintTo(const CrossingCase& c, std::ostream* os) {
    *os << c.label;
}

class NameReadCrossing : public WindowFixture, public ::testing::WithParamInterface<CrossingCase> {
protected:
    // Opened before the window joins its threads; it outlives the window,
    // since the filter's rebuilt row reads the name again after the body.
    void TearDown() override {
        gate.open();
        WindowFixture::TearDown();
    }
    qyntest::Latch gate;  // holds the name reads until opened
};

TEST_P(NameReadCrossing, RowAndRecordEndWithTheReadName) {
    const std::string mac = "02:00:00:00:04:01";
    nameAnswer = [this](const std::string&) {
        gate.wait();
        return std::string("Named Front");
    };
    makeWindow();
    announce(searchRecord(mac, "127.1.4.1"));
    ASSERT_TRUE(waitUntil([&] { return rec.with([&] { return !rec.nameReads.empty(); }); }));

    // The device answers the search again, from another address, while its
    // name is being read.
    const auto moved = searchRecord(mac, "127.1.4.2");
    rec.with([&] { known[mac] = moved; });
    const DeviceOnlivePtr made = makeDeviceOnliveInfo(*moved);
    if (!GetParam().handledAfterRowUpdate) {
        window->slot_recvOnlineDeviceInfo(made, SEARCH_DEVICE_CHANGED);
        ASSERT_EQ(window->findOnlineDevice(QString::fromStdString(mac)), made);
    }
    gate.open();
    ASSERT_TRUE(waitUntil(
        [&] { return row(mac) && row(mac)->text(COL_NAME) == QStringLiteral("Named Front"); }));
    if (GetParam().handledAfterRowUpdate) {
        window->slot_recvOnlineDeviceInfo(made, SEARCH_DEVICE_CHANGED);
    }

    ASSERT_NE(row(mac), nullptr);
    EXPECT_EQ(row(mac)->text(COL_NAME).toStdString(), "Named Front");
    EXPECT_EQ(row(mac)->text(COL_IP).toStdString(), "127.1.4.2");
    const DeviceOnlivePtr listed = window->findOnlineDevice(QString::fromStdString(mac));
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->name.toStdString(), "Named Front");
    window->slot_deviceNameMenuTriggered(QStringLiteral("Named"));
    ASSERT_NE(row(mac), nullptr) << "the name filter dropped the row";
    EXPECT_EQ(row(mac)->text(COL_NAME).toStdString(), "Named Front");
}

INSTANTIATE_TEST_SUITE_P(Orders, NameReadCrossing,
                         ::testing::Values(CrossingCase{"HandledBeforeRowUpdate", false},
                                           CrossingCase{"HandledAfterRowUpdate", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A changed device's record is replaced under the name read's look-up: the
// look-up always finds the device, old record or new, never none (a read
// that finds none ends, and the row is never read again).
TEST_F(WindowFixture, ReplacedRecordIsNeverMissing) {
    makeWindow();
    const auto record = searchRecord("02:00:00:00:05:01", "127.1.5.1");
    announce(record);
    const QString mac = QString::fromUtf8(record->mac);
    std::atomic<bool> stop{false};
    std::atomic<int> looks{0};
    std::atomic<int> missing{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (!window->findOnlineDevice(mac)) ++missing;
            ++looks;
        }
    });
    while (looks.load() == 0) std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 20; ++i) {
            window->Update(SEARCH_INFO{SEARCH_DEVICE_CHANGED, record}, nullptr);
        }
        sentinel();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(rowCount(), 1);
}

}  // namespace
