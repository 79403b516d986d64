// The tool's real window against an emulated fleet: every service is the
// process-wide one the program uses (search manager, device manager, upgrade
// service); the search reads the program settings file that main wrote into
// the current folder. Only the window's timings are shortened.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "../../unit/app/window/WindowTestSupport.h"
#include "UrlRecorder.h"
#include "app/window/Velmora_Tool.h"
#include "devemu/DevEmuFixture.h"
#include "devemu/FleetFile.h"
#include "foundation/settings/IniFile.h"
#include "support/ModalDriver.h"
#include "support/TestPaths.h"
#include "widgets/HeaderButton.h"
#include "widgets/PreviewWidget.h"
#include "widgets/VistaTreeWidget.h"

namespace windowsuite {

using apptest::waitUntil;

// What a row's status column shows: the resource of its icon.
inline const QString kSuccess = QStringLiteral(":/skin/success.png");
inline const QString kFail = QStringLiteral(":/skin/fail.png");

inline bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Saves what the widget shows to build/screens/: under X from the X
// server's own picture of the screen, else the widget's rendering.
inline void shoot(QWidget* w, const QString& name) {
    const QString dir = qyn::test::SourceQPath("/build/screens/");
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("window_") + (onX11() ? "xcb_" : "") + name + ".png";
    w->repaint();
    QCoreApplication::processEvents();
    QPixmap shot;
    if (onX11()) {
        const QRect g = w->frameGeometry();
        QApplication::sync();
        shot = w->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
    } else {
        shot = w->grab();
    }
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
}

// The program settings file as it was, put back when the case ends.
class ProgramSettingsKept {
public:
    ProgramSettingsKept() : m_path(QString::fromStdWString(GetAppIni().Path())) {
        QFile f(m_path);
        m_existed = f.open(QIODevice::ReadOnly);
        if (m_existed) m_bytes = f.readAll();
    }
    ~ProgramSettingsKept() {
        if (!m_existed) {
            QFile::remove(m_path);
            return;
        }
        QFile f(m_path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << m_path.toStdString();
        f.write(m_bytes);
    }
    ProgramSettingsKept(const ProgramSettingsKept&) = delete;
    ProgramSettingsKept& operator=(const ProgramSettingsKept&) = delete;

private:
    QString m_path;
    QByteArray m_bytes;
    bool m_existed = false;
};

class WindowSuite : public devemu::DevEmuFixture {
protected:
    static void SetUpTestSuite() { apptest::loadWindowLanguage(); }

    void SetUp() override {
        apptest::resetUserSettings();
        UrlRecorder::instance().clear();
    }
    void TearDown() override {
        closeWindow();
        devemu::DevEmuFixture::TearDown();
    }

    // Starts the fleet and points the search at its port.
    devemu::Fleet& startDevices(const std::vector<devemu::DeviceConfig>& devices,
                                devemu::FleetOptions options = {}) {
        devemu::Fleet& f = startFleet(devices, options);
        EXPECT_TRUE(GetAppIni().SetInt(L"DevicePort", f.groupPort(), L"Search"));
        return f;
    }

    // The example fleet that scripts/run shows, on addresses of this
    // process's own as every case of the suite has, with its faults. Its
    // RTSP road's port 554 is had only in a network namespace of our own:
    // elsewhere those devices take a free port.
    std::vector<devemu::EmulatedDevice*> startExampleFleet(devemu::FleetPlan& plan) {
        std::string error;
        EXPECT_TRUE(devemu::loadFleetFile(qyn::test::SourcePath("/tools/devemu/fleet.example.json"),
                                          plan, error))
            << error;
        const bool ownNetwork = !qEnvironmentVariableIsEmpty("QYN_TEST_OWN_NETNS");
        std::vector<devemu::DeviceConfig> configs;
        for (size_t i = 0; i < plan.devices.size(); ++i) {
            configs.push_back(device(static_cast<int>(i), plan.devices[i].config));
            if (!ownNetwork) configs.back().rtspPort = 0;
        }
        const auto devices = startDevices(configs).devices();
        for (size_t i = 0; i < plan.devices.size(); ++i) {
            for (const auto& f : plan.devices[i].faults) {
                if (f.attempt == 0) {
                    devices[i]->faults().always(f.road, f.fault);
                } else {
                    devices[i]->faults().onAttempt(f.road, f.attempt, f.fault);
                }
            }
        }
        return devices;
    }

    static WindowTimings shortTimings() {
        WindowTimings t;
        t.deviceTimeMs = 1000;
        t.netConfirmMs = 1500;
        t.waitGuardMs = 3000;
        t.netPauseMs = 10;
        return t;
    }

    Velmora_Tool& open() {
        m_window = std::make_unique<Velmora_Tool>(qyn::WindowHooks{}, shortTimings());
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        return *m_window;
    }

    // Clicks the title bar's close button and runs the event loop the close
    // leaves; true when it left with 0.
    bool clickClose() {
        // The wait indicator is modal while it shows: the click waits for it.
        EXPECT_TRUE(waitUntil([&] { return !QApplication::activeModalWidget(); }, 60000));
        QWidget* close = m_window->childAt(QPoint(m_window->width() - 25, 20));
        EXPECT_NE(close, nullptr);
        if (!close) return false;
        QTimer::singleShot(0, close, [close] { QTest::mouseClick(close, Qt::LeftButton); });
        QTimer guard;  // only a hung close meets it
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(60000);
        return QCoreApplication::exec() == 0;
    }

    void closeWindow() {
        if (!m_window) return;
        if (m_window->isVisible() && !m_window->isClosing()) {
            EXPECT_TRUE(clickClose());
        }
        m_window.reset();
        QCoreApplication::processEvents();
    }

    QTreeWidgetItem* row(const std::string& mac) const {
        return m_window->findDeviceRow(QString::fromStdString(mac));
    }
    QString text(const std::string& mac, int column) const {
        QTreeWidgetItem* r = row(mac);
        return r ? r->text(column) : QStringLiteral("<no row>");
    }
    // The rows' texts of a column, top to bottom.
    QStringList column(int c) const {
        QStringList out;
        VistaTreeWidget* tree = m_window->deviceTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            if (!tree->topLevelItem(i)->isHidden()) out << tree->topLevelItem(i)->text(c);
        }
        return out;
    }

    // The resource of the row's status icon; empty while it has none.
    QString icon(const std::string& mac) const {
        QTreeWidgetItem* r = row(mac);
        return r ? r->data(COL_STATUS, Qt::UserRole).toString() : QStringLiteral("<no row>");
    }
    // Waits until each row shows a result.
    bool rowsDone(const std::vector<std::string>& macs) const {
        return waitUntil([&] {
            for (const auto& mac : macs) {
                if (icon(mac).isEmpty()) return false;
            }
            return true;
        });
    }
    bool transcriptHas(const std::string& mac, const std::string& road,
                       const std::function<bool(const devemu::TranscriptEntry&)>& what) {
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            if (e.road == road && what(e)) return true;
        }
        return false;
    }

    // Clicks a row's check box, then waits until the list takes clicks again
    // (a check may start the configuration read, the row's click its preview).
    void clickCheck(const std::string& mac, Qt::CheckState expected = Qt::Checked) {
        VistaTreeWidget* tree = m_window->deviceTree();
        QTreeWidgetItem* r = row(mac);
        ASSERT_NE(r, nullptr) << mac;
        tree->scrollToItem(r);
        // The row's box: 17 pixels square, 19 in from the column's left.
        const QRect rect = tree->visualItemRect(r);
        const QRect box(tree->header()->sectionViewportPosition(COL_CHECK) + 19,
                        rect.y() + (rect.height() - 13) / 2 - 2, 17, 17);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
        ASSERT_TRUE(waitUntil([&] { return tree->isEnabled(); }));
        ASSERT_EQ(r->checkState(COL_CHECK), expected) << mac;
    }
    // Clicks the row's box only when its state is not the one wanted.
    void setChecked(const std::string& mac, bool on) {
        QTreeWidgetItem* r = row(mac);
        ASSERT_NE(r, nullptr) << mac;
        if ((r->checkState(COL_CHECK) == Qt::Checked) == on) return;
        clickCheck(mac, on ? Qt::Checked : Qt::Unchecked);
    }
    // Leaves exactly these rows checked, box by box.
    void checkOnly(const std::vector<std::string>& macs) {
        VistaTreeWidget* tree = m_window->deviceTree();
        std::vector<std::string> all;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            all.push_back(
                tree->topLevelItem(i)->data(COL_CHECK, Qt::UserRole).toString().toStdString());
        }
        for (const auto& mac : all) {
            if (std::find(macs.begin(), macs.end(), mac) == macs.end()) setChecked(mac, false);
        }
        for (const auto& mac : macs) setChecked(mac, true);
    }
    // Clicks the settings tab; gives its panel.
    QWidget* chooseTab(int index) {
        QTabBar* bar = m_window->settingsTabs()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        EXPECT_EQ(m_window->settingsTabs()->currentIndex(), index);
        return m_window->settingsPanel(index);
    }
    // Types a new password and its confirmation into the panel's two fields.
    static void typeNewPassword(QWidget* panel, const QString& password) {
        typeInto(panel->findChild<QLineEdit*>(QStringLiteral("newPassword")), password);
        typeInto(panel->findChild<QLineEdit*>(QStringLiteral("confirmPassword")), password);
    }
    // Replaces the field's text by typing, as the keyboard does.
    static void typeInto(QLineEdit* edit, const QString& text) {
        ASSERT_NE(edit, nullptr);
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Queues a security-question run that succeeds: the three answers typed
    // as "answer 1" to "answer 3", then the summary box accepted.
    static void answerQuestionsThenSummary(qyntest::ModalDriver& driver) {
        driver.next([](QWidget* modal) {
            const auto answers = modal->findChildren<QLineEdit*>(QStringLiteral("answer"));
            ASSERT_EQ(answers.size(), 3);
            for (int i = 0; i < answers.size(); ++i) {
                typeInto(answers[i], QStringLiteral("answer %1").arg(i + 1));
            }
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        driver.next([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), QStringLiteral("IDCS_SECURITY_QUESTION_SET_SUCCESS"));
            EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
        });
    }

    void clickRow(const std::string& mac, int c = COL_NAME) {
        VistaTreeWidget* tree = m_window->deviceTree();
        QTreeWidgetItem* r = row(mac);
        ASSERT_NE(r, nullptr) << mac;
        tree->scrollToItem(r);
        const QRect rect = tree->visualItemRect(r);
        const int x = tree->header()->sectionViewportPosition(c) + 5;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
    }
    void doubleClickRow(const std::string& mac) {
        VistaTreeWidget* tree = m_window->deviceTree();
        QTreeWidgetItem* r = row(mac);
        ASSERT_NE(r, nullptr) << mac;
        tree->scrollToItem(r);
        const QRect rect = tree->visualItemRect(r);
        const QPoint at(tree->header()->sectionViewportPosition(COL_NAME) + 5, rect.center().y());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }
    void clickHeader(int c) {
        QHeaderView* h = m_window->deviceTree()->header();
        const QPoint at(h->sectionViewportPosition(c) + h->sectionSize(c) / 3, h->height() / 2);
        QTest::mousePress(h->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, at);
    }

    // Runs step on the popup menu that opening brings up (the popup's own
    // loop blocks opening until the menu closes).
    //
    // Under an X server with no window manager, the focus goes nowhere when
    // a modal closes, and Qt closes every popup once the application turns
    // inactive, which may come just after the popup opened. So the window is
    // made active first, and a popup closed that way before the step ran is
    // opened again, as a user would click again.
    static bool withPopup(const std::function<void()>& opening,
                          const std::function<void(QMenu*)>& step) {
        bool ran = false;
        bool deactivated = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || ran || !menu->isVisible()) return;
            ran = true;
            poll.stop();
            step(menu);
        });
        const auto stateWatch = QObject::connect(
            qApp, &QGuiApplication::applicationStateChanged,
            [&](Qt::ApplicationState state) { deactivated |= state != Qt::ApplicationActive; });
        for (int attempt = 0; attempt < 3; ++attempt) {
            activateToolWindow();
            deactivated = false;
            poll.start();
            opening();
            if (!waitUntil([&] { return ran || deactivated; })) break;
            if (ran) break;
            poll.stop();
            waitUntil([] { return !QApplication::activePopupWidget(); });
        }
        QObject::disconnect(stateWatch);
        return ran;
    }
    // The header button of a column's filter menu.
    HeaderButton* filterButton(QMenu* menu) const {
        for (HeaderButton* b : m_window->findChildren<HeaderButton*>()) {
            if (b->menu() == menu) return b;
        }
        return nullptr;
    }
    // Opens a column's filter menu from its header button, as the pointer does.
    bool withFilterMenu(int c, QMenu* menu, const std::function<void(QMenu*)>& step) {
        QHeaderView* h = m_window->deviceTree()->header();
        QTest::mouseMove(h->viewport(),
                         QPoint(h->sectionViewportPosition(c) + 10, h->height() / 2));
        HeaderButton* b = filterButton(menu);
        EXPECT_NE(b, nullptr);
        if (!b) return false;
        return withPopup([b] { QTest::mouseClick(b, Qt::LeftButton); }, step);
    }
    // The upgrade tab's browse button, answered in the file dialog with a
    // file of the current folder.
    static void choosePackage(QWidget* panel, const QString& name) {
        qyntest::ModalDriver driver;
        driver.next([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
            // It opens where an earlier dialog of this process was left.
            if (dialog->directory() != QDir::current()) dialog->setDirectory(QDir::current());
            EXPECT_TRUE(qyntest::ModalDriver::acceptFileName(modal, name));
        });
        auto* browse = panel->findChild<QAbstractButton*>(QStringLiteral("btnBrowser"));
        ASSERT_NE(browse, nullptr);
        QTest::mouseClick(browse, Qt::LeftButton);
        ASSERT_TRUE(driver.waitHandled());
        EXPECT_EQ(panel->findChild<QLineEdit*>(QStringLiteral("editPath"))->text(),
                  QDir::current().absoluteFilePath(name));
    }
    // Makes the shown tool window the active one, and waits a while for it.
    static void activateToolWindow() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!qobject_cast<Velmora_Tool*>(w) || !w->isVisible()) continue;
            if (!w->isActiveWindow()) {
                w->activateWindow();
                // Not a failure by itself: a popup closed for want of focus
                // is opened again.
                (void)QTest::qWaitForWindowActive(w);
            }
            return;
        }
    }
    static void clickAction(QMenu* menu, const QString& textOf) {
        for (QAction* a : menu->actions()) {
            if (a->text() == textOf) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
        }
        ADD_FAILURE() << "no action " << textOf.toStdString();
        menu->close();
    }

    // A camera whose live stream is the four-colour clip of the fixtures.
    static devemu::DeviceConfig quadrantsCamera(devemu::DeviceConfig c = {}) {
        c.streamFile = qyn::test::SourcePath("/tests/fixtures/video/quadrants_320x240.h264");
        c.width = 320;
        c.height = 240;
        return c;
    }
    // Whether the picture is the quadrant clip's: red, lime, blue and yellow
    // at the centres of its quadrants, where the example fleet's moving
    // square never passes. seen: the colours found there.
    static bool showsQuadrants(const QImage& shown, std::string* seen = nullptr) {
        struct Probe {
            double x, y;
            QRgb colour;
        };
        static const Probe kProbes[] = {{0.25, 0.25, qRgb(255, 0, 0)},
                                        {0.75, 0.25, qRgb(0, 255, 0)},
                                        {0.25, 0.75, qRgb(0, 0, 255)},
                                        {0.75, 0.75, qRgb(255, 255, 0)}};
        const auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24 &&
                   std::abs(qBlue(a) - qBlue(b)) <= 24;
        };
        if (seen) seen->clear();
        if (shown.isNull()) {
            if (seen) *seen = " no picture";
            return false;
        }
        bool all = true;
        for (const Probe& p : kProbes) {
            const QRgb c = shown.pixel(int(p.x * shown.width()), int(p.y * shown.height()));
            all = all && near(c, p.colour);
            if (seen) {
                *seen += " " + std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," +
                         std::to_string(qBlue(c));
            }
        }
        return all;
    }
    // Waits until the preview shows the quadrant clip's picture. Reports the
    // colours last seen.
    // before: the key of a picture shown earlier, which does not count.
    void expectPreviewShowsQuadrants(qint64 before = 0) {
        QImage shown;
        std::string seen;
        const bool shows = waitUntil([&] {
            shown = m_window->previewWidget()->target()->latest();
            if (shown.isNull() || (before != 0 && shown.cacheKey() == before)) return false;
            return showsQuadrants(shown, &seen);
        });
        EXPECT_TRUE(shows) << "the preview never showed the clip's quadrants; last seen:"
                           << (shown.isNull() ? std::string(" no picture") : seen);
    }

    // The video area as the screen shows it: what was last painted into the
    // window (offscreen its backing store, under X the server's picture),
    // not a rendering made now, which would paint what the widget holds
    // and miss a picture left on the screen.
    QImage shownPreviewArea() const {
        const PreviewWidget* area = m_window->previewWidget();
        const QPoint at = area->mapTo(m_window.get(), QPoint(0, 0));
        if (onX11()) QApplication::sync();
        const QPixmap shot = m_window->screen()->grabWindow(m_window->winId(), at.x(), at.y(),
                                                            area->width(), area->height());
        return shot.toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Waits until the screen shows what the video area paints now; false,
    // with what differs in why, when it never does.
    bool areaShownAsPainted(std::string* why) const {
        QWidget* area = m_window->previewWidget();
        QImage shown, painted;
        const bool same = waitUntil([&] {
            painted = area->grab().toImage().convertToFormat(QImage::Format_RGB32);
            shown = shownPreviewArea();
            return shown == painted;
        });
        if (!same && why) *why = differenceText(shown, painted);
        return same;
    }
    // Waits until the screen's video area is the reference; false, with
    // what differs in why, when it never is.
    bool areaShows(const QImage& reference, std::string* why, int limitMs = 20000) const {
        QImage shown;
        const bool same =
            waitUntil([&] { return (shown = shownPreviewArea()) == reference; }, limitMs);
        if (!same && why) *why = differenceText(shown, reference);
        return same;
    }
    static std::string differenceText(const QImage& shown, const QImage& expected) {
        if (shown.size() != expected.size()) {
            return "size " + std::to_string(shown.width()) + "x" + std::to_string(shown.height()) +
                   " for " + std::to_string(expected.width()) + "x" +
                   std::to_string(expected.height());
        }
        int differing = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) == expected.pixel(x, y)) continue;
                if (differing++ == 0) first = QPoint(x, y);
            }
        }
        std::string seen;
        showsQuadrants(shown, &seen);
        return std::to_string(differing) + " pixels differ, the first at " +
               std::to_string(first.x()) + "," + std::to_string(first.y()) +
               "; the quadrants' centres show" + seen;
    }
    // Saves the screen's video area to build/screens/.
    void shootArea(const QString& name) const {
        const QString dir = qyn::test::SourceQPath("/build/screens/");
        QDir().mkpath(dir);
        const QString file =
            dir + QStringLiteral("window_") + (onX11() ? "xcb_" : "") + name + ".png";
        EXPECT_TRUE(shownPreviewArea().save(file)) << file.toStdString();
    }

    std::unique_ptr<Velmora_Tool> m_window;
};

}  // namespace windowsuite
