// The network tab: the range, mask and gateway checks as one table, the
// addresses handed out, the configuration block, and typing into the begin
// editor as a user does.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "PanelTestUtil.h"
#include "panels/DeviceNetConfigDlg.h"
#include "services/TaskRecords.h"
#include "support/ModalDriver.h"
#include "widgets/AddrPartLineEdit.h"
#include "widgets/IpAddrEdit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNRadioButton.h"

namespace {

// Editors are found by object name: "begin", "end", "mask" and "gateway".
IpAddrEdit* editor(DeviceNetConfigDlg& panel, const char* name) {
    return panel.findChild<IpAddrEdit*>(QLatin1String(name));
}

class NetPanel : public ::testing::Test {
protected:
    // Messages are compared below as their key names, e.g. "IDCS_IP_RANGE_OVER".
    static void SetUpTestSuite() { paneltest::loadKeys(); }

    // Begin first: a complete begin address fills the other three.
    void fill(const char* begin, const char* end, const char* mask, const char* gateway) {
        // setText reports whether the text was taken; the begin address goes first because a
        // complete one overwrites the other three fields.
        ASSERT_TRUE(editor(panel, "begin")->setText(QLatin1String(begin))) << begin;
        ASSERT_TRUE(editor(panel, "end")->setText(QLatin1String(end))) << end;
        ASSERT_TRUE(editor(panel, "mask")->setText(QLatin1String(mask))) << mask;
        ASSERT_TRUE(editor(panel, "gateway")->setText(QLatin1String(gateway))) << gateway;
    }

    // A new panel for each test, since the snapshot and editors keep state between calls.
    DeviceNetConfigDlg panel;
};

// One row: the four editor texts, a reserved local address (empty for none), the number of devices
// to address, the expected result and message.
struct CheckCase {
    const char* name;
    const char* begin;
    const char* end;
    const char* mask;
    const char* gateway;
    const char* local;
    int count;
    int result;
    const char* message;
};

const CheckCase kChecks[] = {
    {"range_over", "192.168.1.10", "192.168.1.12", "255.255.255.0", "192.168.1.1", "", 4, 2,
     "IDCS_IP_RANGE_OVER"},
    {"range_fits", "192.168.1.10", "192.168.1.12", "255.255.255.0", "192.168.1.1", "", 3, 0, ""},
    {"end_before_begin", "192.168.1.12", "192.168.1.10", "255.255.255.0", "192.168.1.1", "", 1, 2,
     "IDCS_IP_RANGE_ERROR"},
    {"mask_hole", "192.168.1.10", "192.168.1.12", "255.255.0.255", "192.168.1.1", "", 3, 2,
     "IDCS_ERROR_MASK_NOT_CONTINE"},
    {"mask_zero", "192.168.1.10", "192.168.1.12", "0.0.0.0", "192.168.1.1", "", 3, 2,
     "IDCS_ERROR_MASK_NOT_CONTINE"},
    {"other_segment", "192.168.1.10", "192.168.1.12", "255.255.255.0", "192.168.2.1", "", 3, 1,
     "IDCS_ERROR_DIFFERENT_SEGMENT"},
    {"gateway_zero", "192.168.1.10", "192.168.1.12", "255.255.255.0", "0.0.0.0", "", 3, 2,
     "0IDCS_ERROR_IP_ROUTE_INVALID"},
    {"gateway_loopback", "192.168.1.10", "192.168.1.12", "255.255.255.0", "127.0.0.1", "", 3, 2,
     "IDCS_ERROR_USE_LOOPBACK"},
    {"network_address_begin", "192.168.1.0", "192.168.1.5", "255.255.255.0", "192.168.1.1", "", 1,
     2, "IDCS_ERROR_IP_MASK_ALL0"},
    {"network_address_wider_mask", "192.168.1.0", "192.168.1.5", "255.255.0.0", "192.168.1.1", "",
     1, 0, ""},
    {"reserved_inside", "192.168.1.10", "192.168.1.12", "255.255.255.0", "192.168.1.1",
     "192.168.1.11", 3, 2, "IDCS_IP_CONFLICT_PRE192.168.1.11IDCS_IP_CONFLICT_POST"},
    {"reserved_outside", "192.168.1.12", "192.168.1.14", "255.255.255.0", "192.168.1.1",
     "192.168.1.11", 3, 0, ""},
    // Read as decimal: .010 to .012 holds .11 (as octal it would be .8 to .10).
    {"leading_zero_is_decimal", "192.168.1.010", "192.168.1.012", "255.255.255.0", "192.168.1.1",
     "192.168.1.11", 3, 2, "IDCS_IP_CONFLICT_PRE192.168.1.11IDCS_IP_CONFLICT_POST"},
    // A warning on the begin address leaves the end (a broadcast) unchecked.
    {"begin_warning_skips_end", "192.168.1.10", "192.168.1.255", "255.255.255.0", "192.168.2.1", "",
     1, 1, "IDCS_ERROR_DIFFERENT_SEGMENT"},
    // .254 with /24 for three devices would hand out .255 and .0.
    {"broadcast_handed_out", "192.168.1.254", "192.168.2.10", "255.255.255.0", "192.168.1.1", "", 3,
     2, "IDCS_ERROR_IP_MASK_ALL1"},
    {"broadcast_not_reached", "192.168.1.254", "192.168.2.10", "255.255.255.0", "192.168.1.1", "",
     1, 1, "IDCS_ERROR_DIFFERENT_SEGMENT"},
    {"broadcast_in_wider_mask", "192.168.1.254", "192.168.2.10", "255.255.0.0", "192.168.1.1", "",
     3, 0, ""},
    {"broadcast_before_network", "10.0.0.250", "10.0.1.5", "255.255.255.0", "10.0.0.1", "", 10, 2,
     "IDCS_ERROR_IP_MASK_ALL1"},
    // A warning does not let a refused address through.
    {"warning_then_broadcast", "10.0.0.254", "10.0.1.10", "255.255.255.0", "10.0.1.1", "", 2, 2,
     "IDCS_ERROR_IP_MASK_ALL1"},
};

class CheckTable : public NetPanel, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTable, ResultAndMessage) {
    const CheckCase& c = GetParam();
    fill(c.begin, c.end, c.mask, c.gateway);
    // The local address counts as taken: a range holding it is refused with the address between
    // two message keys.
    panel.setLocalAddress(QLatin1String(c.local));
    QString message;
    // The message is appended to, so each case starts with an empty one.
    EXPECT_EQ(panel.checkParams(c.count, message), c.result);
    EXPECT_EQ(message, QLatin1String(c.message));
}

INSTANTIATE_TEST_SUITE_P(Table, CheckTable, ::testing::ValuesIn(kChecks),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(NetPanel, EmptyOrPartlyFilledFields) {
    fill("192.168.1.10", "192.168.1.12", "255.255.255.0", "192.168.1.1");
    // Clearing an editor is not a complete address, so setText reports false and the field stays
    // empty.
    EXPECT_FALSE(editor(panel, "gateway")->setText(QString()));
    QString message;
    EXPECT_EQ(panel.checkParams(1, message), 2);
    EXPECT_EQ(message, QLatin1String("IDCS_INCOMPLETE_INFO"));

    // A partly filled mask reads as 255.255.255.255: host part all ones.
    ASSERT_TRUE(editor(panel, "gateway")->setText(QStringLiteral("192.168.1.1")));
    // Only the last part of the mask is cleared; an incomplete address reads as all ones, so the
    // host part of every address is all ones.
    editor(panel, "mask")->part(3)->clear();
    ASSERT_EQ(editor(panel, "mask")->text(), QStringLiteral("255.255.255."));
    message.clear();
    EXPECT_EQ(panel.checkParams(1, message), 2);
    EXPECT_EQ(message, QLatin1String("IDCS_ERROR_IP_MASK_ALL1"));
}

TEST_F(NetPanel, AddressesCarryAndStopAtTheCount) {
    // The /16 mask lets the range cross from 192.168.1.x into 192.168.2.x.
    fill("192.168.1.254", "192.168.2.10", "255.255.0.0", "192.168.1.1");
    QString message;
    ASSERT_EQ(panel.checkParams(3, message), 0) << message.toStdString();
    // The begin address and the next two, carrying from .255 into 192.168.2.0.
    const std::uint32_t expected[] = {0xC0A801FE, 0xC0A801FF, 0xC0A80200};
    for (int n = 0; n < 3; ++n) {
        std::uint32_t a = 0, m = 0, g = 0;
        // Values come back in network order, hence ntohl before comparing.
        ASSERT_TRUE(panel.getAddress(a, m, g, n));
        EXPECT_EQ(ntohl(a), expected[n]) << n;
        EXPECT_EQ(ntohl(m), 0xFFFF0000u);
        EXPECT_EQ(ntohl(g), 0xC0A80101u);
    }
    std::uint32_t a = 7, m = 7, g = 7;
    // Indices outside 0..count-1 are refused and leave the outputs untouched.
    EXPECT_FALSE(panel.getAddress(a, m, g, 3));
    EXPECT_FALSE(panel.getAddress(a, m, g, -1));
    EXPECT_EQ(a, 7u);

    // The snapshot stays as taken when the editors change afterwards.
    ASSERT_TRUE(editor(panel, "gateway")->setText(QStringLiteral("192.168.9.9")));
    // getAddress reads the snapshot taken by checkParams, not the editors, so the gateway changed
    // above does not show.
    ASSERT_TRUE(panel.getAddress(a, m, g, 0));
    EXPECT_EQ(ntohl(g), 0xC0A80101u);
    const auto s = panel.snapshot();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->dhcp);
    EXPECT_EQ(s->count, 3);
}

TEST_F(NetPanel, ConfigBlockBytes) {
    fill("192.168.1.10", "192.168.1.20", "255.255.255.0", "192.168.1.1");
    QString message;
    ASSERT_EQ(panel.checkParams(5, message), 0);
    TaskBody block;
    int length = 0;
    // Builds the block for device index 2 of the five checked; the address bytes near the end are
    // therefore begin plus two.
    ASSERT_TRUE(panel.buildConfigBlock(block, length, 2));
    const std::uint8_t golden[48] = {
        48,   0,    0, 0,  3,   0,   0,   0, 1,   0,   0, 0,   // length, items, 1
        0xF2, 0x05, 1, 0,  4,   0,   4,   0,                   // 1522
        0xF4, 0x05, 1, 0,  4,   0,   4,   0,                   // 1524
        0xF3, 0x05, 1, 0,  4,   0,   4,   0,                   // 1523
        192,  168,  1, 12, 255, 255, 255, 0, 192, 168, 1, 1};  // address, mask, gateway
    ASSERT_EQ(length, 48);
    ASSERT_EQ(block.size(), 48);
    EXPECT_TRUE(std::equal(block.bytes().begin(), block.bytes().end(), golden));
    // Index 5 is past the five checked devices, so no block is built.
    EXPECT_FALSE(panel.buildConfigBlock(block, length, 5));
}

TEST_F(NetPanel, AddressCheckRules) {
    // Straight over the rules, in network order.
    struct R {
        const char* a;
        const char* m;
        const char* g;
        int result;
        const char* message;
    } rules[] = {
        {"10.0.0.255", "255.255.255.0", "10.0.0.1", 2, "IDCS_ERROR_IP_MASK_ALL1"},
        {"10.0.0.0", "255.255.255.0", "10.0.0.1", 2, "IDCS_ERROR_IP_MASK_ALL0"},
        {"127.0.0.5", "255.0.0.0", "10.0.0.1", 2, "IDCS_ERROR_USE_LOOPBACK"},
        {"230.0.0.5", "255.0.0.0", "0.0.0.1", 2, "0IDCS_ERROR_IP_ROUTE_INVALID"},
        {"230.0.0.5", "255.0.0.0", "10.0.0.1", 2, "230IDCS_ERROR_IP_ROUTE_INVALID"},
        {"192.168.1.5", "255.255.0.0", "192.168.1.1", 0, ""},
        {"10.0.0.5", "255.255.255.0", "10.0.0.1", 0, ""},
        {"10.0.0.5", "255.0.255.0", "10.0.0.1", 2, "IDCS_ERROR_MASK_NOT_CONTINE"},
    };
    for (const R& r : rules) {
        QString message;
        // addressValue returns host order, while checkAddress takes network order like getAddress.
        const auto v = [](const char* t) { return htonl(DeviceNetConfigDlg::addressValue(t)); };
        EXPECT_EQ(DeviceNetConfigDlg::checkAddress(v(r.a), v(r.m), v(r.g), message), r.result)
            << r.a;
        EXPECT_EQ(message, QLatin1String(r.message)) << r.a;
    }
    // An address with empty parts reads as all ones.
    EXPECT_EQ(DeviceNetConfigDlg::addressValue(QStringLiteral("10..1.")), 0xFFFFFFFFu);
    // Leading zeros are decimal: the last part of this address is 10.
    EXPECT_EQ(DeviceNetConfigDlg::addressValue(QStringLiteral("192.168.1.010")), 0xC0A8010Au);
}

TEST_F(NetPanel, CompleteAddressPieces) {
    EXPECT_TRUE(DeviceNetConfigDlg::isCompleteAddress({"1", "2", "3", "4"}));
    // A trailing empty piece is ignored, but four filled pieces are required.
    EXPECT_TRUE(DeviceNetConfigDlg::isCompleteAddress({"1", "2", "3", "4", ""}));
    EXPECT_FALSE(DeviceNetConfigDlg::isCompleteAddress({"1", "2", "", "4"}));
    EXPECT_FALSE(DeviceNetConfigDlg::isCompleteAddress({"1", "2", "3"}));
    EXPECT_FALSE(DeviceNetConfigDlg::isCompleteAddress({""}));
}

// ---- typing -----------------------------------------------------------------

// QTest sends the keys of a null widget to the focus widget, as a keyboard.
QWidget* const kFocused = nullptr;

class NetTyping : public NetPanel {
protected:
    void SetUp() override {
        // Keys are sent to whatever has focus, so the panel must be shown active and the begin
        // editor's first part focused before typing.
        ASSERT_TRUE(paneltest::showActive(&panel));
        editor(panel, "begin")->part(0)->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor(panel, "begin")->part(0)->hasFocus(); }));
    }
    void type(const char* keys) {
        // One key click per character, dots included, as a keyboard sends them.
        for (const char* k = keys; *k; ++k) QTest::keyClick(kFocused, *k);
    }
};

TEST_F(NetTyping, BeginFillsEndMaskAndGateway) {
    type("10.0.0.5");
    EXPECT_EQ(editor(panel, "begin")->text(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(editor(panel, "end")->text(), QStringLiteral("10.0.0.254"));
    // A begin address of 10.x gets a class-A mask, and the end and gateway take .254 and .1 of the
    // same /24.
    EXPECT_EQ(editor(panel, "mask")->text(), QStringLiteral("255.0.0.0"));
    EXPECT_EQ(editor(panel, "gateway")->text(), QStringLiteral("10.0.0.1"));
}

TEST_F(NetTyping, ClassBMask) {
    // 172.16.x takes the class-B mask, but the end is still .254 in the last part.
    type("172.16.3.9");
    EXPECT_EQ(editor(panel, "mask")->text(), QStringLiteral("255.255.0.0"));
    EXPECT_EQ(editor(panel, "end")->text(), QStringLiteral("172.16.3.254"));
}

// A user types an address the usual way over a filled field: entered by
// Tab, which selects the old part; a dot right after a part that moved on by
// itself only confirms the move.
struct OverCase {
    const char* name;
    const char* field;
    const char* before;
    const char* keys;
    const char* after;
};

class TypingOver : public NetTyping, public ::testing::WithParamInterface<OverCase> {};

TEST_P(TypingOver, GivesTheTypedAddress) {
    const OverCase& c = GetParam();
    // Filled as the panel fills them, then the field of the case.
    type("10.20.30.40");
    IpAddrEdit* field = editor(panel, c.field);
    ASSERT_TRUE(field->setText(QLatin1String(c.before)));
    // Tab focus selects the old part, so the first key replaces it.
    field->part(0)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->part(0)->hasFocus(); }));
    // Without dots, a part moves on after three digits. A dot typed right after that move adds
    // nothing, and "000" stays as typed.
    type(c.keys);
    EXPECT_EQ(field->text(), QLatin1String(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypingOver,
    ::testing::Values(
        OverCase{"address_with_dots", "begin", "10.20.30.40", "192.168.1.1", "192.168.1.1"},
        OverCase{"address_without_dots", "begin", "10.20.30.40", "192168100200", "192.168.100.200"},
        OverCase{"address_two_digit_parts", "begin", "10.20.30.40", "26.30.1.99", "26.30.1.99"},
        OverCase{"address_short_parts", "end", "10.20.30.254", "10.0.0.5", "10.0.0.5"},
        OverCase{"mask_with_dots", "mask", "255.255.0.0", "255.255.255.0", "255.255.255.0"},
        OverCase{"mask_without_dots", "mask", "255.0.0.0", "255255255000", "255.255.255.000"},
        OverCase{"mask_class_a", "mask", "255.255.255.0", "255.0.0.0", "255.0.0.0"},
        OverCase{"gateway_with_dots", "gateway", "10.20.30.1", "172.16.254.1", "172.16.254.1"}),
    [](const auto& i) { return std::string(i.param.name); });

struct BoxCase {
    const char* name;
    const char* keys;
    const char* message;
};
class TypingBox : public NetTyping, public ::testing::WithParamInterface<BoxCase> {};

// An error box appears at the first part typed, before the address is complete, and nothing is
// filled into end or mask.
TEST_P(TypingBox, RaisedAtOnceWithTheRestEmpty) {
    qyntest::ModalDriver driver;
    QString seen;
    driver.next([&](QWidget* modal) {
        const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
        seen = v.lines.join(QString());
        EXPECT_EQ(v.title, QStringLiteral("IDCS_ERROR"));
        EXPECT_EQ(v.icon, QStringLiteral(":/skin/Error.png"));
        EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
    });
    // The box is raised during typing; the driver presses "ok" so the remaining keys go on.
    type(GetParam().keys);
    ASSERT_TRUE(driver.waitHandled());
    EXPECT_EQ(seen, QLatin1String(GetParam().message));
    // The rejected first part fills none of the other editors.
    EXPECT_EQ(editor(panel, "end")->text(), QString());
    EXPECT_EQ(editor(panel, "mask")->text(), QString());
}

INSTANTIATE_TEST_SUITE_P(Boxes, TypingBox,
                         ::testing::Values(BoxCase{"loopback", "127", "IDCS_ERROR_USE_LOOPBACK"},
                                           BoxCase{"multicast", "224",
                                                   "224IDCS_ERROR_IP_ROUTE_INVALID"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(NetTyping, EndInBroadcastTakesFocusOnSet) {
    type("10.0.0.5");
    ASSERT_TRUE(editor(panel, "end")->setText(QStringLiteral("10.0.0.255")));
    QSignalSpy spy(&panel, &DeviceNetConfigDlg::sig_netParamConfig);
    qyntest::ModalDriver driver;
    QString seen;
    driver.next([&](QWidget* modal) {
        seen = qyntest::ModalDriver::readMessage(modal).lines.join(QString());
        EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
    });
    // A mouse click on the panel's "set" button, as a user would, instead of a direct slot call.
    QTest::mouseClick(panel.findChild<QYNButton*>(QStringLiteral("set")), Qt::LeftButton);
    ASSERT_TRUE(driver.waitHandled());
    EXPECT_EQ(seen, QStringLiteral("IDCS_ERROR_IP_INVALID"));
    // The invalid end stops the signal, and focus goes back into the end editor.
    EXPECT_EQ(spy.count(), 0);
    // The panel's focus child, which has the focus once the panel is active again.
    EXPECT_TRUE(editor(panel, "end")->isAncestorOf(panel.focusWidget()));

    // Mended, Set passes on the signal.
    ASSERT_TRUE(editor(panel, "end")->setText(QStringLiteral("10.0.0.20")));
    // With the end repaired, no box appears and the signal is emitted at once.
    QTest::mouseClick(panel.findChild<QYNButton*>(QStringLiteral("set")), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(NetTyping, DhcpEmitsAtOnce) {
    QSignalSpy spy(&panel, &DeviceNetConfigDlg::sig_netParamConfig);
    auto radios = panel.findChildren<QYNRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    // The first radio button switches to DHCP and disables the address editors.
    QTest::mouseClick(radios[0], Qt::LeftButton, {}, QPoint(8, 15));
    ASSERT_TRUE(panel.isDhcp());
    EXPECT_FALSE(editor(panel, "begin")->isEnabled());
    // The editors are empty: no box, the signal at once.
    QTest::mouseClick(panel.findChild<QYNButton*>(QStringLiteral("set")), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    const auto s = panel.snapshot();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->dhcp);
    std::uint32_t a = 0, m = 0, g = 0;
    // A DHCP snapshot has no addresses to hand out.
    EXPECT_FALSE(panel.getAddress(a, m, g, 0));

    // The second radio button returns to static addressing and enables the editors again.
    QTest::mouseClick(radios[1], Qt::LeftButton, {}, QPoint(8, 15));
    EXPECT_FALSE(panel.isDhcp());
    EXPECT_TRUE(editor(panel, "begin")->isEnabled());
}

}  // namespace
