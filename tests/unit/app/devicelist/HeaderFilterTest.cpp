// The header of the device list and the filter menus, driven as a user:
// presses sort, the column menu hides columns, hovering shows the filter
// buttons, and the menus send what their widgets hold.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/devicelist/DeviceColumns.h"
#include "app/devicelist/DeviceNameFilterMenu.h"
#include "app/devicelist/DeviceTreeHeaderView.h"
#include "app/devicelist/DeviceTypeFilterMenu.h"
#include "app/devicelist/IPFilterMenu.h"
#include "app/devicelist/MacFilterMenu.h"
#include "app/devicelist/VistaTreeWidgetItem.h"
#include "support/LanguageKeys.h"
#include "support/TestEnv.h"
#include "widgets/HeaderButton.h"
#include "widgets/IpAddrEdit.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/QYNPushButton.h"

namespace {

// Each test gets a freshly built and shown tree, and TearDown deletes it. The tree owns the header
// through setHeader, and the header is the parent of the four buttons, so they go with it. Each
// test therefore starts with all columns visible, no sort and every button hidden.
class HeaderFixture : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The language it loads stays in force for every
    // test, since nothing here unloads it.
    static void SetUpTestSuite() {
        ASSERT_TRUE(qyntest::loadKeyIdentityLanguage(qyntest::FreshDir("header-lang")));
    }

    void SetUp() override {
        tree = new QTreeWidget;
        ColumnVisibleMap visible;
        // Every column starts visible, which the column-menu test needs in order to hide all of
        // them but one.
        for (int c = 0; c < COL_COUNT; ++c) visible[c] = true;
        header = new DeviceTreeHeaderView(Qt::Horizontal, tree, tree, visible);
        // A minimum of 70, no stretching and a width of 90 for each column keep section positions
        // fixed. For example, the centre of section 4 is at x = 4 * 90 + 45 = 405.
        header->setMinimumSectionSize(70);
        header->setStretchLastSection(false);
        tree->setHeader(header);
        tree->setColumnCount(COL_COUNT);
        for (int c = 0; c < COL_COUNT; ++c) tree->setColumnWidth(c, 90);
        // Qt's own sort and indicator are off, so any reordering in the sort test comes from the
        // header's own press handling.
        header->setSortIndicatorShown(false);
        tree->setSortingEnabled(false);
        // Filter buttons sit only on these sections. shownButtons() reports these keys, so the
        // hover test expects "2", "4" or "11".
        for (int section : {1, 2, 4, 11}) {
            auto* b = new HeaderButton(header);
            buttons[section] = b;
            header->setSectionWidget(section, b, 2);
        }
        // With 18 columns of 90 (1620 pixels), a width of 2000 keeps every section inside the
        // viewport, so each centre can be pressed.
        tree->resize(2000, 300);
        tree->show();
        // Mouse events and isVisible() on the buttons only mean something once the window is
        // really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tree));
        const char* ips[] = {"10.0.0.3", "10.0.0.20", "9.0.0.1"};
        for (const char* ip : ips) {
            auto* item = new VistaTreeWidgetItem(tree);
            item->setText(COL_IP, QString::fromUtf8(ip));
            item->setText(COL_NAME, QString::fromUtf8(ip));
        }
    }
    void TearDown() override { delete tree; }

    // The point is in viewport coordinates: the section's left edge plus half its width, at mid
    // height.
    QPoint sectionCentre(int section) const {
        return {header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                header->height() / 2};
    }
    void press(int section) {
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, sectionCentre(section));
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, sectionCentre(section));
    }
    // A bare move with no button held is sent synchronously to the viewport, so button visibility
    // can be checked right after the call.
    void hover(int section) {
        QMouseEvent move(QEvent::MouseMove, sectionCentre(section),
                         header->viewport()->mapToGlobal(sectionCentre(section)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &move);
    }
    // The texts of column c in the current row order, from top to bottom.
    QStringList column(int c) const {
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(c);
        return out;
    }
    // Keys of the visible buttons in QMap key order, as strings, for example {"2"} or {}.
    QStringList shownButtons() const {
        QStringList out;
        for (auto it = buttons.cbegin(); it != buttons.cend(); ++it) {
            if (it.value()->isVisible()) out << QString::number(it.key());
        }
        return out;
    }

    QTreeWidget* tree = nullptr;
    DeviceTreeHeaderView* header = nullptr;
    QMap<int, HeaderButton*> buttons;
};

// A first press on a column sorts descending, and a second press on the same column sorts
// ascending. The IP column compares numerically; the name column compares text.
TEST_F(HeaderFixture, PressSortsDescendingThenAscendingPerColumn) {
    press(COL_IP);
    EXPECT_EQ(column(COL_IP), (QStringList{"10.0.0.20", "10.0.0.3", "9.0.0.1"}));
    press(COL_IP);
    EXPECT_EQ(column(COL_IP), (QStringList{"9.0.0.1", "10.0.0.3", "10.0.0.20"}));
    // Another column starts descending, by text.
    press(COL_NAME);
    EXPECT_EQ(column(COL_NAME), (QStringList{"9.0.0.1", "10.0.0.3", "10.0.0.20"}));
    press(COL_IP);
    EXPECT_EQ(column(COL_IP), (QStringList{"10.0.0.20", "10.0.0.3", "9.0.0.1"}));
    // The check-box column never sorts.
    press(COL_CHECK);
    EXPECT_EQ(column(COL_IP), (QStringList{"10.0.0.20", "10.0.0.3", "9.0.0.1"}));
    // Qt's click-to-sort is off, so the order only changes through the header's own press
    // handling.
    EXPECT_FALSE(header->sectionsClickable());
}

// Column 0 has no menu entry. Triggering an entry toggles its section and emits (column, visible).
// Hiding the only remaining shown column is refused, and the signal reports true.
TEST_F(HeaderFixture, ColumnMenuHidesAndRefusesTheLastColumn) {
    QSignalSpy spy(header, &DeviceTreeHeaderView::sig_columnVisibleChanged);
    EXPECT_EQ(header->columnAction(0), nullptr);
    header->columnAction(5)->trigger();
    EXPECT_TRUE(header->isSectionHidden(5));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 5);
    EXPECT_FALSE(spy.at(0).at(1).toBool());
    header->columnAction(5)->trigger();
    EXPECT_FALSE(header->isSectionHidden(5));
    // Hides columns 1 to 16, leaving 17 as the only column with a menu entry still shown.
    for (int c = 1; c < COL_COUNT - 1; ++c) header->columnAction(c)->trigger();
    EXPECT_TRUE(header->isSectionHidden(16));
    spy.clear();
    header->columnAction(17)->trigger();  // the last one shown
    EXPECT_TRUE(header->columnAction(17)->isChecked());
    EXPECT_FALSE(header->isSectionHidden(17));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(1).toBool());
}

TEST_F(HeaderFixture, FilterButtonsFollowThePointerAndTheOpenMenu) {
    EXPECT_TRUE(shownButtons().isEmpty());
    // Only the hovered section's button shows. A section without a button, such as COL_MODEL,
    // shows none.
    hover(COL_TYPE);
    EXPECT_EQ(shownButtons(), QStringList{"2"});
    hover(COL_MAC);
    EXPECT_EQ(shownButtons(), QStringList{"11"});
    hover(COL_MODEL);
    EXPECT_TRUE(shownButtons().isEmpty());
    hover(COL_IP);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(header, &leave);
    EXPECT_TRUE(shownButtons().isEmpty());
    // An open menu keeps its button through the leave.
    header->slot_show(COL_IP);
    EXPECT_TRUE(header->isMenuOpen());
    QApplication::sendEvent(header, &leave);
    EXPECT_EQ(shownButtons(), QStringList{"4"});
    // The cursor is parked off the header before the close, so the pointer cannot be lying over
    // the IP section when the button is hidden.
    QCursor::setPos(header->mapToGlobal(QPoint(-50, -50)));
    header->slot_hide(COL_IP);
    EXPECT_FALSE(header->isMenuOpen());
    EXPECT_TRUE(shownButtons().isEmpty());
}

TEST_F(HeaderFixture, TypeMenuTellsTheHeaderWhenItOpensAndCloses) {
    DeviceTypeFilterMenu menu(COL_TYPE, tree);
    QSignalSpy shown(&menu, qOverload<int>(&DeviceTypeFilterMenu::show));
    QSignalSpy hidden(&menu, qOverload<int>(&DeviceTypeFilterMenu::hide));
    menu.addAction(QStringLiteral("IDCS_ALL_DEVICE"));
    menu.popup(QPoint(10, 10));
    // The show signal may already have come during popup() or may still be queued, so either case
    // is accepted.
    ASSERT_TRUE(shown.count() == 1 || shown.wait());
    EXPECT_EQ(shown.at(0).at(0).toInt(), COL_TYPE);
    menu.close();
    ASSERT_EQ(hidden.count(), 1);
    EXPECT_EQ(hidden.at(0).at(0).toInt(), COL_TYPE);
}

TEST_F(HeaderFixture, NameMenuSendsOrClears) {
    DeviceNameFilterMenu menu(COL_NAME, tree);
    // The menu has a fixed size, and its name edit stays disabled until the check box is ticked.
    EXPECT_EQ(menu.size(), QSize(300, 155));
    EXPECT_FALSE(menu.nameEdit()->isEnabled());
    QSignalSpy changed(&menu, &DeviceNameFilterMenu::filterChanged);
    QSignalSpy cleared(&menu, &DeviceNameFilterMenu::filterCleared);
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_EQ(menu.nameEdit()->geometry(), QRect(110, 45, 180, 26));
    menu.checkBox()->setChecked(true);
    EXPECT_TRUE(menu.nameEdit()->isEnabled());
    EXPECT_TRUE(menu.okButton()->isEnabled());
    // A press on the label inside keeps the menu open.
    QTest::mouseClick(&menu, Qt::LeftButton, {}, QPoint(20, 50));
    EXPECT_TRUE(menu.isVisible());
    menu.nameEdit()->setText(QStringLiteral(" Cam"));
    QTest::mouseClick(menu.okButton(), Qt::LeftButton);
    ASSERT_EQ(changed.count(), 1);
    // The text arrives as typed, leading space included.
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral(" Cam"));
    EXPECT_FALSE(menu.isVisible());
    // Reopened, it keeps what was typed; Cancel sends nothing.
    menu.popup(QPoint(10, 10));
    EXPECT_EQ(menu.nameEdit()->text(), QStringLiteral(" Cam"));
    QTest::mouseClick(menu.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cleared.count(), 0);
    menu.checkBox()->setChecked(false);
    menu.slot_enter();
    ASSERT_EQ(cleared.count(), 1);
    // The name menu clears with 1; the IP and MAC menus below clear with 3 and 4.
    EXPECT_EQ(cleared.at(0).at(0).toInt(), 1);
}

TEST_F(HeaderFixture, RangeMenusSendTheirEditorsTexts) {
    IPFilterMenu ip(COL_IP, tree);
    MacFilterMenu mac(COL_MAC, tree);
    EXPECT_EQ(ip.size(), QSize(300, 155));
    EXPECT_EQ(mac.size(), QSize(320, 155));
    QSignalSpy ipChanged(&ip, &IPFilterMenu::filterChanged);
    QSignalSpy ipCleared(&ip, &IPFilterMenu::filterCleared);
    QSignalSpy macChanged(&mac, &MacFilterMenu::filterChanged);
    QSignalSpy macCleared(&mac, &MacFilterMenu::filterCleared);
    ip.checkBox()->setChecked(true);
    // setText reports whether the editor took the text, so a rejected address fails the test here
    // instead of later.
    ASSERT_TRUE(ip.startEdit()->setText(QStringLiteral("192.168.1.10")));
    ASSERT_TRUE(ip.endEdit()->setText(QStringLiteral("192.168.1.20")));
    ip.slot_enter();
    ASSERT_EQ(ipChanged.count(), 1);
    EXPECT_EQ(ipChanged.at(0).at(0).toString(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(ipChanged.at(0).at(1).toString(), QStringLiteral("192.168.1.20"));
    ip.checkBox()->setChecked(false);
    EXPECT_FALSE(ip.startEdit()->isEnabled());
    ip.slot_enter();
    ASSERT_EQ(ipCleared.count(), 1);
    EXPECT_EQ(ipCleared.at(0).at(0).toInt(), 3);
    mac.checkBox()->setChecked(true);
    ASSERT_TRUE(mac.startEdit()->setText(QStringLiteral("00:11:22:00:00:00")));
    ASSERT_TRUE(mac.endEdit()->setText(QStringLiteral("00:11:22:FF:FF:FF")));
    mac.slot_enter();
    ASSERT_EQ(macChanged.count(), 1);
    // Compared in upper case, so the letter case the MAC editor hands back does not matter.
    EXPECT_EQ(macChanged.at(0).at(1).toString().toUpper(), QStringLiteral("00:11:22:FF:FF:FF"));
    mac.checkBox()->setChecked(false);
    mac.slot_enter();
    ASSERT_EQ(macCleared.count(), 1);
    EXPECT_EQ(macCleared.at(0).at(0).toInt(), 4);
}

}  // namespace
