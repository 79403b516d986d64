// The OSD tab: its switches, the name check and the document.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "PanelTestUtil.h"
#include "device/http/CMarkupSTL.h"
#include "panels/DeviceOsdDlg.h"

namespace {

using paneltest::built;
using paneltest::golden;

// Looks a child up by object name and returns it; a missing child fails the test with its name and
// comes back as null.
template <typename T = QWidget>
T* find(QWidget& panel, const char* name) {
    T* w = panel.findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(w) << name;
    return w;
}

// Returns the panel's XML as buildOsdXml writes it. built() first checks that the buffer ends in
// exactly one zero, counted in the length, with no zero before it.
std::string document(const DeviceOsdDlg& panel) {
    return built([&](std::unique_ptr<char[]>& b, int& n) { panel.buildOsdXml(b, n); });
}

class OsdPanel : public ::testing::Test {
protected:
    // Every text key then shows as its own name, so widget texts and documents do not depend on a
    // translation.
    static void SetUpTestSuite() { paneltest::useKeyIdentityLanguage(); }
};

struct BoxCase {
    bool timeStamp;
    bool name;
    const char* golden;
};

class OsdDocument : public OsdPanel, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(OsdDocument, MatchesItsGolden) {
    const BoxCase c = GetParam();
    DeviceOsdDlg panel;
    // Set before either box is clicked, while the combo is still disabled, so all four goldens
    // share the same date-format choice and name text.
    find<QComboBox>(panel, "comboDateFormat")->setCurrentIndex(2);
    // The name holds ]]>, the sequence that closes an XML CDATA section, and non-ASCII letters, so
    // each golden fixes how these are written.
    find<QLineEdit>(panel, "editName")->setText(QString::fromUtf8("Kapu ]]> Észak"));
    // click() rather than setChecked() makes the box emit its click signals as a user's click
    // would, so the dependent widgets are enabled through the panel's own handling.
    if (c.timeStamp) find<QCheckBox>(panel, "checkTimeStamp")->click();
    if (c.name) find<QCheckBox>(panel, "checkName")->click();
    // The date-format combo and its label follow the time-stamp box; the name edit and its label
    // follow the name box.
    EXPECT_EQ(find(panel, "comboDateFormat")->isEnabled(), c.timeStamp);
    EXPECT_EQ(find(panel, "labelDateFormat")->isEnabled(), c.timeStamp);
    EXPECT_EQ(find(panel, "editName")->isEnabled(), c.name);
    EXPECT_EQ(find(panel, "labelName")->isEnabled(), c.name);
    // golden() joins the fixture's indented lines and puts CR LF after the declaration, so the
    // comparison is byte for byte.
    EXPECT_EQ(document(panel), golden(std::string("osd/") + c.golden));
}

// The four rows cover every on/off pair of the two boxes.
INSTANTIATE_TEST_SUITE_P(Boxes, OsdDocument,
                         ::testing::Values(BoxCase{false, false, "golden_fresh.xml"},
                                           BoxCase{true, false, "golden_time.xml"},
                                           BoxCase{false, true, "golden_name.xml"},
                                           BoxCase{true, true, "golden_both.xml"}));

TEST_F(OsdPanel, AnyNameReadsBackAsTyped) {
    // Markup characters, stacked brackets around ]]>, non-Latin text and a blank-only name must
    // each survive building and then parsing unchanged.
    for (const char* typed : {"Kapu ]]> Észak", "]]>", "a]]]]>b", "<&>\"'", "摄像机 1", "  "}) {
        DeviceOsdDlg panel;
        find<QCheckBox>(panel, "checkName")->click();
        find<QLineEdit>(panel, "editName")->setText(QString::fromUtf8(typed));
        qyn::CMarkupSTL xml;
        ASSERT_TRUE(xml.SetDoc(document(panel))) << typed;
        // Walks config, imageOsd and channelName down to the name child; a missing step stops that
        // test at once.
        ASSERT_TRUE(xml.FindElem("config"));
        xml.IntoElem();
        ASSERT_TRUE(xml.FindElem("imageOsd"));
        xml.IntoElem();
        ASSERT_TRUE(xml.FindElem("channelName"));
        ASSERT_TRUE(xml.FindChildElem("name"));
        EXPECT_EQ(xml.GetChildData(), typed);
    }
}

struct NameCase {
    bool box;
    const char* name;
    bool valid;
};

// The table expects an empty name to be refused only while the name box is checked; a single blank
// counts as a name.
TEST_F(OsdPanel, NameCheckTable) {
    for (const NameCase& c :
         {NameCase{false, "", true}, NameCase{false, "cam", true}, NameCase{true, "", false},
          NameCase{true, " ", true}, NameCase{true, "cam", true}}) {
        DeviceOsdDlg panel;
        if (c.box) find<QCheckBox>(panel, "checkName")->click();
        find<QLineEdit>(panel, "editName")->setText(QString::fromUtf8(c.name));
        EXPECT_EQ(panel.isNameValid(), c.valid) << c.box << " '" << c.name << "'";
    }
}

TEST_F(OsdPanel, FreshPanelAndCredentials) {
    DeviceOsdDlg panel;
    // The fresh panel has a fixed 1000 by 207 size, and both widgets that depend on a box start
    // disabled.
    EXPECT_EQ(panel.size(), QSize(1000, 207));
    EXPECT_FALSE(find(panel, "comboDateFormat")->isEnabled());
    EXPECT_FALSE(find(panel, "editName")->isEnabled());
    QString user, password;
    // With no password typed, getUserPassword returns true and reports the user admin; one typed
    // character makes it return false.
    EXPECT_TRUE(panel.getUserPassword(user, password));
    EXPECT_EQ(user, QStringLiteral("admin"));
    auto* pwd = find<QLineEdit>(panel, "editPassword");
    // The password edit accepts at most 19 characters.
    EXPECT_EQ(pwd->maxLength(), 19);
    pwd->setText(QStringLiteral("x"));
    EXPECT_FALSE(panel.getUserPassword(user, password));
    // The spy is made before the click, so the one sig_setOsd emitted by the Set button is
    // counted.
    QSignalSpy spy(&panel, &DeviceOsdDlg::sig_setOsd);
    find<QPushButton>(panel, "btnSet")->click();
    EXPECT_EQ(spy.count(), 1);
}

}  // namespace
