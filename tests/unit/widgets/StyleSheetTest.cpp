// The application style and the style sheet with its skin sprites.
#include <QDir>
#include <QHeaderView>
#include <QListWidget>
#include <QMetaEnum>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "WidgetTestUtil.h"
#include "support/HeaderSortArrow.h"
#include "support/HeaderTitle.h"
#include "support/SelectedRowInk.h"
#include "support/TestPaths.h"
#include "widgets/BorderImage.h"
#include "widgets/ButtonMenu.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNComboBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/QYNListView.h"
#include "widgets/QYNMenu.h"
#include "widgets/QYNPushButton.h"
#include "widgets/QYNRadioButton.h"
#include "widgets/QYNSlider.h"
#include "widgets/QYNStyle.h"
#include "widgets/ToolButton.h"

using widgettest::grabImage;
using widgettest::showActive;
using widgettest::shownFrame;

namespace {

// Tests the application style and the style sheet. QYNStyle is compared metric by metric and hint
// by hint with Qt's Windows style, and only the listed exceptions may differ. The sheet tests
// build real widgets, show them and check them: no warnings while polishing, row, header and menu
// heights, the sprite frame shown in each state, radio rings, blank scroll bar ends, stripes below
// the last row, header sort arrows and titles, and the selection colour in item views. Sprite
// frames are identified by shownFrame using the sprites' 13-px frame width.
const QString kUnchecked = QStringLiteral(":/skin/ckb_unchecked.png");
const QString kChecked = QStringLiteral(":/skin/ckb_checked.png");

// --- style -----------------------------------------------------------------

// The Windows style asks its proxy for the small icon size to compute these,
// so they follow it, as they did when the style derived from the Windows one.
const std::map<QStyle::PixelMetric, int> kFromSmallIcon = {
    {QStyle::PM_ListViewIconSize, 32},
    {QStyle::PM_TabBarIconSize, 32},
    {QStyle::PM_LineEditIconSize, 32},
    {QStyle::PM_LineEditIconMargin, 8},
};

TEST(Style, WindowsStyleButSmallIconsAndStripesBelowTheRows) {
    QYNStyle ours;
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_TRUE(windows);
    EXPECT_STREQ(ours.metaObject()->className(), "QYNStyle");
    // QYNStyle is a proxy, and its base style must be the Windows style.
    EXPECT_EQ(ours.baseStyle()->name(), windows->name());

    QPushButton widget;
    QStyleOption option;
    // Each metric and hint is asked twice, once bare and once with an option and widget, because
    // styles may answer differently when given them.
    option.initFrom(&widget);
    const QMetaEnum metrics = QMetaEnum::fromType<QStyle::PixelMetric>();
    int compared = 0;
    for (int i = 0; i < metrics.keyCount(); ++i) {
        const auto m = QStyle::PixelMetric(metrics.value(i));
        // PM_CustomBase marks where user metrics start and is not a metric itself.
        if (m == QStyle::PM_CustomBase) continue;
        if (m == QStyle::PM_SmallIconSize) {
            EXPECT_EQ(ours.pixelMetric(m), 32);
            EXPECT_EQ(ours.pixelMetric(m, &option, &widget), 32);
            // This check makes sure the 32 really comes from QYNStyle and is not the Windows
            // default.
            EXPECT_NE(windows->pixelMetric(m), 32);
            continue;
        }
        if (const auto it = kFromSmallIcon.find(m); it != kFromSmallIcon.end()) {
            EXPECT_EQ(ours.pixelMetric(m), it->second) << metrics.key(i);
            // For example, ours gives 8 for PM_LineEditIconMargin and Windows gives 4.
            EXPECT_EQ(windows->pixelMetric(m), it->second / 2) << metrics.key(i);
            continue;
        }
        EXPECT_EQ(ours.pixelMetric(m), windows->pixelMetric(m)) << metrics.key(i);
        EXPECT_EQ(ours.pixelMetric(m, &option, &widget), windows->pixelMetric(m, &option, &widget))
            << metrics.key(i);
        ++compared;
    }
    // Requiring more than 50 compared metrics proves the loop really walked the enumeration rather
    // than an empty one.
    EXPECT_GT(compared, 50);

    const QMetaEnum hints = QMetaEnum::fromType<QStyle::StyleHint>();
    compared = 0;
    for (int i = 0; i < hints.keyCount(); ++i) {
        const auto h = QStyle::StyleHint(hints.value(i));
        if (h == QStyle::SH_CustomBase) continue;
        // This is the one hint that differs. It makes the stripes continue below the last row, as
        // tested in AlternatingStripesGoOnBelowTheLastRow.
        if (h == QStyle::SH_ItemView_PaintAlternatingRowColorsForEmptyArea) {
            EXPECT_EQ(ours.styleHint(h), 1);
            EXPECT_EQ(ours.styleHint(h, &option, &widget), 1);
            EXPECT_EQ(windows->styleHint(h), 0);
            continue;
        }
        EXPECT_EQ(ours.styleHint(h), windows->styleHint(h)) << hints.key(i);
        EXPECT_EQ(ours.styleHint(h, &option, &widget), windows->styleHint(h, &option, &widget))
            << hints.key(i);
        ++compared;
    }
    EXPECT_GT(compared, 50);
}

// --- sheet -----------------------------------------------------------------

TEST(Sheet, EveryClassPolishesWithoutWarning) {
    widgettest::MessageCatcher catcher;
    // Parse the sheet again while listening.
    qApp->setStyleSheet(QString());
    qApp->setStyleSheet(qyntest::programStyleSheet());
    ASSERT_FALSE(qApp->styleSheet().isEmpty());

    QWidget window;
    window.resize(600, 400);
    auto* combo = new QYNComboBox(&window);
    combo->addItems({"one", "two"});
    auto* tree = new QTreeWidget(&window);
    tree->setHeaderLabels({"Name", "Address"});
    auto* item = new QTreeWidgetItem(tree, {"device", "127.0.0.1"});
    item->setCheckState(0, Qt::Checked);
    auto* tabs = new QTabWidget(&window);
    tabs->addTab(new QWidget, "Network");
    tabs->addTab(new QWidget, "Password");
    auto* tool = new ToolButton("Refresh", true, &window);
    tool->menu()->addAction("Five");
    tool->menu()->addSeparator();
    auto* menu = new ButtonMenu(&window);
    menu->addAction("Filter");
    // The list covers every widget class the sheet styles, plus Qt's own tree, tabs and scroll
    // bars, so every rule is applied at least once.
    const std::vector<QWidget*> widgets = {new QYNLabel("Label", &window),
                                           new QYNLineEdit("Edit", &window),
                                           new QYNButton("Button", &window),
                                           new QYNPushButton("Push", &window),
                                           new QYNCheckBox("Check", &window),
                                           new QYNRadioButton("Radio", &window),
                                           combo,
                                           new QYNListView(&window),
                                           new QYNSlider(Qt::Horizontal, &window),
                                           new QYNMenu(&window),
                                           menu,
                                           tool,
                                           new BorderImage(":/skin/info.png", &window),
                                           tree,
                                           tabs,
                                           new QScrollBar(Qt::Vertical, &window),
                                           new QScrollBar(Qt::Horizontal, &window)};
    for (QWidget* w : widgets) {
        w->ensurePolished();
        grabImage(w);  // paints, loading every image the rules name
    }
    // Opening the popup once makes the sheet reach the combo's popup view, which does not exist
    // before that.
    combo->showPopup();
    combo->hidePopup();
    // Qt's offscreen platform plug-in talks about what it lacks.
    QStringList ours;
    for (const QString& m : widgettest::MessageCatcher::messages()) {
        // Only messages from Qt's offscreen platform plug-in are dropped. Any other message, from
        // the sheet or from image loading, fails the test.
        if (!m.startsWith(QLatin1String("This plugin does not support"))) ours.append(m);
    }
    EXPECT_TRUE(ours.isEmpty()) << ours.join(QLatin1Char('\n')).toStdString();
}

TEST(Sheet, ItemHeaderAndMenuHeights) {
    QWidget window;
    window.resize(400, 300);
    auto* tree = new QTreeWidget(&window);
    tree->setGeometry(0, 0, 400, 200);
    tree->setHeaderLabels({"Name", "Address"});
    auto* item = new QTreeWidgetItem(tree, {"device", "127.0.0.1"});
    new QTreeWidgetItem(tree, {"camera", "127.0.0.2"});
    auto* list = new QYNListView(&window);
    list->setModel(new QStringListModel({"one", "two"}, list));
    list->setGeometry(0, 200, 200, 100);
    QYNMenu menu(&window);
    QAction* action = menu.addAction("Five seconds");
    ASSERT_TRUE(showActive(&window));

    // A tree row and a list row are both 31 px high, and the header is 32 px high.
    EXPECT_EQ(tree->visualItemRect(item).height(), 31);
    EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).height(), 31);
    EXPECT_EQ(tree->header()->height(), 32);
    // The menu is never shown, so it is polished and resized by hand to apply the sheet's padding
    // before its action geometry is read.
    menu.ensurePolished();
    menu.adjustSize();
    EXPECT_EQ(menu.actionGeometry(action).height(), 35);
}

struct IndicatorCase {
    QString sprite;
    bool checked;
};

TEST(Sheet, CheckBoxIndicatorShowsTheStateFrames) {
    // Runs once with an unchecked box and the unchecked sprite, and once with a checked box and
    // the checked sprite. Frames 0–3 mean normal, hovered, pressed and disabled.
    for (const IndicatorCase& c : {IndicatorCase{kUnchecked, false}, {kChecked, true}}) {
        QWidget window;
        window.resize(200, 100);
        auto* box = new QYNCheckBox("Check", &window);
        box->setGeometry(10, 10, 120, 24);
        box->setChecked(c.checked);
        auto* away = new QYNLabel("away", &window);
        away->setGeometry(10, 60, 100, 24);
        ASSERT_TRUE(showActive(&window));
        // The mouse starts on another widget, so the first grab is not taken while hovering by
        // chance.
        QTest::mouseMove(away, QPoint(5, 5));
        ASSERT_TRUE(QTest::qWaitFor([&] { return away->underMouse(); }));

        EXPECT_EQ(shownFrame(grabImage(box), c.sprite, 13), 0);

        // (6, 12) lies on the indicator at the box's left edge.
        QTest::mouseMove(box, QPoint(6, 12));
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->underMouse(); }));
        EXPECT_EQ(shownFrame(grabImage(box), c.sprite, 13), 1);
        QTest::mouseMove(away, QPoint(5, 5));
        // Hover is cleared before the press, so frame 2 comes from the pressed state alone and not
        // from pressed plus hovered.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box->underMouse(); }));

        // setDown sets the pressed look without a mouse click.
        box->setDown(true);
        EXPECT_EQ(shownFrame(grabImage(box), c.sprite, 13), 2);
        box->setDown(false);

        box->setEnabled(false);
        EXPECT_EQ(shownFrame(grabImage(box), c.sprite, 13), 3);
    }
}

TEST(Sheet, TreeIndicatorShowsTheStateFrames) {
    QWidget window;
    window.resize(300, 240);
    auto* tree = new QTreeWidget(&window);
    tree->setGeometry(0, 0, 300, 200);
    tree->setHeaderLabels({"Name"});
    auto* unchecked = new QTreeWidgetItem(tree, {"first"});
    unchecked->setCheckState(0, Qt::Unchecked);
    auto* checked = new QTreeWidgetItem(tree, {"second"});
    checked->setCheckState(0, Qt::Checked);
    auto* away = new QYNLabel("away", &window);
    away->setGeometry(0, 210, 100, 24);
    // Looks for the sprite frame only inside one item's rectangle, so each item's indicator is
    // judged on its own.
    const auto frameIn = [&](QTreeWidgetItem* item, const QString& sprite) {
        return shownFrame(grabImage(tree->viewport()), sprite, 13, tree->visualItemRect(item));
    };
    ASSERT_TRUE(showActive(&window));
    QTest::mouseMove(away, QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return away->underMouse(); }));

    EXPECT_EQ(frameIn(unchecked, kUnchecked), 0);
    EXPECT_EQ(frameIn(checked, kChecked), 0);

    QTest::mouseMove(tree->viewport(), tree->visualItemRect(checked).center());
    // Polls until the hover repaint shows frame 1. Only the hovered item changes, and the other
    // stays at frame 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameIn(checked, kChecked) == 1; }));
    EXPECT_EQ(frameIn(unchecked, kUnchecked), 0);

    // Item views never press an indicator themselves; the sheet's rule for it
    // is asked through the style, as a delegate would.
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = QRect(0, 0, 13, 13);
    option.state |= QStyle::State_Sunken | QStyle::State_On;
    // Hover is removed, so the answer reflects the pressed rule alone, with State_On choosing the
    // checked sprite.
    option.state &= ~QStyle::State_MouseOver;
    QImage pressed(13, 13, QImage::Format_ARGB32);
    // A white start gives a known background, because a new ARGB32 image holds no defined pixels.
    pressed.fill(Qt::white);
    {
        QPainter painter(&pressed);
        tree->style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &option, &painter,
                                     tree);
    }
    EXPECT_EQ(shownFrame(pressed, kChecked, 13), 2);

    // Disabling the tree turns both indicators to frame 3.
    tree->setEnabled(false);
    EXPECT_EQ(frameIn(unchecked, kUnchecked), 3);
    EXPECT_EQ(frameIn(checked, kChecked), 3);
}

// The sheet's transparent background must not reach the ring: a chosen
// radio shows its dot inside a light ring, the others an empty light ring,
// in every state.
TEST(Sheet, RadioButtonShowsWhichIsChosen) {
    QWidget window;
    window.setObjectName(QStringLiteral("w"));
    // A white window background makes "light" around the ring a meaningful test.
    window.setStyleSheet(QStringLiteral("QWidget#w{background:rgb(255,255,255);}"));
    window.resize(300, 120);
    auto* on = new QYNRadioButton("Manual", &window);
    auto* off = new QYNRadioButton("DHCP", &window);
    for (QYNRadioButton* r : {on, off}) r->setAutoExclusive(false);
    on->setChecked(true);
    on->setGeometry(10, 10, 150, 24);
    off->setGeometry(10, 50, 150, 24);
    ASSERT_TRUE(showActive(&window));

    const auto centre = [](QYNRadioButton* r) {
        QStyleOptionButton option;
        option.initFrom(r);
        return r->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, r).center() +
               QPoint(1, 1);
    };
    const QColor text(112, 118, 127);
    const auto check = [&](const char* state) {
        for (QYNRadioButton* r : {on, off}) {
            const QImage shot = grabImage(r);
            const QPoint c = centre(r);
            // Inside the ring, clear of the dot: the ring's fill.
            for (const QPoint inside : {c + QPoint(3, 0), c - QPoint(3, 0), c + QPoint(0, 3)}) {
                // A lightness above 190 counts as light. Three points 3 px from the centre must be
                // light on both buttons.
                EXPECT_GT(shot.pixelColor(inside).lightness(), 190)
                    << state << (r == on ? " on " : " off ") << inside.x() << "," << inside.y();
            }
            if (r == on) {
                // The chosen button's centre must be exactly the text colour (112, 118, 127), even
                // when pressed or disabled.
                EXPECT_EQ(shot.pixelColor(c), text) << state;
            } else {
                EXPECT_GT(shot.pixelColor(c).lightness(), 190) << state;
            }
        }
    };
    check("normal");
    on->setDown(true);
    off->setDown(true);
    check("pressed");
    on->setDown(false);
    off->setDown(false);
    on->setEnabled(false);
    off->setEnabled(false);
    check("disabled");
}

// The upper 32 pixels of a vertical bar (beside a list header) and the
// one-pixel arrow buttons carry neither groove, bevel nor arrow.
TEST(Sheet, ScrollBarArrowAreasAreBlank) {
    QWidget window;
    window.resize(240, 300);
    auto* list = new QTreeWidget(&window);
    list->setGeometry(0, 0, 240, 300);
    list->setHeaderLabels({"Name"});
    list->header()->setStretchLastSection(false);
    // A 600-px section in a 240-px view forces the horizontal bar, and 40 rows force the vertical
    // one.
    list->header()->resizeSection(0, 600);
    for (int i = 0; i < 40; ++i) new QTreeWidgetItem(list, {QStringLiteral("device %1").arg(i)});
    ASSERT_TRUE(showActive(&window));
    ASSERT_TRUE(list->verticalScrollBar()->isVisible());
    ASSERT_TRUE(list->horizontalScrollBar()->isVisible());

    const QColor white(255, 255, 255);
    // Returns the number of pixels that are not white, so 0 means the area is blank.
    const auto blank = [&](const QImage& shot, const QRect& area) {
        int marked = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                marked += shot.pixelColor(x, y) != white;
        }
        return marked;
    };
    const QImage vertical = grabImage(list->verticalScrollBar());
    ASSERT_EQ(vertical.width(), 10);
    // The top 32 rows and the bottom row of the 10-px-wide vertical bar must be white.
    EXPECT_EQ(blank(vertical, QRect(0, 0, vertical.width(), 32)), 0);
    EXPECT_EQ(blank(vertical, QRect(0, vertical.height() - 1, vertical.width(), 1)), 0);
    const QImage horizontal = grabImage(list->horizontalScrollBar());
    ASSERT_EQ(horizontal.height(), 10);
    // The first and last column of the horizontal bar stand for its one-pixel arrow buttons and
    // must be white.
    EXPECT_EQ(blank(horizontal, QRect(0, 0, 1, horizontal.height())), 0);
    EXPECT_EQ(blank(horizontal, QRect(horizontal.width() - 1, 0, 1, horizontal.height())), 0);
}

TEST(Sheet, AlternatingStripesGoOnBelowTheLastRow) {
    QWidget window;
    window.resize(300, 400);
    auto* tree = new QTreeWidget(&window);
    tree->setGeometry(0, 0, 300, 400);
    tree->setAlternatingRowColors(true);
    tree->setHeaderLabels({"Name"});
    auto* last = new QTreeWidgetItem(tree, {"first"});
    // last ends up pointing at the second item.
    last = new QTreeWidgetItem(tree, {"second"});
    ASSERT_TRUE(showActive(&window));
    const QImage shot = grabImage(tree->viewport());
    const QRect lastRow = tree->visualItemRect(last);
    // At least four more 31-px stripes must fit below the last row.
    ASSERT_LT(lastRow.bottom() + 4 * 31, shot.height());
    ASSERT_EQ(lastRow.height(), 31);
    // Sample the right end of each stripe, clear of any text.
    const auto stripe = [&](int k) {
        // Samples 3 px from the right edge and 15 px into stripe k below the last row; negative k
        // means the rows themselves. For rows at 0–30 and 31–61, bottom is 61, so k = -1 reads y
        // 46 in row two, k = -2 reads y 15 in row one, and k = 0 reads y 77.
        return shot.pixelColor(shot.width() - 3, lastRow.bottom() + 1 + k * 31 + 15);
    };
    EXPECT_NE(stripe(-1), stripe(-2)) << "the rows themselves alternate";
    // The colours keep alternating below the rows: stripe 1 matches the last row and stripe 0
    // matches stripe 2.
    EXPECT_EQ(stripe(-1), stripe(1));
    EXPECT_NE(stripe(0), stripe(1));
    EXPECT_EQ(stripe(0), stripe(2));
    EXPECT_EQ(stripe(1), stripe(3));
}

// A header that shows its sort indicator draws the skin's arrow at the right
// of the sort section, level with its title, turning as a click on the title
// turns the order; one that hides it draws nothing there.
TEST(Sheet, HeaderSortIndicatorIsTheSkinsArrow) {
    QWidget window;
    window.resize(420, 200);
    auto* tree = new QTreeWidget(&window);
    tree->setGeometry(0, 0, 420, 200);
    tree->setHeaderLabels({"Name", "Address"});
    tree->header()->resizeSection(0, 200);
    // Left and nothing else, as Qt's file system model aligns its titles:
    // still centred in the header's height, level with the arrow.
    tree->headerItem()->setTextAlignment(0, Qt::AlignLeft);
    new QTreeWidgetItem(tree, {"camera", "127.0.0.2"});
    new QTreeWidgetItem(tree, {"device", "127.0.0.1"});
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    ASSERT_TRUE(showActive(&window));
    QHeaderView* header = tree->header();
    const QString screens = qyn::test::SourceQPath("/build/screens/");
    QDir().mkpath(screens);

    const struct {
        Qt::SortOrder order;
        const char* sprite;
        const char* shot;
    } steps[] = {
        {Qt::AscendingOrder, ":/skin/header_arrow_up.png", "header_sort_ascending.png"},
        {Qt::DescendingOrder, ":/skin/header_arrow_down.png", "header_sort_descending.png"},
        {Qt::AscendingOrder, ":/skin/header_arrow_up.png", nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sprite);
        ASSERT_EQ(header->sortIndicatorOrder(), step.order);
        ASSERT_EQ(tree->topLevelItem(0)->text(0),
                  step.order == Qt::AscendingOrder ? "camera" : "device");
        const QImage shot = grabImage(header);
        // An empty string from sortArrowFault means the right arrow sprite is in place in section
        // 0.
        EXPECT_EQ(qyntest::sortArrowFault(shot, header, 0, QLatin1String(step.sprite)), QString());
        EXPECT_TRUE(qyntest::inkIn(shot, qyntest::sortArrowStrip(header, 1)).isEmpty())
            << "an arrow beside the other title";
        if (step.shot) {
            EXPECT_TRUE(shot.save(screens + QLatin1String(step.shot)));
        }
        // The click lands 30 px into the first title, halfway down the header. It turns the order
        // for the next step.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 30, header->height() / 2));
    }

    // With the indicator hidden, no ink may remain in section 0's arrow strip.
    header->setSortIndicatorShown(false);
    EXPECT_TRUE(qyntest::inkIn(grabImage(header), qyntest::sortArrowStrip(header, 0)).isEmpty());
}

// A section narrower than its title cuts the title short, clear of the arrow.
TEST(Sheet, NarrowSortSectionKeepsItsTitleOffTheArrow) {
    QWidget window;
    window.resize(420, 200);
    auto* tree = new QTreeWidget(&window);
    tree->setGeometry(0, 0, 420, 200);
    tree->setHeaderLabels({"A rather long title", "Address"});
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    QHeaderView* header = tree->header();
    // 90 px is narrower than the title's size hint, which the assertion below confirms, so the
    // title must be cut.
    header->resizeSection(0, 90);
    ASSERT_TRUE(showActive(&window));
    ASSERT_LT(header->sectionSize(0), header->sectionSizeHint(0));
    const QImage shot = grabImage(header);
    // At least 4 px must stay clear between the cut title and the arrow.
    EXPECT_GE(qyntest::gapBeforeArrow(shot, header, 0), 4);
    EXPECT_TRUE(shot.save(qyn::test::SourceQPath("/build/screens/header_sort_narrow.png")));
}

// Beside a sort arrow, a title without one keeps its section's whole room:
// one that fits shows whole and centred, one that does not is shortened at
// its end, as the header's elide mode says, not cut at both ends.
TEST(Sheet, TitlesBesideTheSortArrowKeepTheirWholeRoom) {
    QWidget window;
    window.resize(520, 200);
    auto* tree = new QTreeWidget(&window);
    tree->setGeometry(0, 0, 520, 200);
    tree->setHeaderLabels({"Name", "Device type", "Software version", "Address"});
    QHeaderView* header = tree->header();
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setTextElideMode(Qt::ElideRight);
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    const QFontMetrics fm(header->font());
    header->resizeSection(0, 120);
    // Room for the title and 4 px, less than the arrow's room beside it.
    header->resizeSection(1, fm.horizontalAdvance(QStringLiteral("Device type")) + 5);
    header->resizeSection(2, 70);
    ASSERT_TRUE(showActive(&window));
    const QImage shot = grabImage(header).convertToFormat(QImage::Format_RGB32);
    // Section 1 has no arrow, and its title must show whole and centred.
    EXPECT_EQ(qyntest::titleFault(shot, header, 1).toStdString(), "");
    const QString shortened = fm.elidedText(QStringLiteral("Software version"), Qt::ElideRight,
                                            qyntest::titleRoom(header, 2).width());
    // This checks that the 70-px section really forces elision, so the next check tests a
    // shortened title and not a whole one.
    ASSERT_TRUE(shortened.endsWith(QChar(0x2026)));
    // The shortened text must be drawn as elidedText made it, cut only at its end.
    EXPECT_EQ(qyntest::sectionTextFault(shot, header, 2, shortened).toStdString(), "");
    EXPECT_TRUE(shot.save(qyn::test::SourceQPath("/build/screens/header_titles_beside_arrow.png")));
}

// Every item view the sheet reaches shows its chosen item's text on a fill of
// the skin's selection colour, readable; the device tree paints its own
// (its tests).
TEST(Sheet, ChosenItemsAreReadableInEveryItemView) {
    struct ViewCase {
        const char* name;
        std::function<QAbstractItemView*(QWidget*)> make;
    };
    const QStringList texts = {"ipc_5.2.1.bin", "devices.csv", "packages"};
    const ViewCase cases[] = {
        {"list",
         [&](QWidget* parent) -> QAbstractItemView* {
             auto* v = new QListWidget(parent);
             v->addItems(texts);
             return v;
         }},
        {"icon list",
         [&](QWidget* parent) -> QAbstractItemView* {
             auto* v = new QListWidget(parent);
             v->setViewMode(QListView::IconMode);
             v->addItems(texts);
             return v;
         }},
        {"tree",
         [&](QWidget* parent) -> QAbstractItemView* {
             auto* v = new QTreeWidget(parent);
             v->setHeaderLabels({"Name", "Size"});
             for (const QString& t : texts) new QTreeWidgetItem(v, {t, "14 bytes"});
             return v;
         }},
        {"table",
         [&](QWidget* parent) -> QAbstractItemView* {
             auto* v = new QTableWidget(3, 2, parent);
             for (int r = 0; r < 3; ++r) {
                 v->setItem(r, 0, new QTableWidgetItem(texts[r]));
                 v->setItem(r, 1, new QTableWidgetItem("14 bytes"));
             }
             v->setColumnWidth(0, 160);
             return v;
         }},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(420, 240);
        QAbstractItemView* view = c.make(&window);
        view->setGeometry(0, 0, 420, 240);
        ASSERT_TRUE(showActive(&window));
        const QModelIndex chosen = view->model()->index(1, 0);
        // A real click, so selection goes through the view's own mouse handling.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(chosen).center());
        ASSERT_TRUE(view->selectionModel()->isSelected(chosen));
        const QImage shot = grabImage(view->viewport()).convertToFormat(QImage::Format_RGB32);
        // Inside the cell, clear of its focus frame.
        const QRect cell = view->visualRect(chosen).adjusted(3, 3, -3, -3);
        // The mask drops the alpha byte, so only red, green and blue are compared.
        EXPECT_EQ(qyntest::backingColour(shot, cell), qRgb(101, 203, 241) & 0xffffff);
        // At least 40 legible text pixels must show on the selection fill.
        EXPECT_GE(qyntest::legiblePixels(shot, cell), 40);
        // An item not chosen keeps the view's own colours.
        const QRect other = view->visualRect(view->model()->index(0, 0)).adjusted(3, 3, -3, -3);
        // Row 0 is not selected and must not carry the selection colour, while its text stays
        // legible.
        EXPECT_NE(qyntest::backingColour(shot, other), qRgb(101, 203, 241) & 0xffffff);
        EXPECT_GE(qyntest::legiblePixels(shot, other), 40);
    }
}

}  // namespace
