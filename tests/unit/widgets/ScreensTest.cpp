// Writes screenshots of the widget set (normal, under the mouse, disabled)
// and of both message boxes in Hungarian to build/screens/, and checks that
// their texts fit.
#include <QDir>
#include <QPainter>
#include <QStringListModel>

#include <gtest/gtest.h>

#include <functional>

#include "WidgetTestUtil.h"
#include "foundation/settings/Translator.h"
#include "support/LanguageKeys.h"
#include "support/TestPaths.h"
#include "widgets/BorderImage.h"
#include "widgets/ButtonMenu.h"
#include "widgets/MessageDlg.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNComboBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/QYNListView.h"
#include "widgets/QYNPushButton.h"
#include "widgets/QYNRadioButton.h"
#include "widgets/QYNSlider.h"
#include "widgets/ToolButton.h"

using widgettest::grabImage;

namespace {

// Saves screenshots of the widget set and of two message boxes under build/screens/, and checks
// that their texts fit. The first test lays out one row per widget kind, with three copies side by
// side: normal, hovered and disabled. It grabs the whole window once, then repaints the hover
// column one widget at a time, because only one widget can be under the mouse at a time. The menu
// and combo box tests catch a popup while it is open, and the message box test measures each
// visible line after the dialog is exposed.
const QString kScreens = qyn::test::SourceQPath("/build/screens/");

QString tr(const char* key) {
    return CTranslator::Instance().Translate(key);
}
QString hu(const char* text) {
    return QString::fromUtf8(text);
}

// Creates the folder on every call, so the first save works in a fresh build tree. The && skips
// the save when mkpath fails.
bool save(const QImage& image, const QString& name) {
    return QDir().mkpath(kScreens) && image.save(kScreens + name);
}

class Screens : public ::testing::Test {
protected:
    // Runs once before any test in the suite, so tr() and every widget built afterwards see the
    // loaded program language.
    static void SetUpTestSuite() { qyntest::loadProgramLanguage(0x040e); }
};

// One row of the sheet. make builds a fresh widget for each of the three columns, and height is
// the row's height in pixels.
struct Row {
    const char* caption;
    std::function<QWidget*(QWidget*)> make;
    QPoint hoverAt;  // where the mouse rests for the hover column
    // Rows that do not set a height get 32 px. The ToolButton, BorderImage and list rows set their
    // own.
    int height = 32;
};

TEST_F(Screens, WidgetSetInEachState) {
    const Row rows[] = {
        {"QYNLabel", [](QWidget* p) { return new QYNLabel(hu("Eszköz neve:"), p); }, {10, 10}},
        {"QYNLineEdit",
         [](QWidget* p) { return new QYNLineEdit(hu("Kovács Győző"), p); },
         {10, 10}},
        {"QYNButton", [](QWidget* p) { return new QYNButton(hu("Mentés"), p); }, {20, 10}},
        {"QYNPushButton", [](QWidget* p) { return new QYNPushButton(hu("Szűrés"), p); }, {20, 10}},
        {"QYNCheckBox",
         [](QWidget* p) {
             auto* box = new QYNCheckBox(hu("Jelszó megjelenítése"), p);
             box->setChecked(true);
             return box;
         },
         {6, 16}},
        {"QYNCheckBox",
         [](QWidget* p) { return new QYNCheckBox(hu("Összes eszköz"), p); },
         {6, 16}},
        // Side by side in one window: not exclusive, so that each keeps its state.
        {"QYNRadioButton",
         [](QWidget* p) {
             auto* radio = new QYNRadioButton(hu("Kézi beállítás"), p);
             // Left auto-exclusive, three copies of a radio button sharing one parent would
             // uncheck one another, and only one column would show the dot.
             radio->setAutoExclusive(false);
             radio->setChecked(true);
             return radio;
         },
         {6, 16}},
        {"QYNRadioButton",
         [](QWidget* p) {
             auto* radio = new QYNRadioButton(hu("DHCP"), p);
             radio->setAutoExclusive(false);
             return radio;
         },
         {6, 16}},
        {"QYNComboBox",
         [](QWidget* p) {
             // The hover point {190, 16} on a 210-px-wide cell rests near the combo's right end.
             auto* combo = new QYNComboBox(p);
             combo->addItems({hu("Automatikus"), hu("Kézi")});
             return combo;
         },
         {190, 16}},
        {"QYNSlider",
         [](QWidget* p) {
             auto* slider = new QYNSlider(Qt::Horizontal, p);
             slider->setRange(0, 100);
             slider->setValue(40);
             return slider;
         },
         {90, 12}},
        {"ToolButton",
         [](QWidget* p) { return new ToolButton(hu("Frissítés"), true, p); },
         {30, 16},
         36},
        {"BorderImage",
         [](QWidget* p) { return new BorderImage(":/skin/info.png", p); },
         {10, 10},
         30},
        {"QYNListView",
         [](QWidget* p) {
             auto* list = new QYNListView(p);
             list->setModel(new QStringListModel(
                 {hu("Hálózat"), hu("Kódolás"), hu("Jelszó"), hu("Időzóna")}, list));
             // Current but not selected: only a combo box's list has a
             // selection colour in the sheet.
             list->selectionModel()->setCurrentIndex(list->model()->index(0, 0),
                                                     QItemSelectionModel::NoUpdate);
             return list;
         },
         {40, 45},
         128},
    };

    constexpr int kCaption = 150;
    constexpr int kCell = 230;
    constexpr int kGap = 12;
    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget#screen{background:rgb(255,255,255);}"));
    window.setObjectName(QStringLiteral("screen"));
    int y = 40;
    const QStringList states = {hu("normál"), hu("egér fölötte"), hu("letiltva")};
    for (int s = 0; s < 3; ++s) {
        (new QYNLabel(states[s], &window))->setGeometry(kCaption + s * kCell, 8, kCell - 20, 24);
    }
    std::vector<std::array<QWidget*, 3>> cells;
    for (const Row& row : rows) {
        (new QYNLabel(QLatin1String(row.caption), &window))->setGeometry(8, y, kCaption - 10, 24);
        std::array<QWidget*, 3> three{};
        for (int s = 0; s < 3; ++s) {
            QWidget* w = row.make(&window);
            // A 30-px-high row is given a 30-px width; only the BorderImage row has that height,
            // which matches its 30x30 info.png. Every other row gets 230 - 20 = 210 px, leaving a
            // 20-px gap before the next column at x 150, 380 or 610.
            w->setGeometry(kCaption + s * kCell, y, row.height == 30 ? 30 : kCell - 20, row.height);
            three[std::size_t(s)] = w;
        }
        // Only the third column is disabled. The second copy stays enabled because it is hovered
        // later.
        three[2]->setEnabled(false);
        cells.push_back(three);
        // Thirteen rows give y = 40 + (10×32 + 36 + 30 + 128) + 13×12 = 710.
        y += row.height + kGap;
    }
    // A tiny label below the last row gives the mouse somewhere to rest off every widget after the
    // hover pass.
    auto* away = new QYNLabel(&window);
    away->setGeometry(0, y, 10, 10);
    // The window is 150 + 3×230 = 840 px wide and 710 + 12 = 722 px high for the row set above.
    window.resize(kCaption + 3 * kCell, y + 12);
    ASSERT_TRUE(widgettest::showActive(&window));

    // The whole window is grabbed before any hover, so all three columns start from the normal
    // rendering.
    QImage shot = grabImage(&window);
    {
        // The hover column: each widget grabbed while the mouse rests on it.
        QPainter painter(&shot);
        // Source mode replaces the old pixels, alpha included, instead of blending the hovered
        // grab over the normal one.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            QWidget* w = cells[i][1];
            QTest::mouseMove(w, rows[i].hoverAt);
            // Waiting for underMouse lets the hover repaint happen before the grab. The row
            // caption names the failing row.
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->underMouse(); })) << rows[i].caption;
            // Grabs only this widget's rectangle from the window, so the parent's background comes
            // with it, and pastes it at the same place in the shot.
            painter.drawImage(w->pos(), window.grab(w->geometry()).toImage());
        }
    }
    // Moving the mouse away leaves no widget hovered for the size checks below.
    QTest::mouseMove(away, QPoint(1, 1));
    EXPECT_TRUE(save(shot, QStringLiteral("widgets.png")));

    // Every text fits its widget.
    for (const auto& three : cells) {
        for (QWidget* w : three) {
            // Labels are measured by the pixel width of their text. Buttons are measured by their
            // size hint, which includes the indicator and padding. Line edits, combo boxes,
            // sliders, list views and images match neither cast and are not measured.
            if (auto* label = qobject_cast<QLabel*>(w)) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_LE(button->sizeHint().width(), button->width())
                    << button->text().toStdString();
            }
        }
    }
}

TEST_F(Screens, ToolButtonMenu) {
    QWidget window;
    window.resize(300, 260);
    auto* button = new ToolButton(hu("Frissítés"), true, &window);
    button->setGeometry(20, 20, 150, 36);
    for (const char* key : {"Automatikus frissítés ki", "5 másodpercenként", "10 másodpercenként",
                            "15 másodpercenként"}) {
        button->menu()->addAction(hu(key))->setCheckable(true);
    }
    // The second entry is checked, so the shot shows one checked item among the checkable ones.
    button->menu()->actions().at(1)->setChecked(true);
    ASSERT_TRUE(widgettest::showActive(&window));
    QImage menuShot;
    QTimer grabber;
    // The timer keeps firing while the popup is open. The first time it finds an active popup, it
    // grabs it and closes it, and closing lets the click finish. The isNull guard stops later
    // ticks from grabbing again.
    QObject::connect(&grabber, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget(); popup && menuShot.isNull()) {
            menuShot = grabImage(popup);
            popup->close();
        }
    });
    grabber.start(5);
    // Presses near the right end of the 150-px-wide button. The assertion right after the release
    // depends on the timer having grabbed the popup during the press and release.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(140, 18));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(140, 18));
    ASSERT_FALSE(menuShot.isNull());
    EXPECT_TRUE(save(menuShot, QStringLiteral("toolbutton_menu.png")));
}

TEST_F(Screens, ComboBoxPopup) {
    QWidget window;
    window.resize(300, 260);
    auto* combo = new QYNComboBox(&window);
    combo->setGeometry(20, 20, 200, 32);
    combo->addItems({hu("Automatikus"), hu("Kézi"), hu("Éjszakai mód"), hu("Nappali mód")});
    combo->setCurrentIndex(2);
    ASSERT_TRUE(widgettest::showActive(&window));
    combo->showPopup();
    // The list view sits inside the popup's own top-level window. Grabbing that window takes in
    // the popup's frame as well as its items.
    QWidget* popup = combo->view()->window();
    // showPopup may show the popup later, so the test waits until it is visible before grabbing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));
    EXPECT_TRUE(save(grabImage(popup), QStringLiteral("combobox_popup.png")));
    combo->hidePopup();
}

void expectLinesFit(CMessageDlg& box) {
    // Each labelled line0 up to kMaxLines - 1 must exist, because the pointer is used without a
    // null check. Lines hidden for a short message are skipped.
    for (int i = 0; i < CMessageDlg::kMaxLines; ++i) {
        auto* line = box.findChild<QLabel*>(QStringLiteral("line%1").arg(i));
        if (line->isVisible()) {
            EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width())
                << line->text().toStdString();
        }
    }
    for (const char* name : {"ok", "yes", "no", "title"}) {
        auto* w = box.findChild<QWidget*>(QLatin1String(name));
        if (!w->isVisible()) continue;
        // The text is read through the generic property, so one loop serves the buttons and the
        // title. A widget without a text property gives an empty string, which measures zero and
        // passes.
        const QString text = w->property("text").toString();
        EXPECT_LE(w->fontMetrics().horizontalAdvance(text), w->width()) << name;
    }
}

TEST_F(Screens, MessageBoxes) {
    struct Box {
        const char* file;
        QString title;
        QString icon;
        QString text;
    };
    // The question box uses a long literal text that has to wrap over several lines. The error box
    // takes its title and text from translation keys.
    const Box boxes[] = {
        {"message_question.png", tr("IDCS_WARNING"), ":/skin/Warning.png",
         hu("A kijelölt eszközök gyári beállításai visszaállnak, és az eszközök "
            "újraindulnak. Biztosan folytatja?")},
        {"message_error.png", tr("IDCS_ERROR"), ":/skin/Error.png", tr("IDCS_UPDATING")},
    };
    for (const Box& b : boxes) {
        CMessageDlg box;
        box.setMessage(b.title, b.icon, b.text);
        box.show();
        // Widths and isVisible only hold once the dialog has been shown and exposed, so the
        // measuring waits for that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        expectLinesFit(box);
        EXPECT_TRUE(save(grabImage(&box), QLatin1String(b.file)));
    }
}

}  // namespace
