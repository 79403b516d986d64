// The number fields of the settings panels as a user fills them: typed into
// the field, then Set, against an emulated camera. A text that is not a
// number in the field's range is refused with the field's range message and
// sends nothing; any other reaches the camera as the number alone, written
// by the tool, whatever the user typed around it.
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "WindowSuite.h"

namespace windowsuite {
namespace {

const char kPassword[] = "907318";  // the stored credentials the fetch logs in with

struct TextCase {
    QString typed;
    std::string sent;  // the number the camera keeps; empty: the Set is refused
};

// The texts every field meets, around one number in its range. Leading zeros
// are decimal, so "0050" is 50; everything that is more or less than digits
// is refused, however good its leading number.
std::vector<TextCase> textsFor(std::int64_t smallest, std::int64_t largest,
                               const std::string& inside) {
    const QString in = QString::fromStdString(inside);
    QString wide;  // the same digits of another script (fullwidth)
    for (const QChar c : in) wide += QChar(0xFF10 + (c.unicode() - u'0'));
    const QString innerSpace = in.left(1) + QLatin1Char(' ') + in.mid(1);
    const auto number = [](std::int64_t v) { return QString::number(v); };
    return {
        {QString(), ""},
        {in + QStringLiteral("abc"), ""},
        {in + QStringLiteral("Velmora#2026"), ""},  // a password typed into the wrong field
        {QLatin1Char('+') + in, ""},
        {QLatin1Char('-') + in, ""},
        {QLatin1Char(' ') + in, ""},
        {in + QLatin1Char(' '), ""},
        {innerSpace, ""},
        {wide, ""},
        {number(smallest - 1), ""},
        {number(largest + 1), ""},
        {QStringLiteral("99999999999999999999"), ""},
        {number(smallest), std::to_string(smallest)},
        {number(largest), std::to_string(largest)},
        {QStringLiteral("00") + in, inside},
    };
}

class NumberFields : public WindowSuite {
protected:
    size_t count(const std::string& mac, const std::string& api) {
        size_t n = 0;
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            n += e.request == "tunnel " + api || e.request == "POST " + api;
        }
        return n;
    }
    static void press(QWidget* panel, const char* button) {
        auto* b = panel->findChild<QAbstractButton*>(QLatin1String(button));
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Replaces the field's text as the keyboard does; a character beyond
    // ASCII arrives as an input method commits it.
    static void typeText(QLineEdit* edit, const QString& text) {
        typeInto(edit, QString());
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClicks(edit, QString(c));
                continue;
            }
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QCoreApplication::sendEvent(edit, &commit);
        }
    }
    static QLineEdit* passwordEdit(QWidget* panel) {
        for (auto* e : panel->findChildren<QLineEdit*>()) {
            if (e->echoMode() == QLineEdit::Password) return e;
        }
        return nullptr;
    }

    // One field of one panel: where to type, how Set is pressed (the time
    // tab asks for a confirmation first), what the camera keeps.
    struct Field {
        std::string name;
        QWidget* panel;
        QLineEdit* edit;
        const char* set;
        bool confirms;
        const char* message;
        const char* api;
        std::function<std::string()> kept;
        std::vector<TextCase> texts;
        std::string inside;
    };

    // Types each text into the field and presses Set; the camera's answer to
    // each accepted one is the sentinel that the refused ones before it sent
    // nothing.
    void run(const Field& f, const std::string& mac) {
        size_t sets = count(mac, f.api);
        for (const TextCase& c : f.texts) {
            SCOPED_TRACE(f.name + " \"" + c.typed.toStdString() + "\"");
            typeText(f.edit, c.typed);
            ASSERT_EQ(f.edit->text(), c.typed);
            qyntest::ModalDriver driver;
            if (f.confirms) {
                driver.next([](QWidget* modal) {
                    EXPECT_TRUE(
                        qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Yes));
                });
            }
            QStringList shown;
            if (c.sent.empty()) {
                driver.next([&](QWidget* modal) {
                    const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
                    EXPECT_EQ(v.title, QStringLiteral("IDCS_ERROR"));
                    shown = v.lines;
                    EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
                });
            }
            press(f.panel, f.set);
            ASSERT_TRUE(driver.waitHandled());
            if (c.sent.empty()) {
                EXPECT_EQ(shown, QStringList{QLatin1String(f.message)});
                EXPECT_EQ(count(mac, f.api), sets);
                EXPECT_TRUE(icon(mac).isEmpty());
                continue;
            }
            ASSERT_TRUE(rowsDone({mac}));
            EXPECT_EQ(icon(mac), kSuccess);
            EXPECT_EQ(count(mac, f.api), ++sets);
            EXPECT_EQ(f.kept(), c.sent);
        }
        typeInto(f.edit, QString::fromStdString(f.inside));
    }

    static std::string streamValue(devemu::EmulatedDevice& d, int row, const char* element) {
        pugi::xml_document doc;
        if (!doc.load_string(d.state().documents["GetVideoStreamConfig"].c_str())) return "<none>";
        for (pugi::xml_node item : doc.child("config").child("streams").children("item")) {
            if (item.attribute("id").as_int() == row + 1) return item.child(element).text().get();
        }
        return "<no row>";
    }
};

TEST_F(NumberFields, EachSendsOnlyTheNumberItCheckedOrIsRefusedWithItsRange) {
    devemu::DeviceConfig cam;
    cam.password = kPassword;
    auto& fl = startDevices({device(0, cam)});
    devemu::EmulatedDevice& d = *fl.devices()[0];
    const std::string mac = d.mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 1; }));

    // The check reads the camera's streams into the encoding tab: frame rate
    // 25 in every row, so GOP 25 to 1500; the bit rates offered, 64 to 8192,
    // bound what may be typed (the camera is no 4.x one).
    QWidget* code = chooseTab(2);
    typeInto(passwordEdit(code), QString::fromLatin1(kPassword));
    clickCheck(mac);
    auto* gop0 = code->findChild<QLineEdit*>(QStringLiteral("gop0"));
    auto* gop2 = code->findChild<QLineEdit*>(QStringLiteral("gop2"));
    auto* rate0 = code->findChild<QComboBox*>(QStringLiteral("bitRate0"));
    auto* rate1 = code->findChild<QComboBox*>(QStringLiteral("bitRate1"));
    ASSERT_TRUE(gop0 && gop2 && rate0 && rate1);
    ASSERT_TRUE(
        waitUntil([&] { return gop2->text() == QStringLiteral("50") && gop2->isEnabled(); }));
    ASSERT_TRUE(rate0->isEditable() && rate0->lineEdit());
    ASSERT_EQ(rate0->itemText(0), QStringLiteral("64"));
    ASSERT_EQ(rate0->itemText(rate0->count() - 1), QStringLiteral("8192"));
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));

    const auto stream = [&](int row, const char* element) {
        return [&d, row, element] { return streamValue(d, row, element); };
    };
    const std::vector<Field> encoding = {
        {"GOP of stream 1", code, gop0, "set", false, "IDCS_I_SPACE_RANGE_ERROR",
         "SetVideoStreamConfig", stream(0, "GOP"), textsFor(25, 1500, "50"), "50"},
        {"GOP of stream 3", code, gop2, "set", false, "IDCS_I_SPACE_RANGE_ERROR",
         "SetVideoStreamConfig", stream(2, "GOP"), textsFor(25, 1500, "50"), "50"},
        {"bit rate of stream 1", code, rate0->lineEdit(), "set", false, "IDCS_CODE_RATE_OVER",
         "SetVideoStreamConfig", stream(0, "maxBitRate"), textsFor(64, 8192, "4096"), "4096"},
        {"bit rate of stream 2", code, rate1->lineEdit(), "set", false, "IDCS_CODE_RATE_OVER",
         "SetVideoStreamConfig", stream(1, "maxBitRate"), textsFor(64, 8192, "1024"), "1024"},
    };
    for (const Field& f : encoding) run(f, mac);
    // The frame rate is a choice, written by the tool too.
    EXPECT_EQ(streamValue(d, 0, "frameRate"), "25");

    // The time tab sends its interval in every mode; it is typed in NTP mode.
    QWidget* time = chooseTab(7);
    typeInto(passwordEdit(time), QString::fromLatin1(kPassword));
    press(time, "radioNtp");
    auto* interval = time->findChild<QLineEdit*>(QStringLiteral("editInterval"));
    ASSERT_NE(interval, nullptr);
    ASSERT_FALSE(interval->isReadOnly());
    const Field ntp{"NTP interval",
                    time,
                    interval,
                    "btnSet",
                    true,
                    "IDCS_NTP_INTERVAL_RANGE_ERROR",
                    "SetDateAndTime",
                    [&d] {
                        pugi::xml_document doc;
                        if (!doc.load_string(d.state().documents["GetDateAndTime"].c_str())) {
                            return std::string("<none>");
                        }
                        return std::string(doc.child("config")
                                               .child("time")
                                               .child("synchronizeInfo")
                                               .child("ntpSyncInterval")
                                               .text()
                                               .get());
                    },
                    textsFor(30, 10080, "1440"),
                    "1440"};
    run(ntp, mac);
}

}  // namespace
}  // namespace windowsuite
