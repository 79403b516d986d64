// The widget set: selectors, focus-less painting, the slider's click, the
// combo box's popup and the tool button's menu.
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "WidgetTestUtil.h"
#include "widgets/BorderImage.h"
#include "widgets/ButtonMenu.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNComboBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/QYNListView.h"
#include "widgets/QYNListViewDelegate.h"
#include "widgets/QYNMenu.h"
#include "widgets/QYNPushButton.h"
#include "widgets/QYNRadioButton.h"
#include "widgets/QYNSlider.h"
#include "widgets/ToolButton.h"

using widgettest::grabImage;
using widgettest::PopupCatcher;
using widgettest::showActive;

namespace {

using Make = std::function<QWidget*(QWidget* parent)>;

// Each entry pairs a class name with a factory for that class and a factory for the class it is
// set against, so one loop can check both under the same style sheet.
struct Member {
    const char* name;
    Make make;
    Make makeBase;  // an instance of its Qt base (or of its set base)
};

// Each name must match the class's own meta-object class name, since the selector test compares
// them. Where one set class derives from another (QYNPushButton over QYNButton, ButtonMenu over
// QYNMenu), the base here is that set class. A rule written for the derived name must then not
// reach it.
const Member kMembers[] = {
    {"QYNLabel", [](QWidget* p) { return new QYNLabel("a", p); },
     [](QWidget* p) { return new QLabel("a", p); }},
    {"QYNLineEdit", [](QWidget* p) { return new QYNLineEdit("a", p); },
     [](QWidget* p) { return new QLineEdit("a", p); }},
    {"QYNButton", [](QWidget* p) { return new QYNButton("a", p); },
     [](QWidget* p) { return new QPushButton("a", p); }},
    {"QYNPushButton", [](QWidget* p) { return new QYNPushButton("a", p); },
     [](QWidget* p) { return new QYNButton("a", p); }},
    {"QYNCheckBox", [](QWidget* p) { return new QYNCheckBox("a", p); },
     [](QWidget* p) { return new QCheckBox("a", p); }},
    {"QYNRadioButton", [](QWidget* p) { return new QYNRadioButton("a", p); },
     [](QWidget* p) { return new QRadioButton("a", p); }},
    {"QYNComboBox", [](QWidget* p) { return new QYNComboBox(p); },
     [](QWidget* p) { return new QComboBox(p); }},
    {"QYNListView", [](QWidget* p) { return new QYNListView(p); },
     [](QWidget* p) { return new QListView(p); }},
    {"QYNSlider", [](QWidget* p) { return new QYNSlider(Qt::Horizontal, p); },
     [](QWidget* p) { return new QSlider(Qt::Horizontal, p); }},
    {"QYNMenu", [](QWidget* p) { return new QYNMenu(p); }, [](QWidget* p) { return new QMenu(p); }},
    {"ButtonMenu", [](QWidget* p) { return new ButtonMenu(p); },
     [](QWidget* p) { return new QYNMenu(p); }},
    {"ToolButton", [](QWidget* p) { return new ToolButton("a", true, p); },
     [](QWidget* p) { return new QPushButton("a", p); }},
    {"BorderImage", [](QWidget* p) { return new BorderImage(":/skin/info.png", p); },
     [](QWidget* p) { return new QFrame(p); }},
};

// Polishing first makes the window's style sheet reach the palette. Reading the palette before
// that could return the unstyled colour whatever the sheet says.
QColor foreground(QWidget* w) {
    w->ensurePolished();
    return w->palette().color(w->foregroundRole());
}

// Each member gets its own window whose sheet colours only its selector. The member must take the
// colour and its base must not. This shows that the selector names this class and that the base
// does not answer to it.
TEST(Selectors, EachClassIsItsOwnSelectorAndNotItsBases) {
    // Matches the rgb(1,2,3) written into each sheet below, a colour no default palette would
    // give.
    const QColor marked(1, 2, 3);
    // Qt's style-sheet caches go by address: every window stays until the end.
    std::vector<std::unique_ptr<QWidget>> windows;
    for (const Member& m : kMembers) {
        auto& window = *windows.emplace_back(std::make_unique<QWidget>());
        // For the first entry the sheet reads QYNLabel{color:rgb(1,2,3)}.
        window.setStyleSheet(QStringLiteral("%1{color:rgb(1,2,3)}").arg(QLatin1String(m.name)));
        QWidget* w = m.make(&window);
        QWidget* base = m.makeBase(&window);
        // A class whose meta-object reported its base's name would fail here before the colour
        // checks.
        EXPECT_STREQ(w->metaObject()->className(), m.name);
        EXPECT_EQ(foreground(w), marked) << m.name;
        EXPECT_NE(foreground(base), marked)
            << m.name << " reaches " << base->metaObject()->className();
    }
    // The delegate is not a widget and takes no colour, so only its class name is checked.
    QYNListViewDelegate delegate;
    EXPECT_STREQ(delegate.metaObject()->className(), "QYNListViewDelegate");
}

TEST(Selectors, LineEditOpensNoContextMenu) {
    QWidget window;
    auto* ours = new QYNLineEdit("text", &window);
    auto* plain = new QLineEdit("text", &window);
    plain->move(0, 40);
    ASSERT_TRUE(showActive(&window));
    // Counts the menus a right click opens: run by exec() (the catcher
    // closes those) or popped up to stay open.
    const auto rightClickMenu = [](QWidget* edit) {
        // The catcher lives only for this call, so menus seen in one call are not counted in the
        // next.
        PopupCatcher catcher;
        const QPoint at = edit->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, edit->mapToGlobal(at));
        QApplication::sendEvent(edit, &event);
        std::size_t menus = catcher.seen().size();
        // A menu popped up without exec() is still open after the event returns. It is counted,
        // then closed so the next call starts with no popup.
        if (QWidget* open = QApplication::activePopupWidget()) {
            ++menus;
            open->close();
        }
        return menus;
    };
    // The plain edit's menu shows that a menu would be seen.
    EXPECT_EQ(rightClickMenu(plain), 1u);
    // The same event that opened the plain edit's menu opens none here.
    EXPECT_EQ(rightClickMenu(ours), 0u);
    EXPECT_EQ(ours->contextMenuPolicy(), Qt::NoContextMenu);
}

// --- focus -----------------------------------------------------------------

struct FocusCase {
    const char* name;
    Make make;
    bool focusShows;
};

// The current row is row 1 ("second"), so the grabs below include how a current item paints with
// and without focus.
QWidget* listWithCurrentItem(QWidget* parent) {
    auto* view = new QYNListView(parent);
    view->setModel(new QStringListModel({"first", "second", "third"}, view));
    view->setCurrentIndex(view->model()->index(1, 0));
    return view;
}

// Only QPushButton expects a change. It is the control that shows a grab does catch a focus frame
// when one is drawn.
const FocusCase kFocusCases[] = {
    {"QYNButton", [](QWidget* p) { return new QYNButton("Button", p); }, false},
    {"QYNCheckBox", [](QWidget* p) { return new QYNCheckBox("Check", p); }, false},
    {"QYNRadioButton", [](QWidget* p) { return new QYNRadioButton("Radio", p); }, false},
    {"QYNComboBox",
     [](QWidget* p) {
         auto* c = new QYNComboBox(p);
         c->addItems({"one", "two"});
         return c;
     },
     false},
    {"ToolButton", [](QWidget* p) { return new ToolButton("Tool", true, p); }, false},
    {"QYNListView", listWithCurrentItem, false},
    {"QPushButton", [](QWidget* p) { return new QPushButton("Button", p); }, true},
};

// Each widget is grabbed with focus, then again after focus moves to another edit, and the two
// images are compared.
TEST(Focus, PaintsAsUnfocused) {
    std::vector<std::unique_ptr<QWidget>> windows;  // see EachClassIsItsOwnSelector...
    for (const FocusCase& c : kFocusCases) {
        auto& window = *windows.emplace_back(std::make_unique<QWidget>());
        window.resize(300, 200);
        // Gives focus a place to go inside the same window, so the widget loses focus without the
        // window losing activation.
        auto* other = new QYNLineEdit(&window);
        other->setGeometry(0, 160, 100, 30);
        QWidget* w = c.make(&window);
        w->setGeometry(10, 10, 160, 120);
        // A strong policy lets setFocus take on every case, including widgets whose default policy
        // refuses focus.
        w->setFocusPolicy(Qt::StrongFocus);
        ASSERT_TRUE(showActive(&window)) << c.name;
        w->setFocus(Qt::TabFocusReason);
        // Focus arrives through events, so the test waits for it before grabbing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); })) << c.name;
        const QImage focused = grabImage(w);
        other->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); })) << c.name;
        const QImage unfocused = grabImage(w);
        if (c.focusShows) {
            EXPECT_NE(focused, unfocused) << c.name;
        } else {
            EXPECT_EQ(focused, unfocused) << c.name;
        }
    }
}

// --- slider ----------------------------------------------------------------

struct SliderRun {
    // Empty when the click changed nothing, e.g. a click at the value the slider already holds.
    std::optional<int> firstValue;  // the first value the click set, if any
    int endValue;
};

// Sets the start value before connecting, so that setting it is not recorded. The click goes at
// mid-height at x. The connection is removed before `first` goes out of scope, since the lambda
// holds it by reference.
SliderRun clickSlider(QSlider& slider, int start, int x, Qt::MouseButton button) {
    slider.setValue(start);
    std::optional<int> first;
    const auto c = QObject::connect(&slider, &QSlider::valueChanged, [&](int v) {
        if (!first) first = v;
    });
    QTest::mouseClick(&slider, button, {}, QPoint(x, slider.height() / 2));
    QObject::disconnect(c);
    return {first, slider.value()};
}

TEST(Slider, LeftClickJumpsToTheValueThenQSliderGoesOn) {
    QWidget window;
    auto* ours = new QYNSlider(Qt::Horizontal, &window);
    auto* plain = new QSlider(Qt::Horizontal, &window);
    // Both sliders share range and page step, so the plain one's results serve as the expected
    // values.
    for (QSlider* s : {static_cast<QSlider*>(ours), plain}) {
        s->setRange(0, 100);
        s->setPageStep(10);
    }
    ours->setGeometry(0, 0, 200, 24);
    plain->setGeometry(0, 40, 200, 24);
    ASSERT_TRUE(showActive(&window));

    struct Case {
        int start;
        int x;
        Qt::MouseButton button;
        std::optional<int> jumpsTo;  // the value the press sets itself
    };
    // Over 200 px for 0 to 100, x = 100 gives 50 and x = 199 gives 99. A jump happens only when
    // the target is more than pageStep (10) from the start. So start 39 jumps to 50, while starts
    // 40 and 45 are left to QSlider.
    const Case cases[] = {
        {0, 100, Qt::LeftButton, 50},
        {0, 199, Qt::LeftButton, 99},
        {0, 0, Qt::LeftButton, std::nullopt},
        {45, 100, Qt::LeftButton, std::nullopt},  // 5 away: within pageStep
        {40, 100, Qt::LeftButton, std::nullopt},  // 10 away: pageStep exactly
        {39, 100, Qt::LeftButton, 50},            // 11 away
        {0, 100, Qt::RightButton, std::nullopt},
        {0, 100, Qt::MiddleButton, std::nullopt},
    };
    // With a jump, the first value must be the jump target. The end value must then equal what the
    // plain slider reaches when started at that target. Without a jump, both the first and end
    // values must equal the plain slider's.
    for (const Case& c : cases) {
        const SliderRun run = clickSlider(*ours, c.start, c.x, c.button);
        if (c.jumpsTo) {
            EXPECT_EQ(run.firstValue, c.jumpsTo) << c.start << " " << c.x;
            // From there on QSlider's own handling, as if it had started there.
            EXPECT_EQ(run.endValue, clickSlider(*plain, *c.jumpsTo, c.x, c.button).endValue)
                << c.start << " " << c.x;
        } else {
            const SliderRun base = clickSlider(*plain, c.start, c.x, c.button);
            EXPECT_EQ(run.firstValue, base.firstValue) << c.start << " " << c.x;
            EXPECT_EQ(run.endValue, base.endValue) << c.start << " " << c.x;
        }
    }
    // At start 0 and x 100 the click ends at the clicked value, 50, rather than a page step on.
    EXPECT_EQ(clickSlider(*ours, 0, 100, Qt::LeftButton).endValue, 50);

    ours->setEnabled(false);
    // Disabled, the click changes nothing and the value stays at its start.
    EXPECT_EQ(clickSlider(*ours, 0, 100, Qt::LeftButton).endValue, 0);
}

// Neither slider is shown and both are 0 px wide. The press must give the same values as QSlider
// alone, with no jump.
TEST(Slider, PressOnASliderWithoutWidthIsQSlidersAlone) {
    QYNSlider ours(Qt::Horizontal);
    QSlider plain(Qt::Horizontal);
    for (QSlider* s : {static_cast<QSlider*>(&ours), &plain}) {
        s->setRange(0, 100);
        s->setGeometry(0, 0, 0, 24);
    }
    const SliderRun a = clickSlider(ours, 30, 0, Qt::LeftButton);
    const SliderRun b = clickSlider(plain, 30, 0, Qt::LeftButton);
    EXPECT_EQ(a.firstValue, b.firstValue);
    EXPECT_EQ(a.endValue, b.endValue);
}

// --- combo box -------------------------------------------------------------

TEST(Combo, PopupWidthAndListView) {
    QWidget window;
    auto* combo = new QYNComboBox(&window);
    // The combo is narrower than its hint, so any popup width that tracks the hint cannot come
    // from the combo's own width.
    combo->setGeometry(10, 10, 60, 30);  // narrower than its minimum size hint
    combo->addItems({"first", "second", "third"});
    combo->setCurrentIndex(2);
    ASSERT_TRUE(showActive(&window));

    QAbstractItemView* before = combo->view();
    // The view is a plain one until the first popup, which is checked below to have swapped in a
    // QYNListView.
    EXPECT_EQ(qobject_cast<QYNListView*>(before), nullptr);

    // Returns the hint, the view's minimum width while shown, and the popup window's width, in
    // that order.
    const auto popupWidths = [&] {
        const int hint = combo->minimumSizeHint().width();
        combo->showPopup();
        // The popup may show through events, so the test waits for the view before measuring.
        EXPECT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }));
        const int viewMin = combo->view()->minimumWidth();
        const int popup = combo->view()->window()->width();
        combo->hidePopup();
        return std::tuple{hint, viewMin, popup};
    };

    // No more items than fit: no scroll bar, the list 24 px narrower.
    combo->setMaxVisibleItems(3);
    auto [hint, viewMin, popup] = popupWidths();
    EXPECT_EQ(viewMin, hint - 24);
    EXPECT_GE(popup, hint - 24);
    EXPECT_LT(popup, hint);
    // The swapped-in list keeps the combo's model and its current row, index 2, "third".
    auto* list = qobject_cast<QYNListView*>(combo->view());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("third"));
    EXPECT_EQ(list->model(), combo->model());
    EXPECT_EQ(combo->contextMenuPolicy(), Qt::NoContextMenu);

    // More items than fit: the list scrolls and is as wide as the hint.
    combo->setMaxVisibleItems(2);
    std::tie(hint, viewMin, popup) = popupWidths();
    EXPECT_EQ(viewMin, hint);
    EXPECT_GE(popup, hint);
    EXPECT_EQ(combo->view(), list) << "the second popup keeps the list view";
}

// --- tool button -----------------------------------------------------------

struct ToolButtonFixture : ::testing::Test {
    // Gives a 150 by 36 button with a two-item menu. The true argument is what gives it a menu;
    // the test further down passes false and gets none.
    void SetUp() override {
        window.resize(300, 200);
        button = new ToolButton("Refresh", true, &window);
        button->setGeometry(20, 30, 150, 36);
        button->menu()->addAction("Five seconds");
        button->menu()->addAction("Ten seconds");
        ASSERT_TRUE(showActive(&window));
    }
    QWidget window;
    ToolButton* button = nullptr;
};

TEST_F(ToolButtonFixture, ArrowAreaOpensTheMenuBelowWithoutClick) {
    QSignalSpy clicked(button, &QPushButton::clicked);
    // 127 and 149 are the left and right ends of the 23 px arrow area at the button's right edge.
    for (const int x : {150 - 23, 150 - 1}) {
        PopupCatcher catcher;
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(x, 18));
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(x, 18));
        ASSERT_EQ(catcher.seen().size(), 1u) << x;
        EXPECT_EQ(catcher.seen()[0].popup, button->menu());
        // The menu opens at the button's bottom edge, 24 px in from its right end.
        EXPECT_EQ(catcher.seen()[0].geometry.topLeft(),
                  button->mapToGlobal(QPoint(0, 0)) + QPoint(150 - 24, 36));
        // The button is not left drawn as down after the menu opens.
        EXPECT_FALSE(button->isDown());
    }
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(ToolButtonFixture, ClickElsewhereClicksAndOpensNoMenu) {
    QSignalSpy clicked(button, &QPushButton::clicked);
    PopupCatcher catcher;
    // QPushButton would open its menu on this press: it connects pressed()
    // to its private popup slot by name, which ToolButton unhooks.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(150 - 24, 18));
    // x = 126 is one pixel left of the arrow area, so the first click counts as a click too.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 18));
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_TRUE(catcher.seen().empty());
}

TEST_F(ToolButtonFixture, PlainPushButtonWithMenuOpensItOnAnyPress) {
    // The control case for the test above: the popup catcher sees Qt's menu.
    QPushButton plain("Plain", &window);
    QMenu menu;
    menu.addAction("one");
    plain.setMenu(&menu);
    plain.setGeometry(20, 100, 150, 36);
    plain.show();
    PopupCatcher catcher;
    QTest::mouseClick(&plain, Qt::LeftButton, {}, QPoint(5, 18));
    // If the catcher saw nothing here, the empty result in the test above would prove nothing.
    EXPECT_EQ(catcher.seen().size(), 1u);
}

TEST_F(ToolButtonFixture, HoverAndPressShowTheSeparatorAndTheirCut) {
    const QImage strip =
        QImage(":/skin/combox_arrow_down.png").convertToFormat(QImage::Format_ARGB32);
    // A 23 by 23 box at x = 127 and y = (36 - 23) / 2 = 6, where the arrow cut is drawn.
    const QRect target(150 - 23, (36 - 23) / 2, 23, 23);
    const auto paintsCut = [&](const QImage& shot, int cutX) {
        return widgettest::showsFrame(shot, target.topLeft(), strip.copy(cutX, 0, 23, 23));
    };
    // The separator is the two columns at x = 124 and 125, the full 36 px high, all in rgb(61, 64,
    // 69).
    const auto separatorShown = [&](const QImage& shot) {
        for (int y = 0; y < 36; ++y) {
            for (const int x : {150 - 26, 150 - 25}) {
                if (shot.pixelColor(x, y) != QColor(61, 64, 69)) return false;
            }
        }
        return true;
    };

    const QImage normal = grabImage(button);
    EXPECT_FALSE(separatorShown(normal));
    // Unhovered, the button shows the strip's first cut and no separator.
    EXPECT_TRUE(paintsCut(normal, 0));
    EXPECT_FALSE(paintsCut(normal, 23));

    QTest::mouseMove(button, QPoint(10, 18));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->underMouse(); }));
    const QImage hover = grabImage(button);
    EXPECT_TRUE(separatorShown(hover));
    EXPECT_TRUE(paintsCut(hover, 23));
    EXPECT_FALSE(paintsCut(hover, 0));

    QTest::mouseMove(&window, QPoint(250, 150));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button->underMouse(); }));
    // Leaving restores the exact unhovered picture.
    EXPECT_EQ(grabImage(button), normal);

    // Held down outside the arrow area: the separator and the first cut.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 18));
    // Grabbed while the button is still held, before the release.
    const QImage pressed = grabImage(button);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(10, 18));
    EXPECT_TRUE(separatorShown(pressed));
    EXPECT_TRUE(paintsCut(pressed, 0));
    EXPECT_FALSE(paintsCut(pressed, 23));
}

TEST(ToolButtonWithoutMenu, PaintsAndClicksAsQYNButton) {
    widgettest::WithoutAppSheet sheetOff;  // the sheet styles the two apart
    QWidget window;
    auto* tool = new ToolButton("Same", false, &window);
    auto* plain = new QYNButton("Same", &window);
    tool->setGeometry(0, 0, 120, 32);
    plain->setGeometry(0, 40, 120, 32);
    ASSERT_TRUE(showActive(&window));
    EXPECT_EQ(tool->menu(), nullptr);
    EXPECT_EQ(grabImage(tool), grabImage(plain));
    // Hovers at the right end, where a menu button's arrow area would be.
    QTest::mouseMove(tool, QPoint(120 - 5, 16));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool->underMouse(); }));
    const QImage toolHover = grabImage(tool);
    QTest::mouseMove(plain, QPoint(120 - 5, 16));
    ASSERT_TRUE(QTest::qWaitFor([&] { return plain->underMouse(); }));
    EXPECT_EQ(toolHover, grabImage(plain));

    QSignalSpy clicked(tool, &QPushButton::clicked);
    PopupCatcher catcher;
    // A click at that same right end clicks and opens no menu.
    QTest::mouseClick(tool, Qt::LeftButton, {}, QPoint(120 - 5, 16));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(catcher.seen().empty());
}

}  // namespace
