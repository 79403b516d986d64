// The main window offscreen with stand-in services: settings, frame, rows
// from search events, the background reads, selection and preview, the
// device bar's restore, web page, refresh and adapter.
#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidgetItemIterator>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "WindowTestSupport.h"
#include "app/devicelist/DeviceTreeHeaderView.h"
#include "app/devicelist/DeviceTypeFilterMenu.h"
#include "app/devicelist/IPFilterMenu.h"
#include "app/window/LazyPanel.h"
#include "device/search/FindraManage.h"
#include "foundation/text/Utf8.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DeviceNetConfigDlg.h"
#include "panels/DevicePicParamDlg.h"
#include "panels/WaitDlg.h"
#include "support/ModalDriver.h"
#include "support/TestPaths.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNComboBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/ToolButton.h"

namespace {

using apptest::searchRecord;
using apptest::waitUntil;
using apptest::WindowFixture;

// Row keys for the tests. They differ only in the last byte, and row() finds a row by this text.
const std::string kMacA = "02:00:00:00:00:0A";
const std::string kMacB = "02:00:00:00:00:0B";
const std::string kMacC = "02:00:00:00:00:0C";

// ---- settings read at construction ----

struct SettingsCase {
    const char* what;
    const char* ini;  // lines of section CONFIG
    int interval;
    QSize size;
    bool barShown;
    int checkedSeconds;  // -1: no refresh action checked
};

class WindowSettings : public WindowFixture, public ::testing::WithParamInterface<SettingsCase> {};

// Every entry of the row is written to the user settings before makeWindow, so the constructor
// reads them.
TEST_P(WindowSettings, ReadAtConstruction) {
    const SettingsCase& c = GetParam();
    // Parts are separated by ';' and empty parts are skipped, so an empty ini string writes
    // nothing. Each part is split at '=' into key and value.
    for (const QString& line : QString::fromUtf8(c.ini).split(';', Qt::SkipEmptyParts)) {
        const QStringList kv = line.split('=');
        ASSERT_TRUE(GetUserIni().SetString(kv[0].toStdWString(), kv[1].toStdWString(), L"CONFIG"))
            << line.toStdString();
    }
    // The fixture's interval is set before the window is made, so the window is built with it.
    interval = c.interval;
    makeWindow();
    EXPECT_EQ(window->size(), c.size) << c.what;
    EXPECT_EQ(window->deviceBarButton()->isChecked(), c.barShown) << c.what;
    EXPECT_EQ(window->previewWidget()->isVisible(), c.barShown) << c.what;
    // The data of an action is its interval in seconds. The last checked action wins, and -1 stays
    // when none is checked.
    int checked = -1;
    for (QAction* a : window->refreshMenu()->actions()) {
        if (a->isChecked()) checked = a->data().toInt();
    }
    EXPECT_EQ(checked, c.checkedSeconds) << c.what;
    // The minimum size does not depend on any stored setting.
    EXPECT_EQ(window->minimumSize(), QSize(850, 800));
}

// Sizes of 0 and below give the default 1120x800 frame. Neither interval 0 nor 7 leaves a refresh
// action checked.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowSettings,
    ::testing::Values(
        SettingsCase{"sizes 0 and -5", "DialogWidth=0;DialogHeight=-5", 5, {1120, 800}, true, 5},
        SettingsCase{"stored size", "DialogWidth=900;DialogHeight=820", 10, {900, 820}, true, 10},
        SettingsCase{"bar hidden", "VideoBarVisible=false", 15, {1120, 800}, false, 15},
        SettingsCase{"interval off", "", 0, {1120, 800}, true, -1},
        SettingsCase{"interval 7", "", 7, {1120, 800}, true, -1}));

// The window starts with focus on its maximise button.
TEST_F(WindowFixture, FrameSizesMaximiseKeysAndFocus) {
    makeWindow();
    EXPECT_TRUE(window->maxButton()->hasFocus());
    window->resize(1000, 850);
    // The size goes to the file from the window's settings writer.
    ASSERT_TRUE(window->flushUserSettings());
    EXPECT_EQ(GetUserIni().GetInt(L"DialogWidth", 0, L"CONFIG"), 1000);
    EXPECT_EQ(GetUserIni().GetInt(L"DialogHeight", 0, L"CONFIG"), 850);
    // The normal geometry is kept, so the exact restore after un-maximising can be checked.
    const QRect normal = window->geometry();
    // A double click on the title maximises; the size is not written.
    QTest::mouseDClick(window->titleLabel(), Qt::LeftButton);
    ASSERT_TRUE(window->isMaximised());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->geometry().topLeft(), screen.topLeft());
    // On a screen smaller than the minimum size, the maximised window keeps the minimum size.
    EXPECT_EQ(window->size(), screen.size().expandedTo(window->minimumSize()));
    ASSERT_TRUE(window->flushUserSettings());
    // The width is still the 1000 written before, so maximising wrote nothing.
    EXPECT_EQ(GetUserIni().GetInt(L"DialogWidth", 0, L"CONFIG"), 1000);
    // The window maximises by its own geometry and does not set Qt's maximised state.
    EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
    // Calling the slot again restores the window to the exact geometry it had before.
    window->slot_btnMaxClicked();
    EXPECT_FALSE(window->isMaximised());
    EXPECT_EQ(window->geometry(), normal);
    // Escape does not close the window.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    // A press in the title bar drags.
    const QPoint before = window->pos();
    // A press at (300, 20) in the title bar and a move to (340, 45) give a delta of (40, 25), and
    // the window must move by exactly that. The move event carries the held left button and its
    // global position.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(300, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(340, 45),
                     QPointF(window->mapToGlobal(QPoint(340, 45))), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(window.get(), &move);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(340, 45));
    EXPECT_EQ(window->pos(), before + QPoint(40, 25));
    // Nine tabs in their order; the preview target with its rectangle.
    ASSERT_EQ(window->settingsTabs()->count(), 9);
    EXPECT_EQ(window->settingsTabs()->tabText(0), QStringLiteral("IDCS_DEVICE_MUL_UPDATE"));
    EXPECT_EQ(window->settingsTabs()->tabText(8), QStringLiteral("IDCS_DEVICE_ACTIVATED"));
    EXPECT_NE(qobject_cast<DeviceNetConfigDlg*>(window->settingsPanel(1)), nullptr);
    EXPECT_NE(qobject_cast<DeviceCodeConfigDlg*>(window->settingsPanel(2)), nullptr);
    EXPECT_NE(qobject_cast<DevicePicParamDlg*>(window->settingsPanel(4)), nullptr);
    // The recorder's fields are read inside rec.with, as everywhere else in these tests.
    rec.with([&] {
        EXPECT_TRUE(rec.playTarget);
        EXPECT_EQ(rec.playRect.right, 309);
        EXPECT_EQ(rec.playRect.bottom, 214);
    });
    // The help actions carry their ids.
    QList<int> ids;
    for (QAction* a : window->helpMenu()->actions()) {
        if (!a->isSeparator()) ids << a->data().toInt();
    }
    // Separators carry no id. The remaining actions hold 0 to 3 in menu order.
    EXPECT_EQ(ids, (QList<int>{0, 1, 2, 3}));
}

// A user dragging the frame makes a resize event per step. The GUI thread
// hands each size to the window's settings writer and never writes the file
// itself: while the writer is held in its first write, a hundred resizes run
// and the file is not touched; released, the writer writes only the last
// size, and closing the window leaves the size of its last resize in the file.
TEST_F(WindowFixture, ResizesWriteTheSizeOffTheGuiThread) {
    // One write handed to the settings hook: the thread it ran on, and the key and value.
    struct Write {
        bool onGui;
        std::wstring key, value;
    };
    // Shared with the writer thread, which may outlive this scope when a
    // check ends the test early; opened at the latest when the scope ends.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<Write> writes;
        bool open = false;
        // Sets open under the lock and notifies after unlocking. A waiter re-checks open, so the
        // notify cannot be lost.
        void release() {
            {
                std::lock_guard<std::mutex> l(lock);
                open = true;
            }
            changed.notify_all();
        }
    };
    // Shared ownership keeps the gate alive for the hook's copy even after this test's locals are
    // gone.
    const auto gate = std::make_shared<Gate>();
    // The deleter only releases the gate and deletes nothing, so an ASSERT that leaves the test
    // early still frees a held writer instead of leaving it waiting 60 s.
    const std::unique_ptr<Gate, void (*)(Gate*)> opener(gate.get(), [](Gate* g) { g->release(); });
    // Replaces the window's file write. It records each call, holds writer-thread calls until the
    // gate opens, and then writes through to the real user ini.
    settingWrite = [gate](const std::wstring& key, const std::wstring& value,
                          const std::wstring& section) {
        const bool onGui = QThread::currentThread() == qApp->thread();
        {
            std::unique_lock<std::mutex> l(gate->lock);
            gate->writes.push_back({onGui, key, value});
            gate->changed.notify_all();
            // The writer's first write waits for the test; the GUI thread
            // never does, so a write made there fails the checks, not the run.
            if (!onGui) {
                // Once open is set it stays set, so only writes made before the release wait. The
                // 60 s cap keeps a gate that is never released from hanging the writer for good.
                gate->changed.wait_for(l, std::chrono::seconds(60), [&] { return gate->open; });
            }
        }
        return GetUserIni().SetString(key, value, section);
    };
    // Gives back a copy of the write records taken under the lock, so the checks never read the
    // vector while the writer appends to it.
    auto written = [&] {
        std::lock_guard<std::mutex> l(gate->lock);
        return gate->writes;
    };
    makeWindow();
    // Showing the window resized it: the writer is now held in that write.
    ASSERT_TRUE(waitUntil([&] { return !written().empty(); }));
    // The file's inode and modification time before the resizes show later whether anything wrote
    // or replaced the file.
    const std::string path = qyn::WideToUtf8(GetUserIni().Path());
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    // The sizes go from 901x801 to 1000x900. Only the last size should reach the file.
    for (int i = 1; i <= 100; ++i) window->resize(900 + i, 800 + i);
    ASSERT_EQ(window->size(), QSize(1000, 900));
    // Still one record, the held write. No new hook call ran on the GUI thread, and the writer is
    // still blocked in its first call.
    EXPECT_EQ(written().size(), 1u) << "the GUI thread waited for no write";
    struct stat after {};
    const bool exists = ::stat(path.c_str(), &after) == 0;
    EXPECT_EQ(exists, existed);
    // The same inode and the same modification time to the nanosecond show the file was neither
    // rewritten in place nor swapped for a new one.
    if (existed && exists) {
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not replaced";
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    // The writer is freed before the flush, because the flush has to wait for it.
    gate->release();
    ASSERT_TRUE(window->flushUserSettings());
    EXPECT_EQ(GetUserIni().GetInt(L"DialogWidth", 0, L"CONFIG"), 1000);
    EXPECT_EQ(GetUserIni().GetInt(L"DialogHeight", 0, L"CONFIG"), 900);
    // The first round (the shown width, and its height unless that came
    // after the round began) and one more with the last size.
    std::vector<Write> all = written();
    // The first round gave one or two writes and the round with the last size gave two more, so 3
    // or 4 records in all.
    ASSERT_GE(all.size(), 3u);
    ASSERT_LE(all.size(), 4u);
    for (const Write& w : all) EXPECT_FALSE(w.onGui) << qyn::WideToUtf8(w.key);
    std::map<std::wstring, std::wstring> last;
    // The last two records are the final round. Keyed by name, they must hold exactly the width
    // 1000 and the height 900.
    for (size_t k = all.size() - 2; k < all.size(); ++k) last[all[k].key] = all[k].value;
    EXPECT_EQ(last, (std::map<std::wstring, std::wstring>{{L"DialogWidth", L"1000"},
                                                          {L"DialogHeight", L"900"}}));
    // Maximised, nothing is handed over.
    window->slot_btnMaxClicked();
    ASSERT_TRUE(window->isMaximised());
    ASSERT_TRUE(window->flushUserSettings());
    // An unchanged count shows that the maximised size never reached the hook.
    EXPECT_EQ(written().size(), all.size());
    window->slot_btnMaxClicked();
    ASSERT_FALSE(window->isMaximised());
    // The last resize before the window goes reaches the file with it.
    window->resize(1050, 860);
    // Destroying the window must get the pending 1050x860 to the file before it is gone.
    window.reset();
    EXPECT_EQ(GetUserIni().GetInt(L"DialogWidth", 0, L"CONFIG"), 1050);
    EXPECT_EQ(GetUserIni().GetInt(L"DialogHeight", 0, L"CONFIG"), 860);
    for (const Write& w : written()) EXPECT_FALSE(w.onGui) << qyn::WideToUtf8(w.key);
}

// Hiding the bar stores false and gives the tree 316 more pixels of width. Showing it again stores
// true and restores the width.
TEST_F(WindowFixture, DeviceBarToggleWritesAndRelaysOut) {
    makeWindow();
    const int treeWidth = window->deviceTree()->width();
    window->deviceBarButton()->click();
    // The default passed here is true, so reading false shows that false was really written. The
    // next check reverses the default for the same reason.
    EXPECT_FALSE(GetUserIni().GetBool(L"VideoBarVisible", true, L"CONFIG"));
    EXPECT_FALSE(window->previewWidget()->isVisible());
    EXPECT_EQ(window->deviceTree()->width(), treeWidth + 316);
    window->deviceBarButton()->click();
    EXPECT_TRUE(GetUserIni().GetBool(L"VideoBarVisible", false, L"CONFIG"));
    EXPECT_EQ(window->deviceTree()->width(), treeWidth);
}

// ---- rows ----

TEST_F(WindowFixture, AnnouncedDeviceFillsEveryColumn) {
    // searchRecord supplies the defaults seen in the cells below. The test sets only the ports,
    // the build and the version.
    makeWindow();
    auto r = searchRecord(kMacA, "127.1.0.10");
    r->httpPort = 8080;
    r->dataPort = 6036;
    r->build = 7;
    // The build number goes in before the letter suffix: "V2.1.0beta" with build 7 is shown as
    // "V2.1.0(7)beta".
    qyn::CopyField(r->softwareVer, "V2.1.0beta");
    announce(r);
    QTreeWidgetItem* item = row(kMacA);
    ASSERT_NE(item, nullptr);
    // A new row starts unchecked. The check column's user data holds the MAC, which is the row's
    // key.
    EXPECT_EQ(item->checkState(COL_CHECK), Qt::Unchecked);
    EXPECT_EQ(item->data(COL_CHECK, Qt::UserRole).toString(), QString::fromStdString(kMacA));
    const std::pair<int, const char*> cells[] = {
        {COL_NAME, "IPCamera"},
        {COL_TYPE, "IPC"},
        {COL_MODEL, "IPC-A1"},
        {COL_IP, "127.1.0.10"},
        {COL_HTTP_PORT, "8080"},
        {COL_DATA_PORT, "6036"},
        {COL_MASK, "255.0.0.0"},
        {COL_GATEWAY, "127.0.0.1"},
        {COL_SOFTWARE_VER, "V2.1.0(7)beta"},
        {COL_BUILD_DATE, "2026-01-15"},
        {COL_MAC, kMacA.c_str()},
        {COL_KERNEL_VER, "4.9.37"},
        {COL_RUNNING_TIME, "59IDCS_MINUTE"},
        {COL_ACTIVATED, "IDCS_DEV_YES_ACTIVATED"},
    };
    // Every listed cell is also centred.
    for (const auto& [column, text] : cells) {
        EXPECT_EQ(item->text(column), QString::fromUtf8(text)) << column;
        EXPECT_EQ(item->textAlignment(column), int(Qt::AlignCenter)) << column;
    }
    // The running time cell keeps its seconds as user data: 3540 s, shown as 59 minutes.
    EXPECT_EQ(item->data(COL_RUNNING_TIME, Qt::UserRole).toLongLong(), 3540);
    EXPECT_EQ(window->totalCountLabel()->text(), QStringLiteral("1"));
    rec.with([&] {
        EXPECT_EQ(rec.upgradeOnline, std::vector<std::string>{kMacA});
        // No upgrade of it runs: there is no record there to bring up to date.
        EXPECT_TRUE(rec.upgradeUpdates.empty());
        // Marking kMacA as an upgrade task makes the next change event hand its record to the
        // upgrade side.
        upgradeTasks.insert(kMacA);
    });
    // A device being upgraded gets the search's record as the row changes.
    auto moved = searchRecord(kMacA, "127.1.0.20");
    // A changed event for a known MAC updates that row in place.
    announce(moved, SEARCH_DEVICE_CHANGED);
    EXPECT_EQ(row(kMacA)->text(COL_IP), QStringLiteral("127.1.0.20"));
    rec.with([&] {
        EXPECT_EQ(rec.upgradeUpdates, std::vector<std::string>{kMacA});
        upgradeTasks.clear();
    });
    // New rows come in at the top; the type menu gains each type once.
    announce(searchRecord(kMacB, "127.1.0.11", "NVR"));
    announce(searchRecord(kMacC, "127.1.0.12", "IPC"));
    // The last announced device sits at index 0.
    EXPECT_EQ(window->deviceTree()->topLevelItem(0), row(kMacC));
    QStringList types;
    for (QAction* a : window->typeFilterMenu()->actions()) types << a->text();
    // Both cameras are IPC, yet the type appears once, after the all-devices entry.
    EXPECT_EQ(types, (QStringList{"IDCS_ALL_DEVICE", "IPC", "NVR"}));
}

// The answer hook runs on a background thread, so its counter and switch are atomic.
TEST_F(WindowFixture, ReannouncedDeviceKeepsOneRowAndOneNameRead) {
    std::atomic<int> reads{0};
    std::atomic<bool> giveName{true};
    nameAnswer = [&](const std::string&) {
        ++reads;
        return giveName ? std::string("Lobby") : std::string();
    };
    makeWindow();
    auto r = searchRecord(kMacA, "127.1.0.10");
    announce(r);
    // The name comes from the background read, so the check waits for its answer to reach the row.
    ASSERT_TRUE(waitUntil([&] { return row(kMacA)->text(COL_NAME) == QStringLiteral("Lobby"); }));
    auto changed = searchRecord(kMacA, "127.1.0.99");
    announce(changed, SEARCH_DEVICE_CHANGED);
    sentinel();
    // The changed event moved the address but added no second row.
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(row(kMacA)->text(COL_IP), QStringLiteral("127.1.0.99"));
    // The saved name beats the search's name on every later event.
    EXPECT_EQ(row(kMacA)->text(COL_NAME), QStringLiteral("Lobby"));
    EXPECT_EQ(window->findOnlineDevice(QString::fromStdString(kMacA))->name,
              QStringLiteral("Lobby"));
    // The sentinel: a new device's read queues behind any read the second
    // event could have posted.
    announce(searchRecord(kMacC, "127.1.0.12"));
    ASSERT_TRUE(waitUntil([&] {
        return rec.with([&] { return !rec.nameReads.empty() && rec.nameReads.back() == kMacC; });
    }));
    // Its answer shown: every read queued before it has been answered.
    ASSERT_TRUE(waitUntil([&] { return row(kMacC)->text(COL_NAME) == QStringLiteral("Lobby"); }));
    // Two reads: one when kMacA was found and one for kMacC. The changed event read nothing again.
    EXPECT_EQ(reads.load(), 2);
    rec.with([&] { EXPECT_EQ(std::count(rec.nameReads.begin(), rec.nameReads.end(), kMacA), 1); });
    rec.with([&] {
        EXPECT_EQ(std::count(rec.upgradeOnline.begin(), rec.upgradeOnline.end(), kMacA), 1)
            << "only a found event tells";
    });
    // A refresh forgets the saved names.
    window->slot_refresh();
    EXPECT_EQ(rowCount(), 0);
    // The earlier reads are cleared, so the next wait counts only the read for the re-announced
    // device.
    rec.with([&] { rec.nameReads.clear(); });
    rec.with([&] { EXPECT_EQ(rec.manualSearches, 1); });
    // From here the hook answers with an empty name, and the row must keep the name from the
    // search.
    giveName = false;
    announce(searchRecord(kMacA, "127.1.0.10"));
    // A refused or empty read keeps the search name.
    ASSERT_TRUE(waitUntil([&] { return rec.with([&] { return rec.nameReads.size() == 1; }); }));
    // The sentinel makes sure the empty answer has been handled before the name is checked.
    sentinel();
    EXPECT_EQ(row(kMacA)->text(COL_NAME), QStringLiteral("IPCamera"));
}

TEST_F(WindowFixture, GoneDeviceLeavesUnlessUpgrading) {
    makeWindow();
    auto a = searchRecord(kMacA, "127.1.0.10", "NVR");
    auto b = searchRecord(kMacB, "127.1.0.11", "IPC");
    auto c = searchRecord(kMacC, "127.1.0.12", "IPC");
    announce(a);
    announce(b);
    announce(c);
    // Setting the check state alone does not update the window's count, so the click slot is
    // called as a user's click would.
    row(kMacB)->setCheckState(COL_CHECK, Qt::Checked);
    window->slot_itemClicked(row(kMacB), COL_CHECK);
    EXPECT_EQ(window->checkedRows(), 1);
    // An upgrade task keeps the row and the record.
    rec.with([&] { upgradeTasks.insert(kMacB); });
    // With an upgrade task running, a gone event keeps the row and the record and only tells the
    // upgrade side.
    gone(b);
    EXPECT_NE(row(kMacB), nullptr);
    EXPECT_NE(window->findOnlineDevice(QString::fromStdString(kMacB)), nullptr);
    rec.with([&] {
        upgradeTasks.clear();
        EXPECT_EQ(rec.upgradeOffline, std::vector<std::string>{kMacB});
    });
    // Without the task the same event removes the row and the record. It also takes B's check off
    // the count, leaving 2 rows and 0 checked.
    gone(b);
    EXPECT_EQ(row(kMacB), nullptr);
    EXPECT_EQ(window->findOnlineDevice(QString::fromStdString(kMacB)), nullptr);
    EXPECT_EQ(window->checkedRows(), 0);
    EXPECT_EQ(window->totalRows(), 2);
    EXPECT_EQ(window->totalCountLabel()->text(), QStringLiteral("2"));
    auto typeActions = [&] {
        QStringList t;
        for (QAction* x : window->typeFilterMenu()->actions()) t << x->text();
        return t;
    };
    // One of two cameras gone: the type stays; the last NVR gone: it goes.
    EXPECT_TRUE(typeActions().contains(QStringLiteral("IPC")));
    // Removing the only NVR drops its type action, while IPC remains for kMacC.
    gone(a);
    EXPECT_FALSE(typeActions().contains(QStringLiteral("NVR")));
    EXPECT_TRUE(typeActions().contains(QStringLiteral("IPC")));
    // A gone event for an unknown device changes nothing else.
    gone(searchRecord("02:00:00:00:00:EE", "127.1.0.99"));
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(WindowFixture, FiltersRebuildAndUncheck) {
    makeWindow();
    announce(searchRecord(kMacA, "192.168.1.10"));
    announce(searchRecord(kMacB, "192.168.1.9", "NVR"));
    announce(searchRecord(kMacC, "192.168.001.015"));
    row(kMacA)->setCheckState(COL_CHECK, Qt::Checked);
    window->slot_ipaddressMenuTriggered(QStringLiteral("192.168.1.10"),
                                        QStringLiteral("192.168.1.20"));
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(row(kMacB), nullptr);
    EXPECT_EQ(row(kMacA)->checkState(COL_CHECK), Qt::Unchecked);
    EXPECT_EQ(window->totalCountLabel()->text(), QStringLiteral("2"));
    // Every rebuilt row asks again for its name.
    EXPECT_TRUE(waitUntil([&] { return rec.with([&] { return rec.nameReads.size() == 5u; }); }));
    // A type action narrows further; "all devices" lifts only the type.
    QAction* ipc = nullptr;
    for (QAction* a : window->typeFilterMenu()->actions()) {
        if (a->text() == QStringLiteral("NVR")) ipc = a;
    }
    ASSERT_NE(ipc, nullptr);
    ipc->trigger();
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(window->totalCountLabel()->text(), QStringLiteral("0"));
    // The first action of the type group is "all devices". It lifts the type filter but keeps the
    // address filter.
    window->typeActionGroup()->actions().first()->trigger();
    EXPECT_EQ(rowCount(), 2);
    // After the address filter is cleared, all three rows are back.
    window->slot_filterCleared(3);
    EXPECT_EQ(rowCount(), 3);
    // A device announced later passes the same test.
    window->slot_deviceNameMenuTriggered(QStringLiteral("Front"));
    EXPECT_EQ(rowCount(), 0);
    announce(searchRecord("02:00:00:00:00:0D", "192.168.1.12", "IPC", "FrontCam"));
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(WindowFixture, HeaderSortsAndKeepsWidthsAndVisibility) {
    makeWindow();
    announce(searchRecord(kMacA, "10.0.0.3"));
    announce(searchRecord(kMacB, "10.0.0.20"));
    announce(searchRecord(kMacC, "9.0.0.1"));
    DeviceTreeHeaderView* header = window->treeHeader();
    // The press point is 30 pixels into the IP section and halfway down the header, so it lands
    // inside that section.
    const QPoint at(header->sectionViewportPosition(COL_IP) + 30, header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, at);
    QStringList order;
    for (int i = 0; i < rowCount(); ++i)
        order << window->deviceTree()->topLevelItem(i)->text(COL_IP);
    // The order one click on the header must give.
    EXPECT_EQ(order, (QStringList{"10.0.0.20", "10.0.0.3", "9.0.0.1"}));
    // Rows added later come in at the top, unsorted.
    announce(searchRecord("02:00:00:00:00:0D", "1.1.1.1"));
    EXPECT_EQ(window->deviceTree()->topLevelItem(0)->text(COL_IP), QStringLiteral("1.1.1.1"));
    // A width change is written; hiding keeps the stored width.
    header->resizeSection(COL_IP, 180);
    // The IP column's settings live in section LIST_COLUMN_04.
    EXPECT_EQ(GetUserIni().GetInt(L"width", 0, L"LIST_COLUMN_04"), 180);
    header->columnAction(COL_IP)->trigger();
    EXPECT_TRUE(header->isSectionHidden(COL_IP));
    EXPECT_EQ(GetUserIni().GetString(L"visible", L"", L"LIST_COLUMN_04"), L"false");
    // Hiding a column writes visible=false and leaves the stored width alone.
    EXPECT_EQ(GetUserIni().GetInt(L"width", 0, L"LIST_COLUMN_04"), 180);
    EXPECT_FALSE(window->columnVisible().value(COL_IP));
}

// ---- background reads ----

TEST_F(WindowFixture, RunningTimeStepsAMinuteEverySixtyTicks) {
    // With a 1 ms tick, sixty ticks pass quickly. The camera's 3540 s becomes 3600 s, shown as 1
    // hour 0 minutes.
    timings.runningTimeTickMs = 1;
    makeWindow();
    auto nvr = searchRecord(kMacB, "127.1.0.11", "NVR");
    announce(nvr);
    announce(searchRecord(kMacA, "127.1.0.10"));
    ASSERT_TRUE(waitUntil([&] {
        return row(kMacA)->text(COL_RUNNING_TIME) == QStringLiteral("1IDCS_HOUR0IDCS_MINUTE");
    }));
    EXPECT_EQ(row(kMacA)->data(COL_RUNNING_TIME, Qt::UserRole).toLongLong(), 3600);
    // The online record keeps the running time as a string of seconds.
    EXPECT_EQ(window->findOnlineDevice(QString::fromStdString(kMacA))->runningTime,
              QStringLiteral("3600"));
    // The NVR still shows its starting 59 minutes, because only the camera's time moved.
    EXPECT_EQ(row(kMacB)->text(COL_RUNNING_TIME), QStringLiteral("59IDCS_MINUTE"));
}

TEST_F(WindowFixture, DeviceTimeOnlyWhileItsColumnIsShown) {
    timings.deviceTimeMs = 1;
    makeWindow();
    announce(searchRecord(kMacB, "127.1.0.11", "NVR"));
    announce(searchRecord(kMacA, "127.1.0.10"));
    // Hidden by default: a round ends before it posts anything.
    for (int i = 0; i < 20; ++i) window->slot_handleDevTimeTimer();
    rec.with([&] { EXPECT_TRUE(rec.timeReads.empty()); });
    // Triggering the column action shows the column, and the timed rounds begin reading.
    window->treeHeader()->columnAction(COL_DEVICE_TIME)->trigger();
    ASSERT_TRUE(
        waitUntil([&] { return row(kMacA)->text(COL_DEVICE_TIME) == "2026-12-14 10:00:00"; }));
    rec.with([&] {
        for (const std::string& mac : rec.timeReads) EXPECT_EQ(mac, kMacA) << "cameras only";
    });
    // The NVR is never read, so its cell stays empty.
    EXPECT_TRUE(row(kMacB)->text(COL_DEVICE_TIME).isEmpty());
}

TEST_F(WindowFixture, ClosingDuringAHeldReadSendsNoLateUpdate) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    // The name read blocks inside the hook until the test releases it, so the window can be
    // destroyed while the read is in flight.
    nameAnswer = [&](const std::string&) {
        std::unique_lock<std::mutex> g(m);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
        return std::string("Late");
    };
    makeWindow();
    announce(searchRecord(kMacA, "127.1.0.10"));
    {
        std::unique_lock<std::mutex> g(m);
        // The read must have started before destroy runs, or the test would not cover a read that
        // is being held.
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return entered; }));
    }
    // Destroying the window empties the list while the read is still held.
    window->destroy();
    EXPECT_EQ(rowCount(), 0);
    {
        std::lock_guard<std::mutex> g(m);
        // The read is released only after destroy, so its answer comes too late.
        release = true;
    }
    cv.notify_all();
    window.reset();  // joins the read
    // Any update the late answer posted would be delivered here, to a window that has no rows.
    QCoreApplication::processEvents();
}

// The window leaves the frameless helper on its way down: the helper's
// mouse tracking and hover attribute are gone.
TEST_F(WindowFixture, DestroyDetachesTheFramelessHelper) {
    makeWindow();
    ASSERT_TRUE(window->hasMouseTracking());
    ASSERT_TRUE(window->testAttribute(Qt::WA_Hover));
    window->destroy();
    EXPECT_FALSE(window->hasMouseTracking());
    EXPECT_FALSE(window->testAttribute(Qt::WA_Hover));
}

// The window opens on the firmware panel; each other panel is made when its
// tab is first clicked, fills its page, and its fields take the keyboard
// place of their tab: after the tab bar, in tab order, before the widgets
// made after the tabs.
TEST_F(WindowFixture, SettingsPanelsMadeWhenFirstShownInTheirKeyboardPlace) {
    makeWindow();
    QTabWidget* tabs = window->settingsTabs();
    // Each tab page is a LazyPanelPage, which builds its panel on demand.
    auto page = [&](int tab) { return static_cast<LazyPanelPage*>(tabs->widget(tab)); };
    ASSERT_EQ(tabs->currentIndex(), 0);
    ASSERT_NE(page(0)->builtPanel(), nullptr);
    EXPECT_TRUE(page(0)->builtPanel()->isVisible());
    // At start only the firmware tab, tab 0, has a built panel.
    for (int tab = 1; tab < tabs->count(); ++tab)
        EXPECT_EQ(page(tab)->builtPanel(), nullptr) << tab;

    // The panel class expected for each tab, in tab order.
    const char* const kinds[] = {"DeviceUpdateDlg",    "DeviceNetConfigDlg", "DeviceCodeConfigDlg",
                                 "DevicePwdConfigDlg", "DevicePicParamDlg",  "DeviceZoneDlg",
                                 "DeviceOsdDlg",       "DeviceDatetimeDlg",  "CDeviceActivateDlg"};
    for (int tab = 0; tab < tabs->count(); ++tab) {
        // The centre of each tab's rectangle is clicked, as a user would switch tabs.
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                          tabs->tabBar()->tabRect(tab).center());
        ASSERT_EQ(tabs->currentIndex(), tab);
        QWidget* panel = page(tab)->builtPanel();
        ASSERT_NE(panel, nullptr) << tab;
        EXPECT_STREQ(panel->metaObject()->className(), kinds[tab]);
        EXPECT_EQ(window->settingsPanel(tab), panel);
        EXPECT_TRUE(panel->isVisible()) << tab;
        // A built panel covers its whole page.
        EXPECT_EQ(panel->geometry(), page(tab)->rect()) << tab;
    }

    // Each focusable widget of the window's keyboard order, by owner: the
    // tab bar with its scroll buttons (-1), panel n (n), anything else (-2);
    // runs of one owner as one.
    std::vector<int> owners;
    // The walk goes once round the focus chain, from the window back to the window.
    QWidget* w = window.get();
    do {
        w = w->nextInFocusChain();
        // Only widgets reachable with the Tab key count.
        if (w->focusPolicy() & Qt::TabFocus) {
            QTabBar* bar = tabs->tabBar();
            int owner = w == bar || bar->isAncestorOf(w) ? -1 : -2;
            for (int tab = 0; tab < tabs->count(); ++tab) {
                // A widget inside a page belongs to that page's panel, whatever the default owner
                // was.
                if (page(tab)->isAncestorOf(w)) owner = tab;
            }
            // Consecutive widgets with the same owner collapse into one entry, so only the order
            // of the owners is compared.
            if (owners.empty() || owners.back() != owner) owners.push_back(owner);
        }
    } while (w != window.get());
    const auto bar = std::find(owners.begin(), owners.end(), -1);
    ASSERT_NE(bar, owners.end());
    std::vector<int> afterBar(bar + 1, owners.end());
    std::vector<int> expected;
    // The order expected after the bar: each panel that has a Tab-focusable child, in tab order,
    // then the widgets made after the tabs.
    for (int tab = 0; tab < tabs->count(); ++tab) {
        const QList<QWidget*> inside = page(tab)->builtPanel()->findChildren<QWidget*>();
        if (std::any_of(inside.begin(), inside.end(),
                        [](QWidget* c) { return (c->focusPolicy() & Qt::TabFocus) != 0; })) {
            expected.push_back(tab);
        }
    }
    expected.push_back(-2);
    // Cutting afterBar to the expected length ignores anything after the first run of other
    // widgets. A shorter afterBar stays short and fails the comparison.
    afterBar.resize(std::min(afterBar.size(), expected.size()));
    EXPECT_EQ(afterBar, expected);
}

// ---- selection and preview ----

// The wait indicator of a starting preview: over the preview area, modal
// while shown; its guard hides it when no result comes, and it is not modal
// once hidden.
TEST_F(WindowFixture, WaitIndicatorStandsOverThePreviewAreaModalUntilItsGuard) {
    // With a 300 ms guard, the indicator must hide soon after it shows when no result comes.
    timings.waitGuardMs = 300;
    makeWindow();
    announce(searchRecord(kMacA, "127.1.0.10"));
    // The window is moved off the origin, so the indicator's position is checked against the
    // window's real screen position.
    window->move(40, 30);
    window->deviceTree()->setCurrentItem(row(kMacA));
    // The start result shows the indicator over the preview area.
    result(kMacA, CFG_TYPE_PREVIEW_START, 0);
    CWaitDlg* wait = window->waitIndicator();
    ASSERT_TRUE(waitUntil([&] { return wait->isVisible(); }));
    EXPECT_TRUE(wait->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), wait);
    const QPoint corner = window->previewArea()->mapTo(window.get(), QPoint(0, 0));
    EXPECT_EQ(window->previewOffset(), corner);
    // The indicator sits at a fixed offset inside the preview area, relative to the window's
    // position.
    EXPECT_EQ(wait->pos(), window->pos() + corner + QPoint(125, 78));
    // No result: the guard hides it.
    ASSERT_TRUE(waitUntil([&] { return !wait->isVisible(); }));
    EXPECT_FALSE(wait->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // A failing preview result ends the start, so the tree is enabled again before the test ends.
    result(kMacA, CFG_TYPE_PREVIEW, RESULT_START_FAIL);
    ASSERT_TRUE(waitUntil([&] { return window->deviceTree()->isEnabled(); }));
}

TEST_F(WindowFixture, PreviewStartsThenSucceeds) {
    makeWindow();
    auto r = searchRecord(kMacA, "127.1.0.10");
    qyn::CopyField(r->manufacturer, "DI_RURU");
    announce(r);
    window->deviceTree()->setCurrentItem(row(kMacA));
    // Selecting a row starts the preview straight away: the row shows the starting text, the tree
    // is disabled and the MAC field shows the device.
    EXPECT_EQ(row(kMacA)->text(COL_EXPLAIN), QStringLiteral("IDCS_STARTTING"));
    EXPECT_FALSE(window->deviceTree()->isEnabled());
    EXPECT_EQ(window->currentMacEdit()->text(), QString::fromStdString(kMacA));
    ASSERT_TRUE(waitUntil([&] { return rec.with([&] { return rec.previewMacs.size() == 1; }); }));
    rec.with([&] {
        // The recorded start asks for RTSP as 1.
        EXPECT_EQ(rec.previewRtsp[0], 1);
        EXPECT_EQ(rec.previewPasswords[0], "907318") << "the default device password";
    });
    // The start result shows the wait indicator. The success result then makes this device the
    // previewed one.
    result(kMacA, CFG_TYPE_PREVIEW_START, 0);
    ASSERT_TRUE(waitUntil([&] { return window->waitIndicator()->isVisible(); }));
    result(kMacA, CFG_TYPE_PREVIEW, RESULT_START_OK);
    ASSERT_TRUE(waitUntil([&] { return window->previewedMac() == QString::fromStdString(kMacA); }));
    EXPECT_TRUE(window->deviceTree()->isEnabled());
    EXPECT_FALSE(window->waitIndicator()->isVisible());
    // The status column keeps the icon path as user data.
    EXPECT_EQ(row(kMacA)->data(COL_STATUS, Qt::UserRole).toString(),
              QStringLiteral(":/skin/success.png"));
    EXPECT_EQ(row(kMacA)->text(COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    EXPECT_TRUE(window->previewWidget()->updatesEnabled());
    EXPECT_FALSE(window->previewMessageLabel()->isVisible());
    // The previewed device leaving stops its preview.
    const int stops = rec.with([&] { return rec.stopPreviews; });
    // The previewed device going away stops the preview, so the stop count grows.
    gone(r);
    rec.with([&] { EXPECT_GT(rec.stopPreviews, stops); });
}

TEST_F(WindowFixture, WrongPasswordShowsInRowAndVideo) {
    makeWindow();
    announce(searchRecord(kMacA, "127.1.0.10"));
    window->deviceTree()->setCurrentItem(row(kMacA));
    ASSERT_TRUE(waitUntil([&] { return rec.with([&] { return rec.previewMacs.size() == 1; }); }));
    // A wrong-password result shows the same text in the row and over the video. Nothing is
    // previewed, and updates stay on.
    result(kMacA, CFG_TYPE_PREVIEW, RESULT_USERPWD_ERROR);
    ASSERT_TRUE(waitUntil([&] { return window->deviceTree()->isEnabled(); }));
    EXPECT_EQ(row(kMacA)->text(COL_EXPLAIN), QStringLiteral("IDCS_USERPWD_ERROR"));
    EXPECT_EQ(row(kMacA)->data(COL_STATUS, Qt::UserRole).toString(),
              QStringLiteral(":/skin/fail.png"));
    EXPECT_EQ(window->previewMessageLabel()->text(), QStringLiteral("IDCS_USERPWD_ERROR"));
    EXPECT_TRUE(window->previewMessageLabel()->isVisible());
    EXPECT_TRUE(window->previewedMac().isEmpty());
    EXPECT_TRUE(window->previewWidget()->updatesEnabled());
}

// One row of the refusal table: a label, the device's series, version and activation state, and
// the message expected for it.
struct RefusedCase {
    const char* what;
    const char* series;
    const char* version;
    bool activated;
    const char* message;  // empty: previewed
};

class PreviewRefusal : public WindowFixture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PreviewRefusal, ReachesNoDevice) {
    const RefusedCase& c = GetParam();
    makeWindow();
    auto r = searchRecord(kMacA, "127.1.0.10", c.series);
    qyn::CopyField(r->softwareVer, c.version);
    r->activated = c.activated ? 1 : 0;
    announce(r);
    announce(searchRecord(kMacB, "127.1.0.11"));  // the sentinel's row
    // Selecting kMacA and then the always-previewed kMacB queues their jobs in order. Once kMacB's
    // start is recorded, kMacA's start, if any, was recorded before it.
    window->deviceTree()->setCurrentItem(row(kMacA));
    window->deviceTree()->setCurrentItem(row(kMacB));
    ASSERT_TRUE(waitUntil([&] { return rec.with([&] { return !rec.previewMacs.empty(); }); }));
    // Preview jobs run in order: the camera's start is the last one.
    ASSERT_TRUE(
        waitUntil([&] { return rec.with([&] { return rec.previewMacs.back() == kMacB; }); }));
    const bool refused = std::strlen(c.message) > 0;
    rec.with([&] {
        // A refused device adds no start, so only kMacB appears. Otherwise kMacA comes first and
        // kMacB second.
        EXPECT_EQ(rec.previewMacs.size(), refused ? 1u : 2u) << c.what;
        EXPECT_EQ(rec.previewMacs.front(), refused ? kMacB : kMacA) << c.what;
    });
    if (refused) {
        // kMacB's pending start keeps the tree disabled, so it is enabled by hand to select kMacA
        // again and read its message.
        window->deviceTree()->setEnabled(true);
        window->deviceTree()->setCurrentItem(row(kMacA));
        EXPECT_EQ(window->previewMessageLabel()->text(), QString::fromUtf8(c.message)) << c.what;
        EXPECT_TRUE(window->previewWidget()->updatesEnabled());
    }
}

// NVR and ONVIF are refused. An unactivated 5.1.0 or letter version is refused as not activated.
// Unactivated 4.2.0, activated 5.1.0 and the CAMERA series are previewed.
INSTANTIATE_TEST_SUITE_P(
    Table, PreviewRefusal,
    ::testing::Values(RefusedCase{"NVR", "NVR", "5.2.0", true, "IDCS_UNSUPPORTED_DEVICETYPE"},
                      RefusedCase{"ONVIF", "ONVIF", "5.2.0", true, "IDCS_UNSUPPORTED_DEVICETYPE"},
                      RefusedCase{"5.1.0 not activated", "IPC", "5.1.0", false,
                                  "IDCS_DEVICE_NOT_ACTIVATED"},
                      RefusedCase{"letter version not activated", "IPC", "V5", false,
                                  "IDCS_DEVICE_NOT_ACTIVATED"},
                      RefusedCase{"4.2.0 not activated", "IPC", "4.2.0", false, ""},
                      RefusedCase{"5.1.0 activated", "IPC", "5.1.0", true, ""},
                      RefusedCase{"empty type", "CAMERA", "5.2.0", true, ""}));

TEST_F(WindowFixture, HiddenBarStartsNothingUntilShown) {
    makeWindow();
    announce(searchRecord(kMacA, "127.1.0.10"));
    // Hiding the bar means selecting a row starts no preview.
    window->deviceBarButton()->click();
    // The row gets some old text, so its clearing on selection can be seen.
    row(kMacA)->setText(COL_EXPLAIN, QStringLiteral("old"));
    window->deviceTree()->setCurrentItem(row(kMacA));
    // With the bar hidden, selection clears the row's explanation and leaves the tree enabled.
    EXPECT_TRUE(row(kMacA)->text(COL_EXPLAIN).isEmpty());
    EXPECT_TRUE(window->deviceTree()->isEnabled());
    // Showing the bar again starts the preview of the row that is already selected.
    window->deviceBarButton()->click();
    ASSERT_TRUE(waitUntil([&] { return rec.with([&] { return rec.previewMacs.size() == 1; }); }));
}

TEST_F(WindowFixture, AllClearAndSame) {
    makeWindow();
    auto a = searchRecord(kMacA, "127.1.0.10");
    auto b = searchRecord(kMacB, "127.1.0.11");
    auto c = searchRecord(kMacC, "127.1.0.12");
    // kMacC gets a different model, so the three rows hold two models.
    qyn::CopyField(c->productModel, "IPC-B2");
    announce(a);
    announce(b);
    announce(c);
    // All checks the three rows. Two models keep the same-model button disabled.
    window->allButton()->click();
    EXPECT_EQ(window->checkedCountLabel()->text(), QStringLiteral("3"));
    EXPECT_FALSE(window->sameButton()->isEnabled()) << "two models";
    window->clearButton()->click();
    EXPECT_EQ(window->checkedCountLabel()->text(), QStringLiteral("0"));
    EXPECT_FALSE(window->sameButton()->isEnabled());
    // One camera checked by a click: same model, the tree comes back.
    row(kMacA)->setCheckState(COL_CHECK, Qt::Checked);
    window->slot_itemClicked(row(kMacA), COL_CHECK);
    // One camera checked enables the same-model button.
    EXPECT_TRUE(window->sameButton()->isEnabled());
    // Back once the configuration fetch has answered.
    EXPECT_TRUE(waitUntil([&] { return window->deviceTree()->isEnabled(); }));
    EXPECT_EQ(window->checkedCountLabel()->text(), QStringLiteral("1"));
    // Same checks the rows that share kMacA's model: kMacB but not kMacC.
    window->sameButton()->click();
    EXPECT_EQ(row(kMacB)->checkState(COL_CHECK), Qt::Checked);
    EXPECT_EQ(row(kMacC)->checkState(COL_CHECK), Qt::Unchecked);
    EXPECT_EQ(window->checkedCountLabel()->text(), QStringLiteral("2"));
    // Versions 4. and 5. of one model are not the same; nor is an NVR.
    qyn::CopyField(b->softwareVer, "4.2.0");
    announce(b, SEARCH_DEVICE_CHANGED);
    EXPECT_FALSE(window->IsSameType());
    // An NVR checked alone does not enable the same-model button either.
    announce(searchRecord("02:00:00:00:00:0D", "127.1.0.13", "NVR"));
    window->clearButton()->click();
    row("02:00:00:00:00:0D")->setCheckState(COL_CHECK, Qt::Checked);
    window->slot_itemClicked(row("02:00:00:00:00:0D"), COL_CHECK);
    EXPECT_FALSE(window->sameButton()->isEnabled());
    int level = 0, count = 0;
    // The count includes the checked NVR.
    window->countCheckedRows(&count, false, &level);
    EXPECT_EQ(count, 1);
}

// One row of the restore table: the typed MAC, the device's series, whether a filter hides its
// row, the restore library's result, the message box expected, whether the device was reached, and
// whether the field is cleared.
struct RestoreCase {
    const char* what;
    const char* typed;
    const char* series;  // of the device at kMacA
    bool filtered;
    int libraryResult;
    const char* title;
    const char* text;
    bool reachesDevice;
    bool fieldCleared;
};

class Restore : public WindowFixture, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(Restore, Table) {
    const RestoreCase& c = GetParam();
    restoreResult = c.libraryResult;
    makeWindow();
    announce(searchRecord(kMacA, "127.1.0.10", c.series));
    // A name filter that matches nothing hides the device's row.
    if (c.filtered) window->slot_deviceNameMenuTriggered(QStringLiteral("nothing"));
    // Every row types a whole MAC but the empty one.
    EXPECT_EQ(window->restoreMacEdit()->setText(QString::fromUtf8(c.typed)), *c.typed != '\0')
        << c.what;
    // The driver handles the next modal: it reads its title and lines and presses its ok button.
    qyntest::ModalDriver driver;
    qyntest::MessageView seen;
    driver.next([&](QWidget* modal) {
        seen = qyntest::ModalDriver::readMessage(modal);
        qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok"));
    });
    window->restoreButton()->click();
    ASSERT_TRUE(driver.waitHandled()) << c.what;
    EXPECT_EQ(seen.title, QString::fromUtf8(c.title)) << c.what;
    // Message lines are joined without a separator before the comparison.
    EXPECT_EQ(seen.lines.join(QString()), QString::fromUtf8(c.text)) << c.what;
    rec.with([&] {
        EXPECT_EQ(rec.restores.size(), c.reachesDevice ? 1u : 0u) << c.what;
        if (c.reachesDevice) {
            EXPECT_EQ(rec.restores[0], kMacA);
        }
    });
    // Per the table, the field is empty afterwards only in the empty and success rows.
    EXPECT_EQ(window->restoreMacEdit()->text().isEmpty(), c.fieldCleared) << c.what;
}

// A lower-case MAC finds the upper-case row. An NVR, an unknown MAC and a filtered-out row never
// reach the library. A library result of 1 gives success, and 0x100 gives the restore error after
// the device was reached.
INSTANTIATE_TEST_SUITE_P(
    Table, Restore,
    ::testing::Values(RestoreCase{"empty", "", "IPC", false, 1, "IDCS_ERROR", "IDCS_MAC_EMPTY",
                                  false, true},
                      RestoreCase{"lower-case camera", "02:00:00:00:00:0a", "IPC", false, 1,
                                  "IDCS_TIPS", "IDCS_RESTORE_SUCCESS", true, true},
                      RestoreCase{"NVR", "02:00:00:00:00:0A", "NVR", false, 1, "IDCS_ERROR",
                                  "IDCS_ONLY_SUPPORT_IPC", false, false},
                      RestoreCase{"unknown", "02:00:00:00:00:EE", "IPC", false, 1, "IDCS_ERROR",
                                  "IDCS_DEVICE_NOT_EXIST", false, false},
                      RestoreCase{"filtered out", "02:00:00:00:00:0A", "IPC", true, 1, "IDCS_ERROR",
                                  "IDCS_DEVICE_NOT_EXIST", false, false},
                      RestoreCase{"refused", "02:00:00:00:00:0A", "IPC", false, 0x100, "IDCS_ERROR",
                                  "IDCS_RESTORE_ERROR", true, false}));

TEST_F(WindowFixture, DoubleClickOpensThePageUnlessLocked) {
    makeWindow();
    auto r = searchRecord(kMacA, "127.1.0.10");
    // An HTTPS device on port 8443. The recorded page request carries the type and the port.
    r->httpType = 1;
    r->httpPort = 8443;
    announce(r);
    auto pagesAsked = [&] { return rec.with([&] { return rec.browsers.size(); }); };
    window->slot_itemDoubleClicked(row(kMacA), 1);
    ASSERT_TRUE(waitUntil([&] { return pagesAsked() == 1; }));
    rec.with([&] {
        // The recorded request is ip|ip2|dataPort|httpPort|type. The second address and the data
        // port come from searchRecord.
        EXPECT_EQ(rec.browsers[0], "127.1.0.10|127.2.0.1|9008|8443|1");
        // Choosing the address waits on the device.
        EXPECT_EQ(rec.browsersOnGui, 0);
    });
    // The lock disables restore, refresh and the rows.
    window->setOperationsDisabled(true);
    EXPECT_FALSE(window->restoreButton()->isEnabled());
    EXPECT_FALSE(window->refreshButton()->isEnabled());
    EXPECT_TRUE(row(kMacA)->isDisabled());
    // The firmware, network, encoding, password and image panels lock; the others stay.
    for (int tab = 0; tab < 9; ++tab) {
        // Tabs 0 to 4 are disabled and tabs 5 to 8 stay enabled.
        EXPECT_EQ(window->settingsPanel(tab)->isEnabled(), tab > 4) << tab;
    }
    // A double click on a locked row, and one with no item, ask for no page.
    window->slot_itemDoubleClicked(row(kMacA), 1);
    window->slot_itemDoubleClicked(nullptr, 1);
    // Unlocked, a second device's page comes next: nothing came between.
    window->setOperationsDisabled(false);
    announce(searchRecord(kMacB, "127.1.0.11"));
    window->slot_itemDoubleClicked(row(kMacB), 1);
    // Only one more page is recorded, and it is kMacB's, so neither call made while locked reached
    // the browser.
    ASSERT_TRUE(waitUntil([&] { return pagesAsked() >= 2; }));
    rec.with([&] {
        ASSERT_EQ(rec.browsers.size(), 2u);
        EXPECT_EQ(rec.browsers[1].substr(0, 11), "127.1.0.11|");
    });
    window->setOperationsDisabled(true);
    // A result for an unknown device unlocks, unless an upgrade runs.
    upgrading = true;
    result("02:00:00:00:00:EE", CFG_TYPE_SET, RESULT_SET_OK);
    sentinel();
    EXPECT_TRUE(window->operationsLocked());
    upgrading = false;
    result("02:00:00:00:00:EE", CFG_TYPE_SET, RESULT_SET_OK);
    sentinel();
    EXPECT_FALSE(window->operationsLocked());
}

TEST_F(WindowFixture, IntervalAndAdapter) {
    makeWindow();
    // Finds the refresh action whose data is the given number of seconds. It returns null when
    // there is none.
    auto menuAction = [&](int seconds) {
        for (QAction* a : window->refreshMenu()->actions()) {
            if (a->data().toInt() == seconds) return a;
        }
        return static_cast<QAction*>(nullptr);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool rowsKept;
    };
    // Each step re-announces kMacA and then acts. rowsKept says whether the row and its record
    // survive the act.
    const Step steps[] = {
        {"interval 0 keeps", [&] { menuAction(0)->trigger(); }, true},
        {"10 after 0 empties", [&] { menuAction(10)->trigger(); }, false},
        {"5 after 10 keeps", [&] { menuAction(5)->trigger(); }, true},
        {"named adapter empties", [&] { window->adapterBox()->setCurrentIndex(2); }, false},
        {"all adapters keeps", [&] { window->adapterBox()->setCurrentIndex(0); }, true},
    };
    for (const Step& s : steps) {
        announce(searchRecord(kMacA, "127.1.0.10"));
        s.act();
        EXPECT_EQ(rowCount(), s.rowsKept ? 1 : 0) << s.what;
        EXPECT_EQ(window->findOnlineDevice(QString::fromStdString(kMacA)) != nullptr, s.rowsKept)
            << s.what;
    }
    rec.with([&] {
        // Four intervals reach the search manager for three menu choices, so the first one comes
        // from start-up.
        EXPECT_EQ(rec.autoSearch, (std::vector<int>{5, 0, 10, 5}));
        // Filling the box at start-up chooses nothing: only the user's two
        // choices reach the search manager, which keeps what it found.
        EXPECT_EQ(rec.adapters, (std::vector<std::string>{"wlan0", ""}));
    });
    QStringList items;
    for (int i = 0; i < window->adapterBox()->count(); ++i)
        items << window->adapterBox()->itemText(i);
    // The first entry stands for every adapter. The named adapters follow it.
    EXPECT_EQ(items, (QStringList{"IDCS_ALL_NETWORK_ADAPTER", "eth0", "wlan0"}));
}

TEST_F(WindowFixture, ResultTextsAndFileTime) {
    // Result codes paired with their text keys. Codes -1 and 99 have no text.
    const std::pair<int, const char*> texts[] = {
        {0, "IDCS_SUCCESS"},
        {1, "IDCS_SUCCESS_START"},
        {5, "IDCS_CONNECT_FAIL"},
        {6, "IDCS_USERPWD_ERROR"},
        {9, "IDCS_START_FAIL"},
        {12, "IDCS_CONFIG_GET_FAIL"},
        {13, "IDCS_CONFIG_SET_FAIL"},
        {15, "IDCS_I_SPACE_RANGE_ERROR"},
        {-2, "IDCS_PWD_NOT_ERROR"},
        {-1, ""},
        {99, ""},
    };
    for (const auto& [code, key] : texts) {
        EXPECT_EQ(Velmora_Tool::resultText(code), QString::fromUtf8(key)) << code;
    }
    // 2026 lies between these file times.
    EXPECT_GT(Velmora_Tool::currentFileTime(), 133800000000000000LL);
    EXPECT_LT(Velmora_Tool::currentFileTime(), 136000000000000000LL);
}

}  // namespace

namespace {

TEST_F(WindowFixture, WebPageUrlsThroughTheSearchManager) {
    // The real address rule and URL text, with a recording opener and a probe
    // that only the listed first addresses answer.
    std::mutex urlsLock;
    std::vector<std::string> urls;  // under urlsLock: the device-call thread opens them
    auto opened = [&] {
        std::lock_guard<std::mutex> hold(urlsLock);
        return urls;
    };
    FindraManageHooks mh;
    // The interval hooks do nothing, so the manager does not touch the stored interval.
    mh.readInterval = [] { return 0; };
    mh.writeInterval = [](int) {};
    mh.openUrl = [&](const std::string& url) {
        std::lock_guard<std::mutex> hold(urlsLock);
        urls.push_back(url);
        return true;
    };
    // Either byte order: 10.x.y.z answers, nothing else does.
    mh.probe = [](uint32_t addr, uint16_t, int) {
        return (addr >> 24) == 10 || (addr & 0xff) == 10;
    };
    CFindraManage manager(mh);
    qyn::WindowHooks h = hooks();
    // Page requests go through the real manager, which chooses the address and builds the URL.
    h.openBrowser = [&manager](const std::string& ip, const std::string& ip2, int dataPort,
                               int httpPort, int httpType) {
        return manager.OpenBrowser(ip.c_str(), ip2.c_str(), dataPort, httpPort, httpType);
    };
    // adoptWindow takes this window with the custom hooks in place of the one makeWindow would
    // build.
    adoptWindow(std::make_unique<Velmora_Tool>(h, timings));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // No preview, so that the first click of the double click leaves the tree enabled.
    window->deviceBarButton()->click();
    struct Case {
        const char* ip;
        const char* ip2;
        int httpPort;
        int httpType;
        // The expected URL: port 80 over HTTP is left out, 8080 is appended, and HTTPS keeps 443.
        // The last row opens the second address, because the first one does not answer.
        const char* url;
    } cases[] = {
        {"10.0.0.5", "127.2.0.1", 80, 0, "http://10.0.0.5"},
        {"10.0.0.6", "127.2.0.1", 8080, 0, "http://10.0.0.6:8080"},
        {"10.0.0.7", "127.2.0.1", 443, 1, "https://10.0.0.7:443"},
        {"192.0.2.8", "127.2.0.9", 80, 0, "http://127.2.0.9"},  // the first does not answer
    };
    int n = 0;
    for (const Case& c : cases) {
        // The MAC's last digit is the case number, 0 to 3, which gives each case its own row.
        const std::string mac = "02:00:00:00:01:0" + std::to_string(n++);
        auto r = searchRecord(mac, c.ip);
        qyn::CopyField(r->ip2, c.ip2);
        r->httpPort = c.httpPort;
        r->httpType = c.httpType;
        announce(r);
        // What a user's double click sends: press, release, double click, release.
        QWidget* viewport = window->deviceTree()->viewport();
        // The press point is the centre of the device's row in the viewport.
        const QPoint at = window->deviceTree()->visualItemRect(row(mac)).center();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    }
    // The wait is for at least as many pages as cases. The next check then demands exactly that
    // many, so no extra page was opened.
    ASSERT_TRUE(waitUntil([&] { return opened().size() >= std::size(cases); }));
    const std::vector<std::string> pages = opened();
    ASSERT_EQ(pages.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(pages[i], cases[i].url) << i;
    // Locked, nothing opens: the next unlocked double click's page comes next.
    window->setOperationsDisabled(true);
    // Case 0's double click happens while locked, and case 1's after unlocking. The next page must
    // be case 1's URL.
    window->slot_itemDoubleClicked(row("02:00:00:00:01:00"), 1);
    window->setOperationsDisabled(false);
    window->slot_itemDoubleClicked(row("02:00:00:00:01:01"), 1);
    ASSERT_TRUE(waitUntil([&] { return opened().size() > std::size(cases); }));
    EXPECT_EQ(opened().back(), cases[1].url) << "locked";
    // openBrowser holds a reference to the local manager, so the window is destroyed here, before
    // the manager goes out of scope.
    window.reset();
}

TEST_F(WindowFixture, DefaultDevicePasswordIsAProgramSetting) {
    // The program settings give the default device password.
    ASSERT_TRUE(GetAppIni().SetStringA("DefaultDevicePassword", "Other#2026", "CONFIG"));
    makeWindow();
    // The program settings file is removed after construction, yet the password still comes from
    // it, so the window read the setting when it was built.
    QFile::remove(QString::fromStdWString(GetAppIni().Path()));
    QString user, password;
    window->deviceCredentials(user, password);
    EXPECT_EQ(user, QStringLiteral("admin"));
    EXPECT_EQ(password, QStringLiteral("Other#2026"));
    window.reset();
    // A stored user name replaces "admin"; without the setting, the edition's password.
    ASSERT_TRUE(GetUserIni().SetString(L"Username", L"operator", L"CONFIG"));
    makeWindow();
    window->deviceCredentials(user, password);
    EXPECT_EQ(user, QStringLiteral("operator"));
    EXPECT_EQ(password, QStringLiteral("907318"));
}

TEST_F(WindowFixture, Screenshot) {
    makeWindow();
    const char* types[] = {"IPC", "IPC", "NVR", "DVR", "IPC"};
    for (int i = 0; i < 5; ++i) {
        // Five devices named Camera 1 to 5, at addresses .20 to .24, with mixed types.
        auto r = searchRecord("02:00:00:00:02:0" + std::to_string(i),
                              "192.168.1." + std::to_string(20 + i), types[i],
                              "Camera " + std::to_string(i + 1));
        announce(r);
    }
    // The second row is checked through the click slot, so the window's count and status include
    // it.
    row("02:00:00:00:02:01")->setCheckState(COL_CHECK, Qt::Checked);
    window->slot_itemClicked(row("02:00:00:00:02:01"), COL_CHECK);
    window->setRowStatus(QStringLiteral("02:00:00:00:02:01"), QStringLiteral(":/skin/success.png"),
                         QStringLiteral("IDCS_SUCCESS_SET"));
    window->setPreviewMessage(QStringLiteral("IDCS_UNSUPPORTED_DEVICETYPE"), false);
    QDir().mkpath(qyn::test::SourceQPath("/build/screens"));
    const QImage shot = window->grab().toImage();
    // grab gives device pixels, so the image is the window size times the pixel ratio.
    EXPECT_EQ(shot.size(), window->size() * window->devicePixelRatio());
    EXPECT_TRUE(shot.save(qyn::test::SourceQPath("/build/screens/main_window.png")));
    // The same list as the program shows it, in its own language.
    window.reset();
    // The window is rebuilt after loading this program language, so its texts come from that
    // language.
    qyntest::loadProgramLanguage(0x040e);
    makeWindow();
    for (int i = 0; i < 5; ++i) {
        announce(searchRecord("02:00:00:00:02:0" + std::to_string(i),
                              "192.168.1." + std::to_string(20 + i), types[i],
                              "Kamera " + std::to_string(i + 1)));
    }
    const QImage hungarian = window->grab().toImage();
    // The window language the tests use is restored right after the grab, so later tests see their
    // usual keys.
    apptest::loadWindowLanguage();
    EXPECT_TRUE(hungarian.save(qyn::test::SourceQPath("/build/screens/main_window_hu.png")));
}

}  // namespace
