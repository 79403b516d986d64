// The firmware upgrade through the upgrade tab, and closing the window while
// a batch or an upgrade runs: each checked in the window (rows, boxes, the
// lock of its operations) and on the emulated devices (version, blocks,
// transcript). The upgrade service is one of the program's own class with
// shortened waits, as the service's tests use it; every other service is the
// process-wide one.
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "UpgradeWindow.h"
#include "foundation/system/UniqueFd.h"
#include "services/UpgradeManager.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/ToolButton.h"

namespace windowsuite {
namespace {

using devemu::FaultKind;
using devemu::Road;

const QString kUpdateIcon = QStringLiteral(":/skin/update.png");
const char kPassword[] = "Admin12345";  // the emulator's default device password

// What the process holds: its threads, and its descriptors by target.
struct Resources {
    std::vector<std::string> names;  // the threads'
    std::vector<std::string> fds;

    // Qt starts process-wide helpers of its own (under X a D-Bus thread)
    // with the first window it shows: one is shown before the count.
    static Resources before() {
        QWidget first;
        first.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&first));
        first.close();
        QCoreApplication::processEvents();
        return now();
    }
    static Resources now() {
        Resources r;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::ifstream comm(it->path() / "comm");
            std::string name;
            std::getline(comm, name);
            r.names.push_back(name);
        }
        std::sort(r.names.begin(), r.names.end());
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::error_code unread;
            const auto target = std::filesystem::read_symlink(it->path(), unread).string();
            // The listing's own descriptor.
            if (target.rfind("/proc/", 0) != 0) r.fds.push_back(target);
        }
        std::sort(r.fds.begin(), r.fds.end());
        return r;
    }
    std::string fdText() const {
        std::string out;
        for (const auto& f : fds) out += f + " ";
        return out;
    }
};

class UpgradeClose : public UpgradeWindow {
protected:
    size_t count(const std::string& mac, const std::string& prefix) {
        return fleet().transcript().count(mac, prefix);
    }
    bool seen(const std::string& mac,
              const std::function<bool(const devemu::TranscriptEntry&)>& f) {
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            if (f(e)) return true;
        }
        return false;
    }

    QWidget* closeButton() const {
        QWidget* close = m_window->childAt(QPoint(m_window->width() - 25, 20));
        EXPECT_NE(close, nullptr);
        return close;
    }

    // The window's lock as the user sees it: the rows, the first five tabs'
    // panels (the other four stay as they are) and the buttons around the
    // list.
    void expectLocked(bool locked, const std::vector<std::string>& macs) {
        EXPECT_EQ(m_window->operationsLocked(), locked);
        for (const auto& mac : macs) {
            ASSERT_NE(row(mac), nullptr) << mac;
            EXPECT_EQ(row(mac)->isDisabled(), locked) << mac;
        }
        for (int tab = 0; tab <= 8; ++tab) {
            EXPECT_EQ(m_window->settingsPanel(tab)->isEnabled(), tab > 4 || !locked) << tab;
        }
        for (QWidget* b : {static_cast<QWidget*>(m_window->allButton()),
                           static_cast<QWidget*>(m_window->clearButton()),
                           static_cast<QWidget*>(m_window->restoreButton()),
                           static_cast<QWidget*>(m_window->exportButton()),
                           static_cast<QWidget*>(m_window->refreshButton())}) {
            EXPECT_EQ(b->isEnabled(), !locked) << b->objectName().toStdString();
        }
        if (locked) {
            EXPECT_FALSE(m_window->sameButton()->isEnabled());
        }
    }

    // The test's own request on each device's binary road, after the window
    // is gone: a connection (which the device's faults delay as they delay
    // the tool's) and a command nobody else sends. Anything the tool still
    // had under way would reach the device before it.
    void binarySentinels() {
        std::vector<qyn::UniqueFd> links;
        for (devemu::EmulatedDevice* d : fleet().devices()) {
            qyn::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ASSERT_TRUE(fd.valid());
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(d->dataPort());
            ASSERT_EQ(inet_pton(AF_INET, d->config().ip.c_str(), &to.sin_addr), 1);
            ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
            links.push_back(std::move(fd));
        }
        const auto frame = devemu::wire::frame(devemu::wire::encodeMessage(0xFFFF, 0, {}));
        for (const qyn::UniqueFd& fd : links) {
            size_t got = 0;
            uint8_t buf[256];
            while (got < devemu::wire::kGreetingSize) {
                pollfd p{fd.get(), POLLIN, 0};
                ASSERT_GT(::poll(&p, 1, 20000), 0);
                const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
                ASSERT_GT(n, 0);
                got += static_cast<size_t>(n);
            }
            ASSERT_EQ(::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(frame.size()));
        }
        for (devemu::EmulatedDevice* d : fleet().devices()) {
            ASSERT_TRUE(waitUntil([&] { return count(d->mac(), "command 65535 ignored") == 1; }))
                << d->mac();
        }
    }
    // After the window closed (mark: the transcript's length then): every
    // device saw nothing more than the sentinel's connection and command.
    void expectNothingAfter(size_t mark) {
        binarySentinels();
        const auto all = fleet().transcript().entries();
        for (size_t i = mark; i < all.size(); ++i) {
            const auto& e = all[i];
            if (e.request.rfind("send ", 0) == 0) continue;  // the device's own messages
            const bool sentinel = e.road == "binary" && (e.request.rfind("connect", 0) == 0 ||
                                                         e.request == "command 65535 ignored");
            EXPECT_TRUE(sentinel) << "after the window: " << e.mac << " " << e.road << " "
                                  << e.request;
        }
        for (devemu::EmulatedDevice* d : fleet().devices()) {
            size_t connects = 0;
            for (size_t i = mark; i < all.size(); ++i) {
                connects += all[i].mac == d->mac() && all[i].road == "binary" &&
                            all[i].request.rfind("connect", 0) == 0;
            }
            EXPECT_EQ(connects, 1u) << d->mac();
        }
    }

    // Judges what the tool made: nothing of it is left. Qt's own thread pool
    // starts and expires its threads (each with its event descriptor) on its
    // own time, so those may come and go between the snapshots.
    static void expectResources(const Resources& before) {
        const Resources after = Resources::now();
        const auto added = [](const std::vector<std::string>& from,
                              const std::vector<std::string>& to) {
            std::vector<std::string> out;
            std::set_difference(to.begin(), to.end(), from.begin(), from.end(),
                                std::back_inserter(out));
            return out;
        };
        std::vector<std::string> threads = added(before.names, after.names);
        const auto pooled = std::erase(threads, std::string("Thread (pooled)"));
        EXPECT_TRUE(threads.empty()) << "threads left: " << ::testing::PrintToString(threads);
        std::vector<std::string> fds = added(before.fds, after.fds);
        for (std::size_t i = 0; i < pooled; ++i) {
            const auto it = std::find(fds.begin(), fds.end(), "anon_inode:[eventfd]");
            if (it != fds.end()) fds.erase(it);
        }
        EXPECT_TRUE(fds.empty()) << "descriptors left: " << ::testing::PrintToString(fds)
                                 << "\nbefore: " << before.fdText()
                                 << "\nafter: " << after.fdText();
    }
};

// A fleet through the upgrade tab: one camera takes the new version, one
// refuses the log-in, one never acknowledges block 50, one comes back with
// its old version; one is left unchecked. The window stays locked until the
// last device ends and refuses to close meanwhile; then it closes, and the
// devices hear nothing more from it.
TEST_F(UpgradeClose, FleetThroughTheUpgradeTabLockedToTheLastDevice) {
    devemu::DeviceConfig fine = upgradetest::Camera();
    fine.upgradeVersion = "5.2.1.0";
    devemu::DeviceConfig locked = upgradetest::Camera();
    locked.password = "Other#2026";
    const devemu::DeviceConfig cam = upgradetest::Camera();
    auto& fl = startUpgradeFleet(
        {device(0, fine), device(1, locked), device(2, cam), device(3, cam), device(4, cam)});
    const auto devices = fl.devices();
    const std::string fineMac = devices[0]->mac(), lockedMac = devices[1]->mac(),
                      silentMac = devices[2]->mac(), sameMac = devices[3]->mac(),
                      leftMac = devices[4]->mac();
    devices[2]->faults().always(Road::Binary, {FaultKind::NoAckAtBlock, 50});
    devices[3]->faults().always(Road::Binary, {FaultKind::RebootSameVersion});
    const std::vector<std::string> checked = {fineMac, lockedMac, silentMac, sameMac};
    const std::vector<std::string> all = {fineMac, lockedMac, silentMac, sameMac, leftMac};
    const upgradetest::Bytes image = upgradetest::Payload(6000, 27);
    writePackage(QStringLiteral("fleet-firmware.bin"), image);

    openWindow();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 5; }));
    for (const auto& mac : checked) clickCheck(mac);
    chooseTab(0);
    QWidget* panel = m_window->settingsPanel(0);
    choosePackage(panel, QStringLiteral("fleet-firmware.bin"));
    typeInto(panel->findChild<QLineEdit*>(QStringLiteral("editPassword")),
             QString::fromLatin1(kPassword));

    AttemptGate gate(*m_upgrade, fineMac);
    QTest::mouseClick(button(panel, "btnUpdate"), Qt::LeftButton);
    expectLocked(true, all);
    for (const auto& mac : checked) {
        EXPECT_EQ(icon(mac), kUpdateIcon) << mac;
        EXPECT_TRUE(text(mac, COL_EXPLAIN) == "IDCS_UPDATE_READY" ||
                    text(mac, COL_EXPLAIN) == "IDCS_UPDATING")
            << mac << " " << text(mac, COL_EXPLAIN).toStdString();
    }
    EXPECT_TRUE(text(leftMac, COL_EXPLAIN).isEmpty());

    // Unlocked only once the service has no device left, and a rebooting
    // device keeps its row meanwhile: checked at every look.
    bool unlockedEarly = false;
    bool rowLost = false;
    auto lockHolds = [&] {
        const bool unlocked = !m_window->operationsLocked();
        if (unlocked && m_upgrade->isUpgrading() && !unlockedEarly) {
            unlockedEarly = true;
            ADD_FAILURE() << "unlocked while a device still upgrades";
        }
        for (const auto& mac : checked) {
            if (!row(mac) && !rowLost) {
                rowLost = true;
                ADD_FAILURE() << "row gone during the upgrade: " << mac;
            }
        }
    };
    auto ended = [&](const std::string& mac) {
        return icon(mac) == kSuccess || icon(mac) == kFail;
    };

    // The three others end while the first camera's attempt is held.
    ASSERT_TRUE(waitUntil(
        [&] {
            lockHolds();
            return gate.arrived() && ended(lockedMac) && ended(silentMac) && ended(sameMac);
        },
        60000))
        << text(lockedMac, COL_EXPLAIN).toStdString() << " "
        << text(silentMac, COL_EXPLAIN).toStdString() << " "
        << text(sameMac, COL_EXPLAIN).toStdString();
    EXPECT_EQ(text(fineMac, COL_EXPLAIN), QStringLiteral("IDCS_UPDATING"));
    EXPECT_EQ(icon(fineMac), kUpdateIcon);
    expectLocked(true, all);
    // The list scrolled to its right end, where the rows' states are.
    QScrollBar* across = m_window->deviceTree()->horizontalScrollBar();
    across->setValue(across->maximum());
    shoot(m_window.get(), QStringLiteral("upgrade_running"));

    // The close is refused with a box, from the title bar and from the help
    // menu alike; nothing stops.
    QPushButton* help = nullptr;
    for (QPushButton* b : m_window->findChildren<QPushButton*>()) {
        if (b->menu() == m_window->helpMenu()) help = b;
    }
    ASSERT_NE(help, nullptr);
    const std::function<void()> closings[] = {
        [&] { QTest::mouseClick(closeButton(), Qt::LeftButton); },
        [&] {
            EXPECT_TRUE(
                withPopup([help] { QTest::mouseClick(help, Qt::LeftButton); },
                          [](QMenu* menu) { clickAction(menu, QStringLiteral("IDCS_CLOSED")); }));
        }};
    for (const auto& close : closings) {
        qyntest::ModalDriver driver;
        driver.next([&](QWidget* modal) {
            const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
            EXPECT_EQ(v.title, QStringLiteral("IDCS_ERROR"));
            EXPECT_EQ(v.icon, QStringLiteral(":/skin/Error.png"));
            EXPECT_EQ(v.lines, QStringList{QStringLiteral("IDCS_UPDATING")});
            EXPECT_EQ(v.buttons, QStringList{QStringLiteral("ok")});
            if (&close == &closings[0]) shoot(modal, QStringLiteral("upgrade_close_refused"));
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        close();
        ASSERT_TRUE(driver.waitHandled());
        EXPECT_TRUE(m_window->isVisible());
        EXPECT_FALSE(m_window->isClosing());
        EXPECT_TRUE(m_upgrade->isUpgrading());
        expectLocked(true, all);
    }

    gate.release();
    ASSERT_TRUE(waitUntil(
        [&] {
            lockHolds();
            return ended(fineMac);
        },
        60000))
        << text(fineMac, COL_EXPLAIN).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !m_window->operationsLocked(); }));
    expectLocked(false, all);

    // The rows.
    EXPECT_EQ(icon(fineMac), kSuccess);
    EXPECT_EQ(text(fineMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_UPDATE"));
    EXPECT_EQ(icon(lockedMac), kFail);
    EXPECT_EQ(text(lockedMac, COL_EXPLAIN), QStringLiteral("IDCS_USERPWD_ERROR"));
    EXPECT_EQ(icon(silentMac), kFail);
    EXPECT_EQ(text(silentMac, COL_EXPLAIN), QStringLiteral("IDCS_UPDATE_FAIL"));
    // Back after a whole, acknowledged image: the run counts it a success,
    // whatever version the device now reports.
    EXPECT_EQ(icon(sameMac), kSuccess);
    EXPECT_EQ(text(sameMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_UPDATE"));
    EXPECT_TRUE(icon(leftMac).isEmpty());
    EXPECT_TRUE(text(leftMac, COL_EXPLAIN).isEmpty());

    // The devices.
    const auto fineState = devices[0]->state();
    EXPECT_EQ(fineState.softwareVer, "5.2.1.0");
    EXPECT_EQ(fineState.firmware, image);
    EXPECT_EQ(fineState.firmwareBlocks, 100);
    EXPECT_EQ(fineState.reboots, 1);
    EXPECT_EQ(count(fineMac, "block "), 100u);
    EXPECT_EQ(count(fineMac, "block 100"), 1u);
    EXPECT_EQ(count(fineMac, "firmware complete"), 1u);
    EXPECT_EQ(count(fineMac, "send BYE"), 1u) << "gone from the search, its row kept";
    EXPECT_TRUE(seen(fineMac, [](auto& e) { return e.request == "login" && e.result == 0; }));

    const auto lockedState = devices[1]->state();
    EXPECT_TRUE(seen(lockedMac, [](auto& e) { return e.request == "login"; }));
    EXPECT_FALSE(seen(lockedMac, [](auto& e) { return e.credentials == "right"; }));
    EXPECT_EQ(count(lockedMac, "block"), 0u);
    EXPECT_TRUE(lockedState.firmware.empty());
    EXPECT_EQ(lockedState.softwareVer, "5.2.0.1");
    EXPECT_EQ(lockedState.reboots, 0);

    const auto silentState = devices[2]->state();
    EXPECT_EQ(count(silentMac, "block 50 not acknowledged"), 1u);
    EXPECT_EQ(count(silentMac, "block "), 50u) << "blocks 1 to 50, nothing after";
    EXPECT_EQ(count(silentMac, "firmware complete"), 0u);
    EXPECT_TRUE(silentState.firmware.empty());
    EXPECT_EQ(silentState.firmwareBlocks, 0);
    EXPECT_EQ(silentState.softwareVer, "5.2.0.1");
    EXPECT_EQ(silentState.reboots, 0);

    const auto sameState = devices[3]->state();
    EXPECT_EQ(sameState.firmware, image);
    EXPECT_EQ(sameState.firmwareBlocks, 100);
    EXPECT_EQ(sameState.reboots, 1);
    EXPECT_EQ(sameState.softwareVer, "5.2.0.1");
    EXPECT_EQ(count(sameMac, "firmware complete"), 1u);

    EXPECT_EQ(count(leftMac, "block"), 0u);
    EXPECT_TRUE(devices[4]->state().firmware.empty());
    EXPECT_EQ(devices[4]->state().reboots, 0);

    // Now the close is taken, and the devices hear nothing more.
    EXPECT_TRUE(clickClose());
    const size_t mark = fl.transcript().entries().size();
    EXPECT_TRUE(m_window->isClosing());
    EXPECT_FALSE(m_window->isVisible());
    m_window.reset();
    expectNothingAfter(mark);
}

// The previewed camera is upgraded: the upgrade stops its preview, its row
// stays chosen through the restart, and once the upgrade ended a click on
// that row plays the camera again.
TEST_F(UpgradeClose, ThePreviewedCameraPlaysAgainAtAClickAfterItsUpgrade) {
    const char stored[] = "907318";  // the tool's stored default, the camera's here
    devemu::DeviceConfig cam = quadrantsCamera(upgradetest::Camera());
    cam.password = stored;
    cam.upgradeVersion = "5.2.1.0";
    auto& fl = startUpgradeFleet({device(0, cam), device(1, cam)});
    const std::string mac = fl.devices()[0]->mac();
    writePackage(QStringLiteral("preview-firmware.bin"), upgradetest::Payload(3000, 11));

    openWindow();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    ASSERT_TRUE(m_window->deviceBarButton()->isChecked());
    clickRow(mac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == mac; }, 60000));
    expectPreviewShowsQuadrants();
    clickCheck(mac);
    chooseTab(0);
    QWidget* panel = m_window->settingsPanel(0);
    choosePackage(panel, QStringLiteral("preview-firmware.bin"));
    typeInto(panel->findChild<QLineEdit*>(QStringLiteral("editPassword")),
             QString::fromLatin1(stored));
    QTest::mouseClick(button(panel, "btnUpdate"), Qt::LeftButton);
    ASSERT_TRUE(m_window->operationsLocked());
    ASSERT_TRUE(waitUntil([&] { return icon(mac) == kSuccess || icon(mac) == kFail; }, 120000))
        << text(mac, COL_EXPLAIN).toStdString();
    EXPECT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_UPDATE"));
    ASSERT_TRUE(waitUntil([&] { return !m_window->operationsLocked(); }));
    ASSERT_EQ(m_window->deviceTree()->currentItem(), row(mac));
    EXPECT_TRUE(m_window->previewedMac().isEmpty());

    const qint64 before = m_window->previewWidget()->target()->latest().cacheKey();
    clickRow(mac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == mac; }, 60000));
    EXPECT_TRUE(m_window->previewMessageLabel()->isHidden());
    EXPECT_EQ(m_window->deviceTree()->currentItem(), row(mac));
    expectPreviewShowsQuadrants(before);
    shoot(m_window.get(), QStringLiteral("previewed_camera_after_upgrade"));
}

// A package deleted after it was chosen: the start is refused with a box
// and nothing is locked or sent. Back empty, each row ends refused with no
// block sent; back whole, the same choice upgrades.
TEST_F(UpgradeClose, PackageDeletedAfterItWasChosen) {
    devemu::DeviceConfig cam = upgradetest::Camera();
    auto& fl = startUpgradeFleet({device(0, cam), device(1, cam)});
    const auto devices = fl.devices();
    const std::vector<std::string> macs = {devices[0]->mac(), devices[1]->mac()};
    const upgradetest::Bytes image = upgradetest::Payload(3000, 11);
    const QString path = writePackage(QStringLiteral("deleted-firmware.bin"), image);

    openWindow();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    for (const auto& mac : macs) clickCheck(mac);
    chooseTab(0);
    QWidget* panel = m_window->settingsPanel(0);
    choosePackage(panel, QStringLiteral("deleted-firmware.bin"));
    typeInto(panel->findChild<QLineEdit*>(QStringLiteral("editPassword")),
             QString::fromLatin1(kPassword));
    ASSERT_TRUE(QFile::remove(path));

    {
        qyntest::ModalDriver driver;
        driver.next([](QWidget* modal) {
            const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
            EXPECT_EQ(v.title, QStringLiteral("IDCS_ERROR"));
            EXPECT_EQ(v.lines, QStringList{QStringLiteral("IDCS_FILE_OPEN_ERROR")});
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        QTest::mouseClick(button(panel, "btnUpdate"), Qt::LeftButton);
        ASSERT_TRUE(driver.waitHandled());
    }
    expectLocked(false, macs);
    EXPECT_FALSE(m_upgrade->isUpgrading());
    for (const auto& mac : macs) {
        EXPECT_FALSE(m_upgrade->hasTask(mac)) << mac;
        EXPECT_TRUE(icon(mac).isEmpty()) << mac;
        EXPECT_TRUE(text(mac, COL_EXPLAIN).isEmpty()) << mac;
        EXPECT_EQ(count(mac, "block"), 0u) << mac;
    }
    EXPECT_EQ(panel->findChild<QLineEdit*>(QStringLiteral("editPath"))->text(), path)
        << "the choice stays for another try";

    // Back, but empty: the service refuses the package before any transfer.
    {
        QFile empty(path);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    QTest::mouseClick(button(panel, "btnUpdate"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return text(macs[0], COL_EXPLAIN) == "IDCS_UPDATE_ERROR" &&
               text(macs[1], COL_EXPLAIN) == "IDCS_UPDATE_ERROR";
    })) << text(macs[0], COL_EXPLAIN).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !m_window->operationsLocked(); }));
    expectLocked(false, macs);
    for (const auto& mac : macs) {
        EXPECT_EQ(icon(mac), kFail) << mac;
        EXPECT_EQ(count(mac, "block"), 0u) << mac;
    }

    // The file back whole: the same choice upgrades both.
    writePackage(QStringLiteral("deleted-firmware.bin"), image);
    QTest::mouseClick(button(panel, "btnUpdate"), Qt::LeftButton);
    EXPECT_TRUE(m_window->operationsLocked());
    ASSERT_TRUE(waitUntil(
        [&] {
            return text(macs[0], COL_EXPLAIN) == "IDCS_SUCCESS_UPDATE" &&
                   text(macs[1], COL_EXPLAIN) == "IDCS_SUCCESS_UPDATE";
        },
        60000))
        << text(macs[0], COL_EXPLAIN).toStdString() << " "
        << text(macs[1], COL_EXPLAIN).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !m_window->operationsLocked(); }));
    expectLocked(false, macs);
    for (devemu::EmulatedDevice* d : devices) {
        EXPECT_EQ(d->state().firmware, image) << d->mac();
        EXPECT_EQ(d->state().softwareVer, "5.2.0.2") << d->mac();
        EXPECT_EQ(count(d->mac(), "firmware complete"), 1u) << d->mac();
    }
}

// Closing while a settings batch waits on slow devices: the window closes
// at once, joins its workers, and leaves no thread or descriptor of its own;
// the devices hear nothing more from it.
TEST_F(UpgradeClose, CloseDuringABatchJoinsEverything) {
    const Resources before = Resources::before();
    devemu::DeviceConfig cam;
    auto& fl = startDevices({device(0, cam), device(1, cam), device(2, cam)});
    const auto devices = fl.devices();

    openWindow();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    for (devemu::EmulatedDevice* d : devices) clickCheck(d->mac());
    // From here each connection's greeting comes late.
    for (devemu::EmulatedDevice* d : devices) {
        d->faults().always(Road::Binary, {FaultKind::Delay, 1500});
    }
    chooseTab(5);
    QWidget* panel = m_window->settingsPanel(5);
    auto* zone = panel->findChild<QComboBox*>(QStringLiteral("comboZone"));
    ASSERT_NE(zone, nullptr);
    QTest::keyClick(zone, Qt::Key_End);
    typeInto(panel->findChild<QLineEdit*>(QStringLiteral("editPassword")),
             QString::fromLatin1(kPassword));
    QTest::mouseClick(button(panel, "btnSet"), Qt::LeftButton);
    // Every device has the batch's connection waiting for its greeting.
    ASSERT_TRUE(waitUntil([&] {
        for (devemu::EmulatedDevice* d : devices) {
            if (count(d->mac(), "connect, fault delay") == 0) return false;
        }
        return true;
    }));

    // No box: the close is taken at once and waits for the workers.
    EXPECT_TRUE(clickClose());
    // From the close on, the devices hear nothing more.
    const size_t mark = fl.transcript().entries().size();
    EXPECT_TRUE(m_window->isClosing());
    EXPECT_FALSE(m_window->isVisible());
    m_window.reset();
    QCoreApplication::processEvents();
    expectNothingAfter(mark);
    for (devemu::EmulatedDevice* d : devices) {
        // Each took the batch whole or not at all; none took it twice.
        EXPECT_LE(count(d->mac(), "tunnel SetDateAndTime"), 1u) << d->mac();
    }
    // The emulator's own sessions and sockets end with it.
    fl.stop();
    expectResources(before);
}

}  // namespace
}  // namespace windowsuite
