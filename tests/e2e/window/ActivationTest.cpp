// The activation road when new cameras share one factory address, as a box
// of them does: each row's camera is activated by its own MAC, the password
// typed for a row reaches that camera alone, and the row shows that camera's
// result.
#include <QAbstractButton>

#include "WindowSuite.h"

namespace windowsuite {
namespace {

class Activation : public WindowSuite {};

TEST_F(Activation, EachCameraSharingAFactoryAddressIsActivatedFromItsOwnRow) {
    devemu::DeviceConfig fresh;
    fresh.activated = false;
    devemu::DeviceConfig first = device(0, fresh), second = device(1, fresh);
    // One address and no second one: the address names neither camera.
    second.ip = first.ip;
    first.ip2 = second.ip2 = "0.0.0.0";
    auto& fl = startDevices({first, second});
    const auto devices = fl.devices();
    ASSERT_EQ(devices[0]->config().ip, devices[1]->config().ip);
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));

    struct Run {
        size_t target;
        QString password;
    };
    // The camera whose MAC sorts last first: a choice by address would take
    // the other one.
    const Run runs[] = {{1, QStringLiteral("Abcdef1!")}, {0, QStringLiteral("Bcdefg2@")}};
    for (const Run& run : runs) {
        devemu::EmulatedDevice& target = *devices[run.target];
        devemu::EmulatedDevice& other = *devices[1 - run.target];
        SCOPED_TRACE(target.mac());
        const devemu::DeviceState otherBefore = other.state();
        const size_t otherActivations = fl.transcript().count(other.mac(), "ACTIVATE");
        const QString otherShown = text(other.mac(), COL_ACTIVATED);
        checkOnly({target.mac()});
        QWidget* panel = chooseTab(8);
        typeNewPassword(panel, run.password);
        qyntest::ModalDriver driver;
        answerQuestionsThenSummary(driver);
        auto* activate = panel->findChild<QAbstractButton*>(QStringLiteral("activate"));
        ASSERT_NE(activate, nullptr);
        QTest::mouseClick(activate, Qt::LeftButton);
        ASSERT_TRUE(driver.waitHandled());

        EXPECT_TRUE(target.state().activated);
        EXPECT_EQ(target.state().password, run.password.toStdString());
        EXPECT_EQ(fl.transcript().count(target.mac(), "ACTIVATE"), 1u);
        EXPECT_EQ(target.state().securityAnswers.size(), 3u);
        // The other camera heard nothing it could take.
        EXPECT_EQ(fl.transcript().count(other.mac(), "ACTIVATE"), otherActivations);
        EXPECT_EQ(other.state().activated, otherBefore.activated);
        EXPECT_EQ(other.state().password, otherBefore.password);
        // Each row shows its own camera's state.
        ASSERT_TRUE(waitUntil([&] {
            return text(target.mac(), COL_ACTIVATED) == QStringLiteral("IDCS_DEV_YES_ACTIVATED");
        }));
        EXPECT_EQ(icon(target.mac()), kSuccess);
        EXPECT_EQ(text(other.mac(), COL_ACTIVATED), otherShown);
    }
    shoot(m_window.get(), QStringLiteral("activation_shared_address"));
}

}  // namespace
}  // namespace windowsuite
