// The window stays responsive while a device does not answer, or answers
// late: each road that waits on a device runs through the real window
// against an emulated device that keeps silent or answers 2 s late. A timer
// on the GUI thread keeps ticking meanwhile, the wait indicator stands modal
// over the preview area (not modal for the bit-rate query, which a newer
// choice supersedes), and the outcome is the road's own.
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>

#include "WindowSuite.h"
#include "panels/WaitDlg.h"
#include "widgets/AddrPartLineEdit.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNRadioButton.h"

namespace windowsuite {
namespace {

const char kDefaultPassword[] = "907318";  // the tool's default device password

enum class Answer { Silent, Late };

// What the GUI thread did while the window's own device calls ran.
class Watch {
public:
    explicit Watch(Velmora_Tool& window) : m_window(window) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(10);
    }
    // Ticks of the GUI thread while a device call of the window ran: a
    // blocked thread gives at most one.
    int ticksDuringCalls() const { return m_ticksDuring; }
    bool indicatorSeen() const { return m_seen; }
    bool indicatorModal() const { return m_modal; }
    bool indicatorPlaced() const { return m_placed; }
    // The extra check each tick runs.
    std::function<void()> onTick;

private:
    void tick() {
        if (onTick) onTick();
        if (m_window.deviceCallsRunning() == 0) return;
        ++m_ticksDuring;
        CWaitDlg* wait = m_window.waitIndicator();
        if (!wait->isVisible()) return;
        m_seen = true;
        m_modal = m_modal || wait->isModal();
        const QPoint at = m_window.pos() + m_window.previewOffset() + QPoint(125, 78);
        m_placed = m_placed || wait->pos() == at;
    }

    Velmora_Tool& m_window;
    QTimer m_timer;
    int m_ticksDuring = 0;
    bool m_seen = false;
    bool m_modal = false;
    bool m_placed = false;
};

// A device that stops answering stays listed meanwhile.
class ListedWhileSilent {
public:
    ListedWhileSilent() { EXPECT_TRUE(GetAppIni().SetInt(L"GoneTimeoutSec", 600, L"Search")); }
    ~ListedWhileSilent() { EXPECT_TRUE(GetAppIni().SetInt(L"GoneTimeoutSec", 0, L"Search")); }
};

class Responsive : public WindowSuite, public ::testing::WithParamInterface<Answer> {
protected:
    static bool silent() { return GetParam() == Answer::Silent; }
    // The device's binary road: it accepts and says nothing, or answers every
    // request 2 s late.
    static devemu::Fault binaryFault() {
        return silent() ? devemu::Fault{devemu::FaultKind::Silence}
                        : devemu::Fault{devemu::FaultKind::LateAnswers, 2000};
    }
    // The search and HTTP roads: nothing, or each answer 2 s late.
    static devemu::Fault answerFault() {
        return silent() ? devemu::Fault{devemu::FaultKind::Silence}
                        : devemu::Fault{devemu::FaultKind::Delay, 2000};
    }
    void expectResponsive(const Watch& watch, bool modal = true) {
        EXPECT_GE(watch.ticksDuringCalls(), 2) << "the GUI thread went on";
        EXPECT_TRUE(watch.indicatorSeen());
        EXPECT_TRUE(watch.indicatorPlaced()) << "over the preview area";
        EXPECT_EQ(watch.indicatorModal(), modal);
        EXPECT_EQ(m_window->deviceCallsRunning(), 0);
        EXPECT_FALSE(m_window->waitIndicator()->isVisible());
        EXPECT_FALSE(m_window->waitIndicator()->isModal());
    }
    size_t answered(const std::string& mac, const std::string& request, int result) {
        size_t n = 0;
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            n += e.request == request && e.result == result;
        }
        return n;
    }
    devemu::EmulatedDevice& oneCamera(bool activated = true) {
        devemu::DeviceConfig cam;
        cam.password = kDefaultPassword;
        cam.activated = activated;
        devemu::EmulatedDevice& d = *startDevices({device(0, cam)}).devices()[0];
        open();
        EXPECT_TRUE(waitUntil([&] { return m_window->totalRows() == 1; }));
        return d;
    }
};

QComboBox* combo(QWidget* panel, const char* name) {
    return panel->findChild<QComboBox*>(QLatin1String(name));
}
QStringList items(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

// The check-box click fetches the configuration; its special-product read
// meets the fault, while the panels fill from the three documents.
TEST_P(Responsive, ConfigurationFetchAndItsSpecialProducts) {
    devemu::EmulatedDevice& cam = oneCamera();
    QWidget* panel = chooseTab(2);
    // The fetch logs in three times; from the fourth connection on (the
    // special products and their second try) the device keeps its fault.
    const int before = cam.faults().attempts(devemu::Road::Binary);
    for (int i = 4; i <= 12; ++i) {
        cam.faults().onAttempt(devemu::Road::Binary, before + i, binaryFault());
    }
    Watch watch(*m_window);
    bool lockedWhileReading = true;
    watch.onTick = [&] {
        if (m_window->deviceCallsRunning() > 0) {
            lockedWhileReading = lockedWhileReading && !m_window->deviceTree()->isEnabled();
        }
    };
    clickCheck(cam.mac());  // returns once the tree takes clicks again
    expectResponsive(watch);
    EXPECT_TRUE(lockedWhileReading);
    EXPECT_GT(combo(panel, "resolution0")->count(), 0);
    auto* set = m_window->settingsPanel(4)->findChild<QAbstractButton*>(QStringLiteral("btnSet"));
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->isEnabled()) << "the image settings follow the special products";
    EXPECT_EQ(answered(cam.mac(), "tunnel GetSpecialProtocolProduct", 200), silent() ? 0u : 1u);
    EXPECT_TRUE(m_window->previewMessageLabel()->text().isEmpty());
}

// Two quick resolution changes: the device answers the first late or never;
// only the newest change's bit rates fill the combo.
TEST_P(Responsive, BitRateQueriesTheNewestChangeWins) {
    devemu::EmulatedDevice& cam = oneCamera();
    QWidget* panel = chooseTab(2);
    clickCheck(cam.mac());
    QComboBox* resolution = combo(panel, "resolution0");
    QComboBox* rate = combo(panel, "bitRate0");
    ASSERT_GE(resolution->count(), 3);
    resolution->setCurrentIndex(0);
    cam.faults().always(devemu::Road::Binary, binaryFault());

    Watch watch(*m_window);
    const QStringList firstAnswer = {"512", "1024", "2048", "4096"};  // 1280x720's
    bool firstShown = false;
    watch.onTick = [&] { firstShown = firstShown || items(rate) == firstAnswer; };
    resolution->setFocus();
    const int connections = cam.faults().attempts(devemu::Road::Binary);
    QTest::keyClick(resolution, Qt::Key_Down);
    ASSERT_EQ(resolution->currentText(), QStringLiteral("1280x720"));
    // The second change comes while the first query is at the device.
    ASSERT_TRUE(
        waitUntil([&] { return cam.faults().attempts(devemu::Road::Binary) > connections; }));
    QTest::keyClick(resolution, Qt::Key_Down);
    const QString newest = resolution->currentText();
    ASSERT_NE(newest, QStringLiteral("1280x720"));
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceCallsRunning() == 0; }, 60000));
    expectResponsive(watch, false);
    EXPECT_FALSE(firstShown) << "the superseded answer filled nothing";
    if (silent()) {
        EXPECT_EQ(rate->count(), 0);
    } else {
        const QStringList expected = newest == QStringLiteral("1920x1080")
                                         ? QStringList{"1024", "2048", "4096", "6144", "8192"}
                                         : QStringList{"128", "256", "512", "1024"};
        EXPECT_EQ(items(rate), expected);
        EXPECT_EQ(answered(cam.mac(), "tunnel GetBitRateLists", 200), 2u)
            << "both asked, the first one's answer dropped";
    }
}

// The network change checks the password over the binary road on its
// worker; a device that does not answer is marked and its failure also
// shows over the video area.
TEST_P(Responsive, NetworkChangePasswordCheck) {
    devemu::EmulatedDevice& cam = oneCamera();
    cam.faults().always(devemu::Road::Binary, binaryFault());
    QWidget* panel = chooseTab(1);
    clickCheck(cam.mac());
    for (QLineEdit* e : panel->findChildren<QLineEdit*>()) {
        if (e->echoMode() == QLineEdit::Password)
            typeInto(e, QString::fromLatin1(kDefaultPassword));
    }
    QTimer beat;
    int ticks = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
    beat.start(10);
    qyntest::ModalDriver driver;
    if (silent()) {
        driver.next([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Message"));
            EXPECT_EQ(box->text(), QStringLiteral("IDCS_CONNECT_FAIL"));
            EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
        });
    }
    // DHCP: the round mark of the first radio button takes the click.
    const auto radios = panel->findChildren<QYNRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    QTest::mouseClick(radios[0], Qt::LeftButton, {}, QPoint(10, radios[0]->height() / 2));
    ASSERT_TRUE(radios[0]->isChecked());
    QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("set")), Qt::LeftButton);
    const int ticksAtStart = ticks;
    if (silent()) {
        ASSERT_TRUE(driver.waitHandled(60000));
        EXPECT_EQ(text(cam.mac(), COL_EXPLAIN), QStringLiteral("IDCS_CONNECT_FAIL"));
        EXPECT_EQ(icon(cam.mac()), kFail);
        EXPECT_EQ(m_window->previewMessageLabel()->text(), QStringLiteral("IDCS_CONNECT_FAIL"));
    } else {
        // The log-in passed: the change went to the search manager and the
        // timer judged it (a failed check would show the log-in's text).
        ASSERT_TRUE(waitUntil(
            [&] {
                const QString t = text(cam.mac(), COL_EXPLAIN);
                return t == QStringLiteral("IDCS_SUCCESS_SET") ||
                       t == QStringLiteral("IDCS_CONFIG_SET_FAIL");
            },
            60000))
            << text(cam.mac(), COL_EXPLAIN).toStdString();
        EXPECT_TRUE(m_window->previewMessageLabel()->text().isEmpty());
    }
    EXPECT_GE(ticks - ticksAtStart, 2) << "the GUI thread went on";
}

// The factory restore waits for the device's acknowledgement off the GUI
// thread; a device that never answers in time gives the error box.
TEST_P(Responsive, FactoryRestore) {
    ListedWhileSilent listed;
    devemu::EmulatedDevice& cam = oneCamera();
    MacAddrEdit* edit = m_window->restoreMacEdit();
    const QStringList parts = QString::fromStdString(cam.mac()).split(':');
    QTest::mouseClick(edit->part(0), Qt::LeftButton);
    for (int i = 0; i < 6; ++i) {
        edit->part(i)->selectAll();
        QTest::keyClicks(edit->part(i), parts[i]);
    }
    cam.faults().always(devemu::Road::Dsp1, answerFault());
    Watch watch(*m_window);
    bool buttonHeld = true;
    watch.onTick = [&] {
        if (m_window->deviceCallsRunning() > 0) {
            buttonHeld = buttonHeld && !m_window->restoreButton()->isEnabled();
        }
    };
    qyntest::ModalDriver driver;
    driver.next([](QWidget* modal) {
        const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
        // The acknowledgement is awaited 1.5 s: 2 s is too late as well.
        EXPECT_EQ(v.lines, QStringList{QStringLiteral("IDCS_RESTORE_ERROR")});
        EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
    });
    QTest::mouseClick(m_window->restoreButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.waitHandled(60000));
    expectResponsive(watch);
    EXPECT_TRUE(buttonHeld);
    EXPECT_TRUE(m_window->restoreButton()->isEnabled());
    EXPECT_FALSE(edit->text().isEmpty()) << "kept for another try";
    EXPECT_EQ(cam.state().factoryResets, 0);
}

// Activation waits for the search library's acknowledgement and the
// security questions for the device's HTTP answers, each off the GUI thread.
TEST_P(Responsive, ActivationAndSecurityQuestions) {
    ListedWhileSilent listed;
    devemu::EmulatedDevice& cam = oneCamera(false);
    clickCheck(cam.mac());
    QWidget* panel = chooseTab(8);
    typeNewPassword(panel, QStringLiteral("Abcdef1!"));
    cam.faults().always(devemu::Road::Dsp1, answerFault());
    cam.faults().always(devemu::Road::Http, answerFault());
    Watch watch(*m_window);
    bool panelHeld = true;
    watch.onTick = [&] {
        if (m_window->deviceCallsRunning() > 0) panelHeld = panelHeld && !panel->isEnabled();
    };
    qyntest::ModalDriver driver;
    if (!silent()) answerQuestionsThenSummary(driver);
    QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("activate")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !m_window->activationRunning(); }, 60000));
    ASSERT_TRUE(driver.waitHandled());
    expectResponsive(watch);
    EXPECT_TRUE(panelHeld);
    EXPECT_TRUE(panel->isEnabled());
    if (silent()) {
        EXPECT_FALSE(cam.state().activated);
        EXPECT_TRUE(cam.state().securityAnswers.empty());
        ASSERT_TRUE(waitUntil([&] { return icon(cam.mac()) == kFail; }));
    } else {
        EXPECT_TRUE(cam.state().activated);
        EXPECT_EQ(cam.state().securityAnswers.size(), 3u);
        ASSERT_TRUE(waitUntil([&] {
            return text(cam.mac(), COL_ACTIVATED) == QStringLiteral("IDCS_DEV_YES_ACTIVATED");
        }));
    }
}

// Closing the window while a device call still waits: the close waits for it
// within the device's bounds, as it does for a batch, and leaves the loop.
TEST_P(Responsive, CloseWhileTheSpecialProductsAreRead) {
    if (!silent()) GTEST_SKIP() << "one device is enough";
    devemu::EmulatedDevice& cam = oneCamera();
    const int before = cam.faults().attempts(devemu::Road::Binary);
    for (int i = 4; i <= 12; ++i) {
        cam.faults().onAttempt(devemu::Road::Binary, before + i, binaryFault());
    }
    VistaTreeWidget* tree = m_window->deviceTree();
    QTreeWidgetItem* r = row(cam.mac());
    const QRect rect = tree->visualItemRect(r);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      QPoint(tree->header()->sectionViewportPosition(COL_CHECK) + 27,
                             rect.y() + (rect.height() - 13) / 2 + 6));
    ASSERT_TRUE(waitUntil([&] {
        return transcriptHas(cam.mac(), "binary",
                             [](auto& e) { return e.request.rfind("connect, fault", 0) == 0; });
    }));
    ASSERT_GT(m_window->deviceCallsRunning(), 0);
    // The indicator's guard gives the window back to the user, who closes it.
    EXPECT_TRUE(clickClose());
    EXPECT_TRUE(m_window->isClosing());
}

INSTANTIATE_TEST_SUITE_P(Devices, Responsive, ::testing::Values(Answer::Silent, Answer::Late),
                         [](const auto& i) {
                             return i.param == Answer::Silent ? "Silent" : "AnswersAfter2s";
                         });

}  // namespace
}  // namespace windowsuite
