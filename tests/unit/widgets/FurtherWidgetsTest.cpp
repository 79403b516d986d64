// The further widgets of the set, driven as a user would: typing into the
// checked edits, clicking the label buttons and the calendar's arrows, and
// looking at the pixels where a sprite frame or a background must show.
#include <QCalendarWidget>
#include <QDir>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "WidgetTestUtil.h"
#include "support/LanguageKeys.h"
#include "support/TestEnv.h"
#include "support/TestPaths.h"
#include "widgets/AdaptImage.h"
#include "widgets/BoardButton.h"
#include "widgets/EMailLineEdit.h"
#include "widgets/IconButton.h"
#include "widgets/LinkButton.h"
#include "widgets/PhoneNumLineEdit.h"
#include "widgets/PortLineEdit.h"
#include "widgets/QYNCalendarWidget.h"
#include "widgets/QYNEditComboBox.h"
#include "widgets/QYNElidedLabel.h"
#include "widgets/QYNLinkButton.h"
#include "widgets/QYNProgressBar.h"
#include "widgets/QYNPushButton.h"
#include "widgets/QYNSpinBox.h"
#include "widgets/TextBesideIconButton.h"
#include "widgets/TextUnderIconButton.h"

using widgettest::grabImage;
using widgettest::showActive;

namespace {

const QString kScreens = qyn::test::SourceQPath("/build/screens/");

// A four-frame sprite, 32 pixels a frame, each frame one plain colour:
// normal, hover, pressed, disabled.
const QColor kFrames[4] = {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200),
                           QColor(200, 200, 0)};

// Returns the path of a freshly saved sprite, or an empty string if saving fails, which
// SpriteButton::SetUp turns into a failed assertion instead of a test run against a missing file.
QString writeSprite(const std::filesystem::path& dir) {
    // 128 pixels wide is four 32-pixel frames side by side. The loop below fills every pixel, so
    // nothing left uninitialised in the image reaches the file.
    QImage sprite(128, 32, QImage::Format_ARGB32);
    QPainter painter(&sprite);
    for (int i = 0; i < 4; ++i) painter.fillRect(i * 32, 0, 32, 32, kFrames[i]);
    // The painter is ended before the image is saved, so all painting on the image is finished.
    painter.end();
    const QString path = QString::fromStdString((dir / "sprite.png").string());
    return sprite.save(path) ? path : QString();
}

// ---- edits with validators --------------------------------------------------

TEST(PortLineEdit, TakesPortsUpTo65535AndSwallowsThePlusSign) {
    PortLineEdit edit;
    // Shown and active, the edit handles the key clicks below as typed text.
    ASSERT_TRUE(showActive(&edit));
    QTest::keyClicks(&edit, QStringLiteral("65535"));
    EXPECT_EQ(edit.text(), QStringLiteral("65535"));
    EXPECT_TRUE(edit.hasAcceptableInput());
    // A sixth digit is refused outright.
    QTest::keyClick(&edit, Qt::Key_1);
    // Five digits stay; the sixth is refused outright.
    EXPECT_EQ(edit.text(), QStringLiteral("65535"));

    edit.clear();
    QSignalSpy returned(&edit, &QLineEdit::returnPressed);
    // "65536" goes in as typed but is not acceptable. QLineEdit emits returnPressed only for
    // acceptable input, so the spy stays at zero.
    QTest::keyClicks(&edit, QStringLiteral("65536"));
    EXPECT_FALSE(edit.hasAcceptableInput());
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(returned.count(), 0);

    edit.clear();
    // A plus sign before and after the digits is dropped both times, leaving "80".
    QTest::keyClick(&edit, '+');
    QTest::keyClicks(&edit, QStringLiteral("80"));
    QTest::keyClick(&edit, '+');
    EXPECT_EQ(edit.text(), QStringLiteral("80"));
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(returned.count(), 1);

    // setText bypasses typing, so "999" is set anyway; acceptance then shows whether the new range
    // of 1000 to 2000 took effect.
    edit.setRange(1000, 2000);
    edit.setText(QStringLiteral("999"));
    EXPECT_FALSE(edit.hasAcceptableInput());
    edit.setText(QStringLiteral("1500"));
    EXPECT_TRUE(edit.hasAcceptableInput());
}

TEST(PhoneNumLineEdit, TakesFifteenDigitsAndNothingElse) {
    PhoneNumLineEdit edit;
    ASSERT_TRUE(showActive(&edit));
    // Letters, the hyphen, the space and the plus are dropped and only digits are kept: "12a-3 +4"
    // becomes "1234".
    QTest::keyClicks(&edit, QStringLiteral("12a-3 +4"));
    EXPECT_EQ(edit.text(), QStringLiteral("1234"));
    // Sixteen more digits are typed after four, but only eleven fit: "1234" plus "56789012345"
    // makes fifteen, and "67890" is refused.
    QTest::keyClicks(&edit, QStringLiteral("5678901234567890"));
    EXPECT_EQ(edit.text(), QStringLiteral("123456789012345"));
    EXPECT_TRUE(edit.hasAcceptableInput());
}

struct MailCase {
    const char* text;
    bool acceptable;
};

class EMail : public ::testing::TestWithParam<MailCase> {};

TEST_P(EMail, AcceptsWholeAddressesOnly) {
    EMailLineEdit edit;
    // The validator must be a regular-expression validator whose pattern compiles; otherwise every
    // table case would fail for an unrelated reason.
    auto* validator = qobject_cast<const QRegularExpressionValidator*>(edit.validator());
    ASSERT_NE(validator, nullptr);
    ASSERT_TRUE(validator->regularExpression().isValid());
    // The edit is never shown: setText puts in the whole address at once, and hasAcceptableInput
    // judges it as a whole.
    edit.setText(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(edit.hasAcceptableInput(), GetParam().acceptable) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, EMail,
                         ::testing::Values(MailCase{"a.b+c-d@x-y.com", true},
                                           MailCase{"user_1@mail.example.org", true},
                                           MailCase{"a@b", false}, MailCase{"a@b.c", false},
                                           MailCase{"a b@x.com", false}, MailCase{"@x.com", false},
                                           MailCase{"a@x.comcomc", true},
                                           MailCase{"a,b@x.com", false}));

TEST(EMailLineEdit, TypingStopsAtSixtyCharacters) {
    EMailLineEdit edit;
    ASSERT_TRUE(showActive(&edit));
    // Seventy characters are typed and only the first sixty are kept.
    QTest::keyClicks(&edit, QString(70, QLatin1Char('a')));
    EXPECT_EQ(edit.text().size(), 60);
}

// ---- label and buttons --------------------------------------------------------

TEST(QYNElidedLabel, ElidesOnceAndStaysElidedWhenWidened) {
    const QString longText = QStringLiteral("A rather long text that cannot fit in a narrow label");
    QYNElidedLabel fits(QStringLiteral("Short"));
    // At 300 pixels wide "Short" fits, so painting leaves its text as given.
    fits.resize(300, 20);
    // Elision happens in painting, so the text is read only after a grab has rendered the label.
    grabImage(&fits);
    EXPECT_EQ(fits.text(), QStringLiteral("Short"));

    QYNElidedLabel label(longText);
    label.resize(80, 20);
    grabImage(&label);
    const QString elided = label.text();
    EXPECT_NE(elided, longText);
    // U+2026 is the horizontal ellipsis that QFontMetrics::elidedText puts at the end of cut text.
    EXPECT_TRUE(elided.endsWith(QChar(0x2026))) << elided.toStdString();
    EXPECT_LE(label.fontMetrics().horizontalAdvance(elided), 80);
    // After widening to 1000 pixels and painting again, the label keeps its elided text and does
    // not bring back the full one.
    label.resize(1000, 20);
    grabImage(&label);
    EXPECT_EQ(label.text(), elided);
}

TEST(QYNLinkButton, RefitsToANewTextAtOnce) {
    // The button is sized to exactly the text's advance by the font height, with no padding.
    QYNLinkButton button(QStringLiteral("Go"), QStringLiteral("cmd.go"));
    const QFontMetrics metrics(button.font());
    EXPECT_EQ(button.size(),
              QSize(metrics.horizontalAdvance(QStringLiteral("Go")), metrics.height()));
    const QString longer = QStringLiteral("Go somewhere much farther");
    // setText resizes the button at once, with no layout pass or paint needed in between.
    button.setText(longer);
    EXPECT_EQ(button.size(), QSize(metrics.horizontalAdvance(longer), metrics.height()));

    QSignalSpy chosen(&button, &QYNLinkButton::sig_CMDIDSel);
    ASSERT_TRUE(showActive(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    // The signal carries the command id given at construction, not the button text.
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("cmd.go"));
}

TEST(LinkButton, AClickSelectsItAndNamesTheButton) {
    LinkButton button(QStringLiteral("Link"), QStringLiteral("cmd.link"));
    QSignalSpy chosen(&button, &LinkButton::sig_CMDIDSel);
    EXPECT_FALSE(button.isSelected());
    ASSERT_TRUE(showActive(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(button.isSelected());
    ASSERT_EQ(chosen.count(), 1);
    // The signal carries the button itself; reading it back as LinkButton* needs that pointer type
    // registered with QVariant.
    EXPECT_EQ(chosen.at(0).at(0).value<LinkButton*>(), &button);
}

TEST(BoardButton, HoverSheetOnlyUnderTheMouse) {
    BoardButton button(QStringLiteral("Board"), QStringLiteral("cmd.board"));
    const QString hover = QStringLiteral("BoardButton { color: white; }");
    const QString normal = QStringLiteral("BoardButton { color: gray; }");
    // A hover sheet on its own does not change the current sheet; only the normal sheet is applied
    // at once.
    button.setHoverStyleSheet(hover);
    EXPECT_TRUE(button.styleSheet().isEmpty());
    button.setNormalStyleSheet(normal);
    EXPECT_EQ(button.styleSheet(), normal);
    // The enter event is sent directly, with no real mouse, so only the button's own enter
    // handling swaps the sheet and the cursor.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.styleSheet(), hover);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.styleSheet(), normal);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);

    QSignalSpy chosen(&button, &BoardButton::sig_CMDIDSel);
    // A programmatic click() emits sig_CMDIDSel with the command id too.
    button.click();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("cmd.board"));
}

TEST(IconButton, KeepsItsIconCentred) {
    IconButton button(QStringLiteral(":/skin/success.png"));
    button.resize(40, 30);
    ASSERT_TRUE(showActive(&button));
    auto* icon = button.findChild<QLabel*>();
    ASSERT_NE(icon, nullptr);
    // The 18 x 18 icon is centred in 40 x 30: x = (40-18)/2 = 11, y = (30-18)/2 = 6.
    EXPECT_EQ(icon->geometry(), QRect(11, 6, 18, 18));
    button.resize(60, 60);
    // Resizing a shown widget posts a resize event; delivering it now lets the button re-centre
    // the icon before the check: (60-18)/2 = 21 on both axes.
    QCoreApplication::sendPostedEvents(&button, QEvent::Resize);
    EXPECT_EQ(icon->geometry(), QRect(21, 21, 18, 18));
}

// The two label buttons share their click rules.
template <typename Button>
class LabelButton : public ::testing::Test {};
using LabelButtons = ::testing::Types<TextBesideIconButton, TextUnderIconButton>;
TYPED_TEST_SUITE(LabelButton, LabelButtons);

TYPED_TEST(LabelButton, ClickOnALeftReleaseInsideOnlyAndNeverWhileDisabled) {
    QWidget window;
    auto* button =
        new TypeParam(QStringLiteral(":/skin/success.png"), QStringLiteral("Start"), &window);
    button->setGeometry(10, 10, 160, 60);
    window.resize(200, 100);
    ASSERT_TRUE(showActive(&window));
    QSignalSpy clicked(button, &TypeParam::clicked);
    // The point is local to the button, which is 160 x 60 at (10,10) in the window.
    const QPoint inside(80, 30);

    QTest::mousePress(button, Qt::LeftButton, {}, inside);
    // The release lands at x 170, past the button's 160-pixel width.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(170, 30));  // outside
    // A right click inside the button is the next case that must not count.
    QTest::mouseClick(button, Qt::RightButton, {}, inside);
    button->setEnabled(false);
    // A left click on the disabled button must not count either.
    QTest::mouseClick(button, Qt::LeftButton, {}, inside);
    button->setEnabled(true);
    // The one click that counts comes last, so none of the above passes
    // unnoticed.
    QTest::mouseClick(button, Qt::LeftButton, {}, inside);
    EXPECT_EQ(clicked.count(), 1);
}

class SpriteButton : public ::testing::Test {
protected:
    void SetUp() override {
        // FreshDir gives each suite its own directory name, so the sprite is written anew for
        // every test.
        sprite_ = writeSprite(qyntest::FreshDir("further_widgets_sprite"));
        ASSERT_FALSE(sprite_.isEmpty());
    }
    // The colour at the middle of the button's 32 x 32 icon label.
    static QColor iconColour(QWidget* button) {
        grabImage(button);  // the first paint places the children
        const QImage image = grabImage(button);
        // The icon label is found by its 32 x 32 size. Its geometry is in the button's
        // coordinates, which index the grabbed image directly. If no label matches, the invalid
        // colour returned equals no frame and the test fails.
        for (auto* child : button->findChildren<QLabel*>()) {
            if (child->size() == QSize(32, 32)) return image.pixelColor(child->geometry().center());
        }
        return {};
    }
    QString sprite_;
};

TEST_F(SpriteButton, EachStateShowsItsFrameAndDisabledTheFourth) {
    QWidget window;
    auto* button = new TextBesideIconButton(sprite_, QStringLiteral("Start"), &window);
    button->setGeometry(10, 10, 200, 50);
    window.resize(220, 70);
    ASSERT_TRUE(showActive(&window));
    // Untouched, the button shows the first frame.
    EXPECT_EQ(iconColour(button), kFrames[0]);
    // Local (5,5) maps to window (15,15) because the button sits at (10,10).
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(iconColour(button), kFrames[1]);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(100, 25));
    EXPECT_EQ(iconColour(button), kFrames[2]);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(100, 25));
    // The release comes back to the hover frame, not the normal one, because no Leave event was
    // sent.
    EXPECT_EQ(iconColour(button), kFrames[1]);
    button->setEnabled(false);
    EXPECT_EQ(iconColour(button), kFrames[3]);
}

TEST(TextUnderIconButton, LosingTheFocusBringsTheNormalBackgroundBack) {
    QWidget window;
    auto* button = new TextUnderIconButton(QStringLiteral(":/skin/success.png"),
                                           QStringLiteral("Start"), &window);
    button->setGeometry(0, 0, 120, 80);
    window.resize(120, 80);
    ASSERT_TRUE(showActive(&window));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    // (6,40) is near the left edge at mid-height, where the background shows; after Enter it has
    // one colour, after FocusOut another.
    EXPECT_EQ(grabImage(button).pixelColor(6, 40), QColor(106, 114, 119));
    QFocusEvent focusOut(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(button, &focusOut);
    EXPECT_EQ(grabImage(button).pixelColor(6, 40), QColor(43, 44, 49));
}

// ---- calendar ------------------------------------------------------------------

class Calendar : public ::testing::Test {
protected:
    // The language is loaded once, before any fixture builds its calendar; the lookup of the
    // "First" and "Last" buttons by text in SetUp depends on it.
    static void SetUpTestSuite() { qyntest::loadProgramLanguage(0x0409); }
    void SetUp() override {
        calendar_.resize(320, 320);
        ASSERT_TRUE(showActive(&calendar_));
        inner_ = calendar_.findChild<QCalendarWidget*>();
        left_ = calendar_.findChild<QPushButton*>(QStringLiteral("leftButton"));
        right_ = calendar_.findChild<QPushButton*>(QStringLiteral("righButton"));
        month_ = calendar_.findChild<QLabel*>(QStringLiteral("monthShown"));
        year_ = calendar_.findChild<QLabel*>(QStringLiteral("yearShown"));
        for (auto* b : calendar_.findChildren<QYNPushButton*>()) {
            if (b->text() == QLatin1String("First")) first_ = b;
            if (b->text() == QLatin1String("Last")) last_ = b;
        }
        ASSERT_TRUE(inner_ && left_ && right_ && month_ && year_ && first_ && last_);
    }
    void click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    QYNCalendarWidget calendar_;
    QCalendarWidget* inner_ = nullptr;
    QPushButton* left_ = nullptr;
    QPushButton* right_ = nullptr;
    QLabel* month_ = nullptr;
    QLabel* year_ = nullptr;
    QPushButton* first_ = nullptr;
    QPushButton* last_ = nullptr;
};

TEST_F(Calendar, ArrowsStopAtJanuary1970AndDecember2100) {
    click(first_);
    EXPECT_EQ(calendar_.selectedDate(), QDate(1970, 1, 1));
    inner_->setCurrentPage(1970, 1);
    EXPECT_FALSE(left_->isEnabled());
    EXPECT_TRUE(right_->isEnabled());
    // A click on the disabled left arrow is ignored, so the page stays on January.
    click(left_);  // disabled: the page stays
    EXPECT_EQ(inner_->monthShown(), 1);
    click(right_);
    EXPECT_EQ(inner_->monthShown(), 2);
    EXPECT_TRUE(left_->isEnabled());
    // The month label follows the system locale's short month name, not the loaded program
    // language.
    EXPECT_EQ(month_->text(), QLocale::system().monthName(2, QLocale::ShortFormat));
    EXPECT_EQ(year_->text(), QStringLiteral("1970"));

    click(last_);
    EXPECT_EQ(calendar_.selectedDate(), QDate(2100, 12, 31));
    inner_->setCurrentPage(2100, 12);
    EXPECT_FALSE(right_->isEnabled());
    EXPECT_TRUE(left_->isEnabled());
    // From December 2100, one step left reaches November and enables the right arrow again.
    click(left_);
    EXPECT_EQ(inner_->monthShown(), 11);
    EXPECT_EQ(year_->text(), QStringLiteral("2100"));
    EXPECT_TRUE(right_->isEnabled());
}

TEST_F(Calendar, LaysOutItsBarAndButtons) {
    const QWidget* bar = calendar_.findChild<QLabel*>(QStringLiteral("navigationBar"));
    ASSERT_NE(bar, nullptr);
    // In the 320 x 320 calendar the bar starts at x 14 and is 291 wide, ending at 305. The inner
    // calendar starts at y 50 = 13 + 37, right under the bar. First sits at y 275 = 50 + 215 + 10,
    // and Last at x 205 = 305 - 100.
    EXPECT_EQ(bar->geometry(), QRect(14, 13, 291, 37));
    EXPECT_EQ(inner_->geometry(), QRect(14, 50, 291, 215));
    EXPECT_EQ(first_->geometry(), QRect(14, 275, 100, 35));
    EXPECT_EQ(last_->geometry(), QRect(205, 275, 100, 35));
    EXPECT_EQ(right_->geometry(), QRect(255, 6, 26, 26));
    EXPECT_EQ(month_->geometry(), QRect(85, 5, 60, 30));
}

// ---- small edits ------------------------------------------------------------------

TEST(QYNSpinBox, ChangesByArrowsOnlyAndEditComboBoxEdits) {
    QYNSpinBox spin;
    spin.setRange(0, 10);
    spin.setValue(3);
    ASSERT_TRUE(showActive(&spin));
    // Typing "9" leaves the value at 3; only the Up arrow changes it, stepping by one.
    QTest::keyClicks(&spin, QStringLiteral("9"));
    EXPECT_EQ(spin.value(), 3);
    QTest::keyClick(&spin, Qt::Key_Up);
    EXPECT_EQ(spin.value(), 4);

    QYNEditComboBox combo;
    EXPECT_TRUE(combo.isEditable());
    // The combo is editable, and its line edit's base colour is transparent.
    EXPECT_EQ(combo.lineEdit()->palette().color(QPalette::Base), QColor(Qt::transparent));
}

// ---- screens --------------------------------------------------------------------------

TEST(FurtherWidgetsScreens, WritesTheButtonsAndTheCalendar) {
    // Another language is loaded for the screens before any widget is built.
    qyntest::loadProgramLanguage(0x040e);
    const QString sprite = writeSprite(qyntest::FreshDir("further_widgets_screen"));
    QWidget window;
    // The sheet selects the window by its object name "further", so only the window gets the dark
    // background and its children keep their own.
    window.setStyleSheet(QStringLiteral("QWidget#further { background: rgb(32,35,38); }"));
    window.setObjectName(QStringLiteral("further"));
    auto* layout = new QVBoxLayout(&window);
    auto* row = new QHBoxLayout;
    auto* beside = new TextBesideIconButton(sprite, QStringLiteral("Indítás"));
    beside->setFixedSize(160, 48);
    auto* besideOff = new TextBesideIconButton(sprite, QStringLiteral("Letiltva"));
    besideOff->setFixedSize(160, 48);
    besideOff->setEnabled(false);
    auto* under =
        new TextUnderIconButton(QStringLiteral(":/skin/success.png"), QStringLiteral("Frissítés"));
    under->setFixedSize(100, 64);
    row->addWidget(beside);
    row->addWidget(besideOff);
    row->addWidget(under);
    row->addWidget(new IconButton(QStringLiteral(":/skin/update.png")));
    layout->addLayout(row);
    auto* elided =
        new QYNElidedLabel(QStringLiteral("Egy nagyon hosszú szöveg, amely nem fér el a címkében"));
    elided->setFixedWidth(200);
    layout->addWidget(elided);
    auto* link = new QYNLinkButton(QStringLiteral("Hivatkozás"), QStringLiteral("cmd"));
    layout->addWidget(link);
    auto* progress = new QYNProgressBar;
    progress->setValue(40);
    layout->addWidget(progress);
    auto* image = new AdaptImage(QStringLiteral(":/skin/Velmora_RL58.png"));
    image->setFixedSize(120, 60);
    layout->addWidget(image);
    auto* calendar = new QYNCalendarWidget;
    calendar->setFixedSize(340, 330);
    layout->addWidget(calendar);
    window.resize(560, 620);
    ASSERT_TRUE(showActive(&window));
    // The first grab lays out and paints the children; only the second grab is saved.
    grabImage(&window);
    const QImage shot = grabImage(&window);
    // mkpath creates every missing folder and also succeeds when the folder already exists.
    ASSERT_TRUE(QDir().mkpath(kScreens));
    EXPECT_TRUE(shot.save(kScreens + QStringLiteral("further_widgets.png")));
    // The text label of each label button shows its whole text.
    for (auto* button : {static_cast<QLabel*>(beside), static_cast<QLabel*>(under)}) {
        for (auto* child : button->findChildren<QLabel*>()) {
            if (child->text().isEmpty()) continue;
            EXPECT_TRUE(button->rect().contains(child->geometry())) << child->text().toStdString();
            EXPECT_GE(child->width(), child->fontMetrics().horizontalAdvance(child->text()));
        }
    }
}

}  // namespace
