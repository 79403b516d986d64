// The checks that stop a road before anything reaches a device, each met
// through the window as a user meets it: the box it shows, and a fleet that
// heard nothing of it. Also the activation's quiet ends: a device that
// refuses, and one that offers no security question.
#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include "WindowSuite.h"
#include "widgets/AddrPartLineEdit.h"
#include "widgets/IpAddrEdit.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/QYNRadioButton.h"

namespace windowsuite {
namespace {

const char kPassword[] = "907318";  // the tool's stored default, the fleet's here
const QString kStrong = QStringLiteral("Abcdef1!");
// Sixteen two-byte letters: 32 bytes, one more than a device request carries.
const QString kTooLong = QString(16, QChar(0x151));

class ErrorBoxes : public WindowSuite {
protected:
    // Opens the window on `n` cameras (the first `unactivated` not activated).
    std::vector<devemu::EmulatedDevice*> openOn(int n, int unactivated = 0) {
        std::vector<devemu::DeviceConfig> configs;
        for (int i = 0; i < n; ++i) {
            devemu::DeviceConfig c;
            c.password = kPassword;
            c.activated = i >= unactivated;
            configs.push_back(device(i, c));
        }
        auto& fl = startDevices(configs);
        open();
        EXPECT_TRUE(waitUntil([&] { return m_window->totalRows() == n; }));
        return fl.devices();
    }
    // Types any letters, as a keyboard layout or input method sends them
    // (QTest's own key clicks carry Latin-1 only).
    static void typeLetters(QLineEdit* edit, const QString& text) {
        ASSERT_NE(edit, nullptr);
        typeInto(edit, QString());
        for (const QChar c : text) {
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    static QLineEdit* edit(QWidget* panel, const char* name) {
        auto* e = panel->findChild<QLineEdit*>(QLatin1String(name));
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    // The panel's credential password: the last password field of its lower row.
    static QLineEdit* credentialPassword(QWidget* panel) {
        if (auto* named = panel->findChild<QLineEdit*>(QStringLiteral("password"))) return named;
        QLineEdit* last = nullptr;
        for (QLineEdit* e : panel->findChildren<QLineEdit*>()) {
            if (e->echoMode() == QLineEdit::Password) last = e;
        }
        return last;
    }
    // Presses the button and expects exactly one error box with the key,
    // closed with OK, and no box after it.
    void expectErrorBox(QAbstractButton* button, const char* key, const char* title = "IDCS_ERROR",
                        const char* answer = "ok") {
        ASSERT_NE(button, nullptr);
        qyntest::ModalDriver driver;
        driver.next([&](QWidget* modal) {
            const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
            EXPECT_EQ(v.title, QLatin1String(title)) << key;
            EXPECT_EQ(v.lines, QStringList{QLatin1String(key)});
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QLatin1String(answer))) << key;
        });
        driver.next([key](QWidget* modal) {
            ADD_FAILURE() << "a second box after " << key << ": "
                          << qyntest::ModalDriver::readMessage(modal).lines.join(' ').toStdString();
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        // A road that asks a device shows its box later, from its worker's answer.
        EXPECT_TRUE(waitUntil([&] { return driver.handledCount() >= 1; })) << key;
        EXPECT_EQ(driver.handledCount(), 1) << key;
    }
    // No write of any road reached the devices; the window's own reads of
    // its rows go on meanwhile.
    void expectNothingWritten(const std::vector<devemu::EmulatedDevice*>& devices) {
        for (devemu::EmulatedDevice* d : devices) {
            for (const auto& e : fleet().transcript().entriesFor(d->mac())) {
                const std::string& r = e.request;
                const bool write = r.find("Set") != std::string::npos ||
                                   r.find("Modify") != std::string::npos || r == "ACTIVATE" ||
                                   r == "SETCFG" || r == "RESTORE";
                EXPECT_FALSE(write) << d->mac() << " " << e.road << " " << r;
            }
        }
    }
    // Requests naming the API, over the tunnel or HTTP.
    std::size_t requests(const std::string& mac, const std::string& api) {
        std::size_t n = 0;
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            n += e.request.find(api) != std::string::npos;
        }
        return n;
    }
    static QAbstractButton* button(QWidget* panel, const char* name) {
        return panel->findChild<QAbstractButton*>(QLatin1String(name));
    }
};

TEST_F(ErrorBoxes, ActivationRefusesBeforeAnyDeviceHearsOfIt) {
    const auto devices = openOn(2, 2);
    QWidget* panel = chooseTab(8);
    struct Case {
        bool checked;
        QString password;
        QString confirm;
        const char* key;
    };
    const Case cases[] = {
        {false, kStrong, kStrong, "IDCS_CHOOSE_DEVICE"},
        {true, QString(), QString(), "IDCS_USER_PWD_EMPTY"},
        {true, kStrong, QStringLiteral("Abcdef1?"), "IDCS_PWD_NOT_EQUAL"},
        // Cut to the device's field it would be another password.
        {true, kTooLong, kTooLong, "IDCS_INCOMPLETE_INFO"},
    };
    for (const Case& c : cases) {
        setChecked(devices[0]->mac(), c.checked);
        typeLetters(edit(panel, "newPassword"), c.password);
        typeLetters(edit(panel, "confirmPassword"), c.confirm);
        ASSERT_EQ(edit(panel, "newPassword")->text(), c.password);
        expectErrorBox(button(panel, "activate"), c.key);
    }
    expectNothingWritten(devices);
    for (devemu::EmulatedDevice* d : devices) EXPECT_FALSE(d->state().activated) << d->mac();
}

// One device refuses the activation, the other is activated but offers no
// question: no dialog and no summary box; each row shows its own result.
TEST_F(ErrorBoxes, RefusedActivationAndNoQuestionEndQuietly) {
    devemu::DeviceConfig refusing;
    refusing.activated = false;
    devemu::DeviceConfig questionless = refusing;
    questionless.documents["GetSecurityQuestion"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config version=\"1.0\"><types>"
        "<questionType type=\"list\"/></types><securityQuestion><question type=\"list\">"
        "<item><questionID>0</questionID><answer/></item></question></securityQuestion></config>";
    auto& fl = startDevices({device(0, refusing), device(1, questionless)});
    const auto devices = fl.devices();
    devices[0]->faults().always(devemu::Road::Dsp1, {devemu::FaultKind::Refuse, 7});
    const std::string refused = devices[0]->mac(), activated = devices[1]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    clickCheck(refused);
    clickCheck(activated);
    QWidget* panel = chooseTab(8);
    typeNewPassword(panel, kStrong);

    qyntest::ModalDriver driver;
    driver.next([](QWidget* modal) {
        ADD_FAILURE() << "a box: " << modal->metaObject()->className() << " "
                      << qyntest::ModalDriver::readMessage(modal).lines.join(' ').toStdString();
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
    QTest::mouseClick(button(panel, "activate"), Qt::LeftButton);
    ASSERT_TRUE(rowsDone({refused, activated}));
    // The question read follows the rows, off the GUI thread; the panel
    // comes back when the road is over.
    ASSERT_TRUE(waitUntil(
        [&] { return requests(activated, "GetSecurityQuestion") >= 1 && panel->isEnabled(); }));
    EXPECT_EQ(driver.handledCount(), 0);

    EXPECT_EQ(icon(refused), kFail);
    EXPECT_FALSE(devices[0]->state().activated);
    EXPECT_EQ(requests(refused, "SecurityQuestion"), 0u);
    EXPECT_EQ(icon(activated), kSuccess);
    EXPECT_EQ(text(activated, COL_ACTIVATED), QStringLiteral("IDCS_DEV_YES_ACTIVATED"));
    EXPECT_TRUE(devices[1]->state().activated);
    EXPECT_EQ(devices[1]->state().password, kStrong.toStdString());
    EXPECT_TRUE(devices[1]->state().securityAnswers.empty());
    EXPECT_EQ(requests(activated, "SetSecurityQuestion"), 0u);
}

// The encoding batch checks the rows it would send: a bit rate beyond the
// offered ones, then a GOP below the frame rate.
TEST_F(ErrorBoxes, EncodingRowsOutOfRangeAreRefused) {
    const auto devices = openOn(1);
    const std::string mac = devices[0]->mac();
    QWidget* panel = chooseTab(2);
    typeInto(credentialPassword(panel), QString::fromLatin1(kPassword));
    clickCheck(mac);
    ASSERT_TRUE(waitUntil([&] {
        return requests(mac, "GetVideoStreamConfig") > 0 && m_window->deviceTree()->isEnabled();
    }));
    auto* rate = panel->findChild<QComboBox*>(QStringLiteral("bitRate0"));
    auto* gop = panel->findChild<QLineEdit*>(QStringLiteral("gop0"));
    ASSERT_NE(rate, nullptr);
    ASSERT_NE(gop, nullptr);
    ASSERT_TRUE(rate->isEditable()) << "the read filled the rows";
    const QString offered = rate->currentText();
    const QString gopKept = gop->text();

    typeInto(rate->lineEdit(), QStringLiteral("9999999"));
    expectErrorBox(button(panel, "set"), "IDCS_CODE_RATE_OVER");
    typeInto(rate->lineEdit(), offered);
    typeInto(gop, QStringLiteral("0"));
    expectErrorBox(button(panel, "set"), "IDCS_I_SPACE_RANGE_ERROR");
    EXPECT_EQ(requests(mac, "SetVideoStreamConfig"), 0u);
    EXPECT_TRUE(icon(mac).isEmpty());

    // The same rows in range go out.
    typeInto(gop, gopKept);
    QTest::mouseClick(button(panel, "set"), Qt::LeftButton);
    ASSERT_TRUE(rowsDone({mac}));
    EXPECT_EQ(icon(mac), kSuccess);
}

TEST_F(ErrorBoxes, PasswordBatchRefusesUnequalAndMissingPasswords) {
    const auto devices = openOn(2);
    for (auto* d : devices) clickCheck(d->mac());
    QWidget* panel = chooseTab(3);
    struct Case {
        QString confirm;
        QString credential;
        const char* key;
    };
    const Case cases[] = {
        {QStringLiteral("Other#2026x"), QString::fromLatin1(kPassword), "IDCS_PWD_NOT_EQUAL"},
        {QStringLiteral("New#20261"), QString(), "IDCS_USER_PWD_EMPTY"},
        // A password the request cannot carry whole counts as missing.
        {QStringLiteral("New#20261"), kTooLong, "IDCS_USER_PWD_EMPTY"},
    };
    for (const Case& c : cases) {
        typeInto(edit(panel, "newPassword"), QStringLiteral("New#20261"));
        typeInto(edit(panel, "confirmPassword"), c.confirm);
        typeLetters(edit(panel, "password"), c.credential);
        ASSERT_EQ(edit(panel, "password")->text(), c.credential);
        expectErrorBox(button(panel, "set"), c.key);
    }
    expectNothingWritten(devices);
    for (auto* d : devices) {
        EXPECT_EQ(d->state().password, kPassword);
        EXPECT_TRUE(icon(d->mac()).isEmpty());
    }
}

// A range too small for the checked cameras is an error; a gateway outside
// the range's network is a warning, and No ends the road there.
TEST_F(ErrorBoxes, NetworkRangeErrorAndAWarningAnsweredNo) {
    const auto devices = openOn(3);
    for (auto* d : devices) clickCheck(d->mac());
    QWidget* panel = chooseTab(1);
    const auto radios = panel->findChildren<QYNRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    ASSERT_TRUE(radios[1]->isChecked()) << "manual addresses";
    const auto typeAddress = [&](const char* name, const char* address) {
        auto* e = panel->findChild<IpAddrEdit*>(QLatin1String(name));
        ASSERT_NE(e, nullptr) << name;
        const QStringList parts = QString::fromLatin1(address).split('.');
        for (int i = 0; i < 4; ++i) typeInto(e->part(i), parts[i]);
        ASSERT_EQ(e->text(), QLatin1String(address));
    };
    typeAddress("begin", "192.0.2.10");
    typeAddress("end", "192.0.2.11");
    typeInto(credentialPassword(panel), QString::fromLatin1(kPassword));
    expectErrorBox(button(panel, "set"), "IDCS_IP_RANGE_OVER");

    typeAddress("end", "192.0.2.20");
    typeAddress("gateway", "192.0.3.1");
    expectErrorBox(button(panel, "set"), "IDCS_ERROR_DIFFERENT_SEGMENT", "IDCS_WARNING", "no");
    expectNothingWritten(devices);
    for (auto* d : devices) {
        EXPECT_EQ(d->state().ip, d->config().ip);
        EXPECT_TRUE(icon(d->mac()).isEmpty());
    }
    EXPECT_FALSE(m_window->netConfigTimerActive());
}

TEST_F(ErrorBoxes, ExportWithoutAPasswordWritesNothing) {
    openOn(1);
    const QStringList before = QDir::current().entryList(QDir::Files);
    m_window->exportPasswordEdit()->clear();
    expectErrorBox(m_window->exportButton(), "IDCS_PWD_EMPTY");
    EXPECT_EQ(QDir::current().entryList(QDir::Files), before);
}

// The window's language with the product classes named in Chinese, as a
// Chinese language file names them; the suite's own language again after.
class ChineseTypeNames {
public:
    explicit ChineseTypeNames(const std::vector<std::pair<const char*, const char*>>& names) {
        apptest::loadWindowLanguage(names);
    }
    ~ChineseTypeNames() { apptest::loadWindowLanguage(); }
    ChineseTypeNames(const ChineseTypeNames&) = delete;
    ChineseTypeNames& operator=(const ChineseTypeNames&) = delete;
};

// Type texts in Chinese, simplified and traditional: a recorder's or a
// decoder's refuses the preview before any connection; a camera's is
// previewed and may be restored.
TEST_F(ErrorBoxes, ChineseTypeNamesInThePreviewAndRestoreTables) {
    struct Kind {
        const char* series;
        const char* name;
        bool camera;
    };
    const std::vector<std::vector<Kind>> languages = {
        {{"IPC", "网络摄像机", true},
         {"NVR", "网络硬盘录像机", false},
         {"DVR", "硬盘录像机", false}},
        {{"IPC", "網絡攝像機", true},
         {"NVR", "網絡硬盤錄像機", false},
         {"DECODER", "解碼器", false}},
    };
    int first = 0;  // each pass has devices of its own
    for (const auto& kinds : languages) {
        SCOPED_TRACE(kinds[0].name);
        std::vector<std::pair<const char*, const char*>> names;
        std::vector<devemu::DeviceConfig> configs;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            names.emplace_back(kinds[i].series, kinds[i].name);
            devemu::DeviceConfig c;
            c.password = kPassword;
            c.series = std::string("QYN_") + kinds[i].series;
            configs.push_back(device(first++, c));
        }
        const ChineseTypeNames language(names);
        auto& fl = startDevices(configs);
        const auto devices = fl.devices();
        open();
        ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == int(kinds.size()); }));

        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const std::string mac = devices[i]->mac();
            ASSERT_EQ(text(mac, COL_TYPE), QString::fromUtf8(kinds[i].name));
            clickRow(mac);
            if (kinds[i].camera) {
                ASSERT_TRUE(waitUntil([&] {
                    return m_window->previewedMac().toStdString() == mac;
                })) << kinds[i].name;
                EXPECT_EQ(requests(mac, "open stream"), 1u) << kinds[i].name;
            } else {
                ASSERT_TRUE(waitUntil([&] {
                    return m_window->previewMessageLabel()->text() ==
                           QStringLiteral("IDCS_UNSUPPORTED_DEVICETYPE");
                })) << kinds[i].name;
                EXPECT_EQ(requests(mac, "open stream"), 0u) << kinds[i].name;
                // The camera's preview before it was stopped.
                EXPECT_TRUE(
                    waitUntil([&] { return requests(devices[0]->mac(), "close stream") == 1u; }));
            }
            ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));
        }

        MacAddrEdit* edit = m_window->restoreMacEdit();
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const std::string mac = devices[i]->mac();
            const QString digits = QString::fromStdString(mac).remove(':');
            for (int p = 0; p < 6; ++p) typeInto(edit->part(p), digits.mid(p * 2, 2));
            ASSERT_EQ(edit->text().toUpper().toStdString(), mac);
            const auto restored = [&] {
                return transcriptHas(mac, "dsp1", [](auto& e) { return e.request == "RESTORE"; });
            };
            if (kinds[i].camera) {
                expectErrorBox(m_window->restoreButton(), "IDCS_RESTORE_SUCCESS", "IDCS_TIPS");
                EXPECT_TRUE(restored()) << kinds[i].name;
            } else {
                expectErrorBox(m_window->restoreButton(), "IDCS_ONLY_SUPPORT_IPC");
                EXPECT_FALSE(restored()) << kinds[i].name;
            }
        }
        closeWindow();
        fl.stop();
    }
}

}  // namespace
}  // namespace windowsuite
