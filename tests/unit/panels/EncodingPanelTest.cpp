// The encoding tab: its readers over fixture documents, the check of its
// rows, the user's choices, and the request document it builds.
#include <QFile>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "PanelTestUtil.h"
#include "log/Log.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "services/TaskRecords.h"
#include "support/TestPaths.h"
#include "widgets/QYNComboBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace {

// Tests DeviceCodeConfigDlg's encoding tab with no device: fixture XML documents from the source
// tree feed parseStreamCaps, parseStreamConfig, parseBitRateLists and parseSpecialProduct. The
// tests then read each row's widgets by name plus row number. load parses caps before config,
// because each config item's resolution is looked up in its row's caps list, and an unknown one
// skips the rest of that item. checkParams validates the typed bit rates and GOPs, and
// buildStreamConfigXml writes only the numbers a passing check kept. Table-driven suites cover
// layout per stream count and the check's result codes; EncodingUser drives a shown panel with key
// presses, and the static bitRateQuery and LoginErrorToResult are checked against tables.
const QString kFixtures = qyn::test::SourceQPath("/tests/fixtures/panels/encoding/");

// A file that does not open fails the expectation, and the empty text it then yields is what the
// parser under test receives.
std::string fixture(const char* name) {
    QFile f(kFixtures + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll().toStdString();
}

// Returns the combo's item texts in order, so whole lists compare in one expectation.
QStringList items(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

// A configuration answer for the first `streams` rows of the caps fixtures:
// each on its first resolution, GOP 50 (row 3: frame rate 10, GOP 20).
std::string configFor(int streams) {
    // One entry per row, each the first resolution of its row in the caps fixtures, so streams may
    // be at most 4; configFor(2) gives items 1 and 2 at 1920x1080 and 704x576, 25 fps, GOP 50, bit
    // rate 1024 within 32 to 8192.
    const char* res[4] = {"1920x1080", "704x576", "352x288", "176x144"};
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config version=\"1.0\"><streams count=\"" +
        std::to_string(streams) + "\">";
    for (int r = 0; r < streams; ++r) {
        const char* fps = r == 3 ? "10" : "25";
        s += "<item id=\"" + std::to_string(r + 1) + "\"><resolution>" + res[r] +
             "</resolution><frameRate>" + fps +
             "</frameRate><bitRateType>VBR</bitRateType><maxBitRate min=\"32\" "
             "max=\"8192\">1024</maxBitRate><encodeTypeCaps><item>H264</item></encodeTypeCaps>"
             "<encodeType>H264</encodeType><GOP min=\"1\" max=\"60\">" +
             (r == 3 ? "20" : "50") + "</GOP></item>";
    }
    return s + "</streams></config>";
}

class Encoding : public ::testing::Test {
protected:
    static void SetUpTestSuite() { paneltest::loadKeys(); }

    // w("bitRate", 2) looks up "bitRate2"; a missing widget fails an expectation and returns null.
    template <typename T = QYNComboBox>
    T* w(const char* name, int row) {
        T* c = panel.findChild<T*>(QLatin1String(name) + QString::number(row));
        EXPECT_NE(c, nullptr) << name << row;
        return c;
    }
    // Lays the panel out as a shown tab does.
    void layOut() {
        // Showing the panel and running pending events applies the layout, so height() and row
        // visibility reflect the parsed caps.
        panel.show();
        QCoreApplication::processEvents();
    }
    bool rowShown(int row) {
        // A row counts as shown when its label "rowN" is not hidden.
        return !panel.findChild<QYNLabel*>("row" + QString::number(row))->isHidden();
    }
    void load(const char* caps, const std::string& config) {
        ASSERT_TRUE(panel.parseStreamCaps(fixture(caps)));
        ASSERT_TRUE(panel.parseStreamConfig(config));
    }

    DeviceCodeConfigDlg panel;
};

// ---- capabilities ---------------------------------------------------------------

struct CapsCase {
    // Each case gives a fixture, the panel's height after layout, whether it has four streams,
    // whether row 2 shows, and how many rows get resolutions.
    const char* file;
    int height;
    bool four;
    bool row2Shown;
    int filledRows;
};
class CapsTable : public Encoding, public ::testing::WithParamInterface<CapsCase> {};

TEST_P(CapsTable, RowsHeightAndVisibility) {
    const CapsCase& c = GetParam();
    // No caps have been parsed yet, so the panel reports no stream data.
    EXPECT_FALSE(panel.hasStreamData());
    ASSERT_TRUE(panel.parseStreamCaps(fixture(c.file)));
    EXPECT_TRUE(panel.hasStreamData());
    layOut();
    EXPECT_EQ(panel.height(), c.height);
    EXPECT_EQ(panel.hasFourStreams(), c.four);
    EXPECT_EQ(rowShown(2), c.row2Shown);
    EXPECT_EQ(rowShown(3), c.four);  // laid out again at the resize
    // Rows beyond filledRows keep an empty resolution list.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(w("resolution", r)->count() > 0, r < c.filledRows) << r;
    EXPECT_EQ(items(w("profile", 0)), QStringList({"baseline", "main", "high"}));
}

// Two and three streams both lay out at 207 pixels, four at 243, so the fourth row adds 36.
INSTANTIATE_TEST_SUITE_P(Files, CapsTable,
                         ::testing::Values(CapsCase{"caps2.xml", 207, false, false, 2},
                                           CapsCase{"caps3.xml", 207, false, true, 3},
                                           CapsCase{"caps4.xml", 243, true, true, 4}));

// Parsing three-stream caps after four-stream ones, on a panel already laid out, shrinks it to
// 207, hides row 3 and empties its combos.
TEST_F(Encoding, FourThenThreeStreams) {
    ASSERT_TRUE(panel.parseStreamCaps(fixture("caps4.xml")));
    layOut();
    EXPECT_TRUE(rowShown(3));
    ASSERT_TRUE(panel.parseStreamCaps(fixture("caps3.xml")));
    EXPECT_EQ(panel.height(), 207);
    EXPECT_FALSE(rowShown(3));
    EXPECT_EQ(w("resolution", 3)->count(), 0);  // emptied
}

TEST_F(Encoding, OddIdsOrderAndLengths) {
    ASSERT_TRUE(panel.parseStreamCaps(fixture("caps_odd.xml")));
    for (int r : {0, 2, 3}) EXPECT_EQ(w("resolution", r)->count(), 0) << r;
    // Ids 0 and 5 skipped; the profile list before the resolutions is passed over.
    EXPECT_EQ(items(w("resolution", 1)), QStringList({"800x600", "a-resolution-te"}));
    EXPECT_EQ(w("profile", 1)->count(), 0);
    // The frame-rate list stops at 1000 items.
    w("resolution", 1)->setCurrentIndex(1);
    // The frame-rate list is rebuilt from the resolution chosen at index 1 of row 1.
    panel.onResolutionChanged(1, 1);
    EXPECT_EQ(w("frameRate", 1)->count(), 1000);
}

// A device that offers 100,000 resolutions and encode levels: the panel
// takes the first 64 of each and says once that it cut the list.
TEST_F(Encoding, LongCapabilityListsAreCutAt64WithOneLine) {
    // Its own log folder, keyed by the pid, so the file holds only this test's lines.
    const std::filesystem::path logDir =
        std::filesystem::temp_directory_path() / ("qyn-enc-caps-" + std::to_string(::getpid()));
    std::filesystem::remove_all(logDir);
    GetLogInstance()->SetLogFolder(logDir.string());
    constexpr int kOffered = 100000;
    std::string caps =
        "<?xml version=\"1.0\"?><config><streamList count=\"1\"><item id=\"1\">"
        "<resolutionCaps>";
    for (int i = 0; i < kOffered; ++i) {
        // Resolutions run "1x1" to "100000x1", so the 64th kept item, index 63, is "64x1".
        caps += "<item maxFrameRate=\"25\">" + std::to_string(i + 1) + "x1</item>";
    }
    caps += "</resolutionCaps><encodeLevelCaps>";
    for (int i = 0; i < kOffered; ++i) caps += "<item>level" + std::to_string(i) + "</item>";
    caps += "</encodeLevelCaps></item></streamList></config>";
    ASSERT_TRUE(panel.parseStreamCaps(caps));
    EXPECT_EQ(w("resolution", 0)->count(), DeviceCodeConfigDlg::kMaxResolutions);
    EXPECT_EQ(w("resolution", 0)->itemText(63), QStringLiteral("64x1"));
    EXPECT_EQ(w("profile", 0)->count(), DeviceCodeConfigDlg::kMaxEncodeLevels);

    // The configuration offers 100,000 encode levels of its own, and each of the kRows rows must
    // be cut to kMaxEncodeLevels.
    std::string config = "<?xml version=\"1.0\"?><config><types><encodeLevel>";
    for (int i = 0; i < kOffered; ++i) config += "<enum>e" + std::to_string(i) + "</enum>";
    config += "</encodeLevel></types></config>";
    ASSERT_TRUE(panel.parseStreamConfig(config));
    for (int r = 0; r < DeviceCodeConfigDlg::kRows; ++r) {
        EXPECT_EQ(w("profile", r)->count(), DeviceCodeConfigDlg::kMaxEncodeLevels) << r;
    }

    std::ifstream in(GetLogInstance()->CurrentFile());
    int resolutionLines = 0, levelLines = 0;
    for (std::string l; std::getline(in, l);) {
        resolutionLines += l.find("resolutions beyond 64 ignored") != std::string::npos;
        levelLines += l.find("encode levels beyond 64 ignored") != std::string::npos;
    }
    EXPECT_EQ(resolutionLines, 1);
    EXPECT_EQ(levelLines, 2);  // the stream's list, then the configuration's
    // The log is detached before its folder is removed.
    GetLogInstance()->SetLogFolder("");
    std::filesystem::remove_all(logDir);
}

TEST_F(Encoding, RefusedDocumentsChangeNothing) {
    load("caps3.xml", fixture("config3.xml"));
    const QStringList before = items(w("bitRate", 0));
    for (const char* bad : {"", "<notconfig/>", "<config", "\0<config/>"}) {
        // The last bad text starts with a zero byte, so strlen would give 0; the explicit length
        // 10 hands over the zero and the 9 bytes of "<config/>".
        EXPECT_FALSE(panel.parseStreamCaps(std::string_view(bad, bad[0] ? std::strlen(bad) : 10)));
        EXPECT_FALSE(panel.parseStreamConfig(bad));
        EXPECT_FALSE(panel.parseBitRateLists(0, bad));
        EXPECT_FALSE(panel.parseSpecialProduct(bad));
    }
    // Refused documents leave row 0's bit rates and row 2's two resolutions as they were.
    EXPECT_EQ(items(w("bitRate", 0)), before);
    EXPECT_EQ(w("resolution", 2)->count(), 2);
    // A document ends at its first zero byte, within its length.
    const std::string withTail = std::string("<config/>") + '\0' + "garbage";
    // The document before the zero is accepted, but it holds no bitRateLists, so row 0's list
    // stays as before.
    EXPECT_TRUE(panel.parseBitRateLists(0, withTail));
    EXPECT_EQ(items(w("bitRate", 0)), before);
}

// ---- configuration -------------------------------------------------------------

TEST_F(Encoding, ConfigurationFillsTheRows) {
    load("caps3.xml", fixture("config3.xml"));
    // Row 0: 3000 merged into 1024/2048/4096 and chosen.
    EXPECT_EQ(items(w("bitRate", 0)), QStringList({"1024", "2048", "3000", "4096"}));
    EXPECT_EQ(w("bitRate", 0)->currentText(), QStringLiteral("3000"));
    EXPECT_EQ(w("resolution", 0)->currentText(), QStringLiteral("1920x1080"));
    EXPECT_EQ(w("frameRate", 0)->count(), 25);
    EXPECT_EQ(w("frameRate", 0)->currentText(), QStringLiteral("25"));
    // The quality combo keeps the device's value as item data and shows the string key as text.
    EXPECT_EQ(w("quality", 0)->currentData().toString(), QStringLiteral("higher"));
    EXPECT_EQ(w("quality", 0)->currentText(), QStringLiteral("IDCS_DEVICE_MUL_CODE_CODE_GOOD"));
    EXPECT_TRUE(w("quality", 0)->isEnabled());
    EXPECT_TRUE(w("profile", 0)->isEnabled());
    EXPECT_EQ(w("profile", 0)->currentText(), QStringLiteral("high"));
    EXPECT_EQ(w<QYNLineEdit>("gop", 0)->text(), QStringLiteral("50"));
    // The reported maximum is kept for a later checkParams(true).
    EXPECT_EQ(panel.reportedMaxBitRate(0), 8192);
    // Row 1: no list, the default rates within 256 to 4096; CBR; H265.
    EXPECT_EQ(items(w("bitRate", 1)), QStringList({"256", "384", "512", "1024", "2048", "4096"}));
    EXPECT_EQ(w("bitRate", 1)->currentText(), QStringLiteral("1024"));
    EXPECT_FALSE(w("quality", 1)->isEnabled());
    EXPECT_FALSE(w("profile", 1)->isEnabled());
    // H265 disables the profile combo and sets it to index 1.
    EXPECT_EQ(w("profile", 1)->currentIndex(), 1);
    // Row 2: a rate beyond max is appended and chosen; the last GOP range wins.
    EXPECT_EQ(items(w("bitRate", 2)), QStringList({"128", "256", "9000"}));
    EXPECT_EQ(w("bitRate", 2)->currentText(), QStringLiteral("9000"));
    EXPECT_EQ(w("frameRate", 2)->currentText(), QStringLiteral("12"));
    // The GOP range kept for the check is 12 to 720.
    EXPECT_EQ(panel.keptGopMin(), 12);
    EXPECT_EQ(panel.keptGopMax(), 720);
}

// Without an encode type the profile combo keeps its state, whatever the
// encode-type combo happens to show (here its first item, "H265").
TEST_F(Encoding, MissingEncodeTypeLeavesTheProfileAlone) {
    std::string config = fixture("config3.xml");
    const std::string offered =
        "<item>H264</item><item>H265</item></encodeTypeCaps><encodeType>H265</encodeType>";
    const std::size_t at = config.find(offered);
    ASSERT_NE(at, std::string::npos);
    // Row 1's offered types are swapped so H265 comes first, and its encodeType element is
    // dropped.
    config.replace(at, offered.size(), "<item>H265</item><item>H264</item></encodeTypeCaps>");
    load("caps3.xml", config);
    EXPECT_EQ(w("encodeType", 1)->currentText(), QStringLiteral("H265"));
    EXPECT_TRUE(w("profile", 1)->isEnabled());
    EXPECT_EQ(w("profile", 1)->currentIndex(), 0);
    // Rows that carry the element follow it.
    EXPECT_TRUE(w("profile", 0)->isEnabled());
    EXPECT_EQ(w("profile", 0)->currentText(), QStringLiteral("high"));
}

TEST_F(Encoding, RateOfferedIsNotDuplicated) {
    std::string config = fixture("config3.xml");
    // Row 0's rate 3000 becomes 2048, which the list already offers, so nothing is merged and the
    // list stays three long.
    config.replace(config.find(">3000<"), 6, ">2048<");
    load("caps3.xml", config);
    EXPECT_EQ(items(w("bitRate", 0)), QStringList({"1024", "2048", "4096"}));
    EXPECT_EQ(w("bitRate", 0)->currentText(), QStringLiteral("2048"));
}

// Row 1's resolution is not in its caps, so the item is left half read: its fixed lists keep 2
// bit-rate types and 5 qualities, but the bit rate and GOP stay empty; row 2 is still read.
TEST_F(Encoding, UnknownResolutionSkipsTheRestOfItsItem) {
    std::string config = fixture("config3.xml");
    config.replace(config.find("704x576"), 7, "999x999");
    load("caps3.xml", config);
    EXPECT_EQ(w("resolution", 1)->currentIndex(), -1);
    EXPECT_EQ(w("bitRateType", 1)->count(), 2);
    EXPECT_EQ(w("quality", 1)->count(), 5);
    EXPECT_EQ(w("bitRate", 1)->count(), 0);
    EXPECT_EQ(w<QYNLineEdit>("gop", 1)->text(), QString());
    EXPECT_EQ(w("bitRate", 2)->currentText(), QStringLiteral("9000"));  // read on
}

TEST_F(Encoding, SpecialProductAndBitRateAnswers) {
    ASSERT_TRUE(panel.parseStreamCaps(fixture("caps4.xml")));
    layOut();
    // special2.xml hides row 2 only, and row 3 keeps its state.
    ASSERT_TRUE(panel.parseSpecialProduct(fixture("special2.xml")));
    EXPECT_TRUE(rowShown(0));
    EXPECT_TRUE(rowShown(1));
    EXPECT_FALSE(rowShown(2));
    EXPECT_TRUE(rowShown(3));  // untouched
    // An empty SpecialProtocolProduct element is refused.
    EXPECT_FALSE(panel.parseSpecialProduct("<config><SpecialProtocolProduct/></config>"));

    const std::string answer = fixture("bitrates.xml");
    QYNComboBox* rate = w("bitRate", 0);
    rate->clear();
    // With 1024 chosen, the answer replaces the list with 512, 1024 and 2048 and keeps 1024
    // because it is offered.
    rate->addItems({"1024", "300"});
    rate->setCurrentIndex(0);
    ASSERT_TRUE(panel.parseBitRateLists(0, answer));
    EXPECT_EQ(items(rate), QStringList({"512", "1024", "2048"}));
    EXPECT_EQ(rate->currentText(), QStringLiteral("1024"));
    rate->clear();
    rate->addItem("300");
    // With only 300 there, which the answer lacks, the choice becomes 2048, the answer's last and
    // largest rate.
    ASSERT_TRUE(panel.parseBitRateLists(0, answer));
    EXPECT_EQ(rate->currentText(), QStringLiteral("2048"));
    // At most 128 rates are taken.
    std::string many = "<config><bitRateLists>";
    // 200 rates are offered, and only the first 128 are taken.
    for (int i = 1; i <= 200; ++i) many += "<item>" + std::to_string(i) + "</item>";
    ASSERT_TRUE(panel.parseBitRateLists(0, many + "</bitRateLists></config>"));
    EXPECT_EQ(rate->count(), 128);
}

// ---- check ------------------------------------------------------------------------

struct CheckCase {
    // Each case gives its stream count, the reported flag passed to checkParams, the row edited,
    // the typed texts and the expected result: 0 passes, 2 is a bad bit rate, 3 a bad GOP.
    const char* name;
    int streams;
    bool reported;
    int row;
    const char* bitRate;  // typed into the row's bit rate, or null
    const char* gop;      // typed into the row's GOP, or null
    int result;
};

// With reported bounds a rate passes from 32 to 8192; without them 64 to 8192 (63 and 8193 fail).
// A 25 fps row takes GOP 25 to 1500, and the 10 fps fourth row refuses 601. With two streams, row
// 2 is not checked.
const CheckCase kChecks[] = {
    {"two_rows_pass", 2, true, 0, nullptr, nullptr, 0},
    {"three_rows_pass", 3, true, 0, nullptr, nullptr, 0},
    {"four_rows_pass", 4, true, 0, nullptr, nullptr, 0},
    {"rate_at_max", 3, true, 1, "8192", nullptr, 0},
    {"rate_over_max", 3, true, 1, "8193", nullptr, 2},
    {"rate_at_min", 3, true, 1, "32", nullptr, 0},
    {"rate_under_min", 3, true, 1, "31", nullptr, 2},
    {"items_bound_top", 3, false, 1, "8192", nullptr, 0},
    {"items_bound_over", 3, false, 1, "8193", nullptr, 2},
    {"items_bound_under", 3, false, 1, "63", nullptr, 2},
    {"gop_low_end", 3, true, 0, nullptr, "25", 0},
    {"gop_high_end", 3, true, 0, nullptr, "1500", 0},
    {"gop_under", 3, true, 0, nullptr, "24", 3},
    {"gop_over", 3, true, 0, nullptr, "1501", 3},
    {"gop_not_a_number", 3, true, 0, nullptr, "abc", 3},
    // A number is digits and nothing else: its leading number in range does
    // not make a text one.
    {"gop_digits_then_letters", 3, true, 0, nullptr, "30abc", 3},
    {"gop_empty", 3, true, 0, nullptr, "", 3},
    {"gop_signed", 3, true, 0, nullptr, "+30", 3},
    {"gop_blank_after", 3, true, 0, nullptr, "30 ", 3},
    {"gop_leading_zeros", 3, true, 0, nullptr, "0030", 0},
    {"rate_digits_then_letters", 3, true, 1, "2048kbps", nullptr, 2},
    {"rate_empty", 3, true, 1, "", nullptr, 2},
    {"rate_blank_before", 3, false, 1, " 2048", nullptr, 2},
    {"fourth_row_checked", 4, true, 3, nullptr, "601", 3},
    {"third_row_not_active", 2, true, 2, nullptr, "9999", 0},
};

class CheckTable : public Encoding, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTable, Result) {
    const CheckCase& c = GetParam();
    // Indexed by stream count, so only entries 2 to 4 are ever used.
    const char* caps[5] = {"", "", "caps2.xml", "caps3.xml", "caps4.xml"};
    load(caps[c.streams], configFor(c.streams));
    // setEditText types into the editable combo's line edit, which is what the check reads.
    if (c.bitRate) w("bitRate", c.row)->setEditText(QLatin1String(c.bitRate));
    if (c.gop) w<QYNLineEdit>("gop", c.row)->setText(QLatin1String(c.gop));
    EXPECT_EQ(panel.checkParams(c.reported), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckTable, ::testing::ValuesIn(kChecks),
                         [](const auto& i) { return std::string(i.param.name); });

// Bit rates are checked before GOPs: with both row 0's GOP and row 2's rate bad the result is 2,
// and after the rate is fixed it is 3.
TEST_F(Encoding, BitRatesBeforeGopAndTooFewRows) {
    load("caps3.xml", configFor(3));
    w<QYNLineEdit>("gop", 0)->setText("1");
    w("bitRate", 2)->setEditText("9999");
    EXPECT_EQ(panel.checkParams(true), 2);
    w("bitRate", 2)->setEditText("1024");
    EXPECT_EQ(panel.checkParams(true), 3);
    w<QYNLineEdit>("gop", 0)->setText("30");
    w<QYNLineEdit>("gop", 1)->setText("70");
    ASSERT_EQ(panel.checkParams(true), 0);
    int largest = 0, smallest = 0;
    // Across rows 0 to 2 (30, 70 and 50) the largest GOP is 70 and the smallest 30.
    panel.getGopRange(largest, smallest);
    EXPECT_EQ(largest, 70);
    EXPECT_EQ(smallest, 30);
    panel.clearStreams();
    // With no streams left, the check returns 1.
    EXPECT_EQ(panel.checkParams(true), 1);
}

// ---- user choices -----------------------------------------------------------------

class EncodingUser : public Encoding {
protected:
    // The panel is loaded, then shown and made active, so focus and key presses reach its widgets.
    void SetUp() override {
        load("caps3.xml", fixture("config3.xml"));
        ASSERT_TRUE(paneltest::showActive(&panel));
    }
    // Picks the item as a user does, through the combo's activated signal.
    void choose(QComboBox* combo, int index) {
        // Each arrow key moves the current index one step, as a user's choice does, unlike a
        // direct setCurrentIndex.
        combo->setFocus();
        while (combo->currentIndex() < index) QTest::keyClick(combo, Qt::Key_Down);
        while (combo->currentIndex() > index) QTest::keyClick(combo, Qt::Key_Up);
    }
};

// Tab walks a row from left to right, then the next row.
TEST_F(EncodingUser, TabGoesAlongEachRow) {
    // The eight cells of a row in the expected tab order.
    const char* const cells[] = {"resolution", "frameRate", "bitRateType", "quality",
                                 "bitRate",    "gop",       "encodeType",  "profile"};
    std::vector<QWidget*> order;
    for (int r = 0; r < 3; ++r) {
        for (const char* name : cells) {
            // Disabled cells (row 1's quality and profile) take no focus.
            if (QWidget* cell = w<QWidget>(name, r); cell->isEnabled()) order.push_back(cell);
        }
    }
    // 3 rows of 8 cells, less the 2 disabled ones, gives 22 focus stops.
    ASSERT_EQ(order.size(), 22u);
    order.front()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.front()->hasFocus(); }));
    for (std::size_t i = 1; i < order.size(); ++i) {
        // Tab goes to whatever holds the focus, which may be an editable combo's line edit.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // An editable combo hands the focus to its line edit.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(focused == order[i] || order[i]->isAncestorOf(focused))
            << "after " << order[i - 1]->objectName().toStdString() << " expected "
            << order[i]->objectName().toStdString() << ", got "
            << focused->objectName().toStdString();
    }
}

TEST_F(EncodingUser, FrameRateFollowsTheResolution) {
    ASSERT_EQ(w("frameRate", 0)->currentText(), QStringLiteral("25"));
    choose(w("resolution", 0), 1);  // 1280x720, at most 15 frames
    EXPECT_EQ(w("frameRate", 0)->count(), 15);
    // 25 is beyond the new resolution's 15, so the list becomes 1 to 15 with 15 chosen.
    EXPECT_EQ(w("frameRate", 0)->currentText(), QStringLiteral("15"));
}

TEST_F(EncodingUser, QualityFollowsTheBitRateType) {
    // Index 1 disables quality and index 0 enables it again.
    choose(w("bitRateType", 0), 1);
    EXPECT_FALSE(w("quality", 0)->isEnabled());
    choose(w("bitRateType", 0), 0);
    EXPECT_TRUE(w("quality", 0)->isEnabled());
}

TEST_F(EncodingUser, ProfileFollowsTheEncodeType) {
    // Setting index 2 first shows that choosing H265 resets the profile to index 1 as well as
    // disabling it.
    w("profile", 0)->setCurrentIndex(2);
    choose(w("encodeType", 0), 1);  // H265
    EXPECT_FALSE(w("profile", 0)->isEnabled());
    EXPECT_EQ(w("profile", 0)->currentIndex(), 1);
    choose(w("encodeType", 0), 2);  // h264
    EXPECT_TRUE(w("profile", 0)->isEnabled());
}

// ---- request ----------------------------------------------------------------------

// The request carries the numbers the check read, written by the panel:
// neither the typed zeros nor a later edit reach the device.
TEST_F(Encoding, RequestSendsTheCheckedNumbers) {
    load("caps3.xml", configFor(3));
    // Typed with leading zeros, "0030" and "00256" still pass the check.
    w<QYNLineEdit>("gop", 1)->setText("0030");
    w("bitRate", 2)->setEditText("00256");
    ASSERT_EQ(panel.checkParams(true), 0);
    // An edit after the check must not reach the request.
    w<QYNLineEdit>("gop", 1)->setText("30Velmora#2026");
    TaskBody body;
    int length = 0;
    panel.buildStreamConfigXml(body, length);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(std::string(body.text()).c_str()));
    std::vector<std::string> gops, rates;
    for (pugi::xml_node item : doc.child("config").child("streams").children("item")) {
        gops.emplace_back(item.child("GOP").text().get());
        rates.emplace_back(item.child("maxBitRate").text().get());
    }
    // Row 1 sends the checked 30, not the later edit, and row 2's rate goes out as 256.
    EXPECT_EQ(gops, (std::vector<std::string>{"50", "30", "50"}));
    EXPECT_EQ(rates[2], "256");
    int largest = 0, smallest = 0;
    panel.getGopRange(largest, smallest);
    EXPECT_EQ(largest, 50);
    EXPECT_EQ(smallest, 30);
    // A refused check keeps nothing: the numbers go out empty, never as typed.
    ASSERT_EQ(panel.checkParams(true), 3);
    panel.buildStreamConfigXml(body, length);
    const std::string refused(body.text());
    EXPECT_EQ(refused.find("Velmora"), std::string::npos) << refused;
    EXPECT_NE(refused.find("<GOP type=\"uint32\" min=\"25\" max=\"1500\"/>"), std::string::npos)
        << refused;
}

TEST_F(Encoding, ThreeRowRequestGoldenAndParsedBack) {
    load("caps3.xml", fixture("config3.xml"));
    w("bitRate", 2)->setEditText("256");
    ASSERT_EQ(panel.checkParams(true), 0);
    TaskBody body;
    int length = 0;
    panel.buildStreamConfigXml(body, length);
    // The length counts the trailing zero byte, so it is the text's size plus one.
    ASSERT_EQ(length, body.size());
    ASSERT_GT(length, 1);
    EXPECT_EQ(body.bytes().back(), 0);
    const std::string text(body.text());
    EXPECT_EQ(static_cast<int>(text.size()) + 1, length);
    EXPECT_EQ(text, fixture("request3.xml"));

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    const pugi::xml_node streams = doc.child("config").child("streams");
    EXPECT_STREQ(streams.attribute("count").value(), "3");
    int id = 0;
    for (pugi::xml_node item : streams.children("item")) {
        ++id;
        EXPECT_EQ(item.attribute("id").as_int(), id);
        // Each name is written as CDATA holding "profileN" for item id N.
        EXPECT_EQ(item.child("name").first_child().type(), pugi::node_cdata);
        EXPECT_EQ(std::string(item.child("name").text().get()), "profile" + std::to_string(id));
    }
    EXPECT_EQ(id, 3);

    // Read back by a second panel, it shows what the first one sent.
    DeviceCodeConfigDlg again;
    ASSERT_TRUE(again.parseStreamCaps(fixture("caps3.xml")));
    ASSERT_TRUE(again.parseStreamConfig(text));
    for (const char* name : {"resolution", "frameRate", "bitRateType", "quality", "bitRate",
                             "encodeType", "profile"}) {
        for (int r = 0; r < 3; ++r) {
            auto* mine = w(name, r);
            auto* theirs = again.findChild<QYNComboBox*>(QLatin1String(name) + QString::number(r));
            EXPECT_EQ(theirs->currentText(), mine->currentText()) << name << r;
        }
    }
}

TEST_F(Encoding, BitRateQueryEncoding) {
    const struct {
        int id;
        const char* resolution;
        const char* type;
        const char* query;
    } cases[] = {
        {1, "1920x1080", "H264", "streamId=1&resolution=1920x1080&encodeType=H264"},
        {2, "a&b=c", "H 265", "streamId=2&resolution=a%26b%3Dc&encodeType=H%20265"},
        {3, "720P/全", "h264", "streamId=3&resolution=720P%2F%E5%85%A8&encodeType=h264"},
        {4, "", "", "streamId=4&resolution=&encodeType="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceCodeConfigDlg::bitRateQuery(c.id, QString::fromUtf8(c.resolution),
                                                    QString::fromUtf8(c.type)),
                  c.query);
    }
    // Over 255 characters: no query rather than a cut one.
    EXPECT_EQ(DeviceCodeConfigDlg::bitRateQuery(1, QString(90, '&'), "H264"), "");
    // The fixed text "streamId=1&resolution=" plus "&encodeType=H264" is 38 characters, so 217 x's
    // make 255 and 218 make 256, which yields "". 90 '&' encode to 270 characters.
    EXPECT_EQ(DeviceCodeConfigDlg::bitRateQuery(1, QString(217, 'x'), "H264").size(), 255u);
    EXPECT_EQ(DeviceCodeConfigDlg::bitRateQuery(1, QString(218, 'x'), "H264"), "");
}

TEST_F(Encoding, LoginErrorsToResults) {
    // Log-in error 1 gives 6, 2 gives 8 and 6 gives 7; 0, 3, -1 and 13 all give 5.
    const std::pair<int, int> table[] = {{1, 6}, {2, 8}, {6, 7}, {0, 5}, {3, 5}, {-1, 5}, {13, 5}};
    for (const auto& [error, result] : table) {
        EXPECT_EQ(DeviceCodeConfigDlg::LoginErrorToResult(error), result) << error;
    }
}

}  // namespace
