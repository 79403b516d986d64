// The application style and the style sheet with its skin sprites.
#include <QHeaderView>
#include <QListWidget>
#include <QMetaEnum>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyleFactory>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>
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
    EXPECT_EQ(ours.baseStyle()->name(), windows->name());

    QPushButton widget;
    QStyleOption option;
    option.initFrom(&widget);
    const QMetaEnum metrics = QMetaEnum::fromType<QStyle::PixelMetric>();
    int compared = 0;
    for (int i = 0; i < metrics.keyCount(); ++i) {
        const auto m = QStyle::PixelMetric(metrics.value(i));
        if (m == QStyle::PM_CustomBase) continue;
        if (m == QStyle::PM_SmallIconSize) {
            EXPECT_EQ(ours.pixelMetric(m), 32);
            EXPECT_EQ(ours.pixelMetric(m, &option, &widget), 32);
            EXPECT_NE(windows->pixelMetric(m), 32);
            continue;
        }
        if (const auto it = kFromSmallIcon.find(m); it != kFromSmallIcon.end()) {
            EXPECT_EQ(ours.pixelMetric(m), it->second) << metrics.key(i);
            EXPECT_EQ(windows->pixelMetric(m), it->second / 2) << metrics.key(i);
            continue;
        }
        EXPECT_EQ(ours.pixelMetric(m), windows->pixelMetric(m)) << metrics.key(i);
        EXPECT_EQ(ours.pixelMetric(m, &option, &widget), windows->pixelMetric(m, &option, &widget))
            << metrics.key(i);
        ++compared;
    }
    EXPECT_GT(compared, 50);

    const QMetaEnum hints = QMetaEnum::fromType<QStyle::StyleHint>();
    compared = 0;
    for (int i = 0; i < hints.keyCount(); ++i) {
        const auto h = QStyle::StyleHint(hints.value(i));
        if (h == QStyle::SH_CustomBase) continue;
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
    combo->showPopup();
    combo->hidePopup();
    // Qt's offscreen platform plug-in talks about what it lacks.
    QStringList ours;
    for (const QString& m : widgettest::MessageCatcher::messages()) {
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

    EXPECT_EQ(tree->visualItemRect(item).height(), 31);
    EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).height(), 31);
    EXPECT_EQ(tree->header()->height(), 32);
    menu.ensurePolished();
    menu.adjustSize();
    EXPECT_EQ(menu.actionGeometry(action).height(), 35);
}

struct IndicatorCase {
    QString sprite;
    bool checked;
};

TEST(Sheet, CheckBoxIndicatorShowsTheStateFrames) {
    for (const IndicatorCase& c : {IndicatorCase{kUnchecked, false}, {kChecked, true}}) {
        QWidget window;
        window.resize(200, 100);
        auto* box = new QYNCheckBox("Check", &window);
        box->setGeometry(10, 10, 120, 24);
        box->setChecked(c.checked);
        auto* away = new QYNLabel("away", &window);
        away->setGeometry(10, 60, 100, 24);
        ASSERT_TRUE(showActive(&window));
        QTest::mouseMove(away, QPoint(5, 5));
        ASSERT_TRUE(QTest::qWaitFor([&] { return away->underMouse(); }));

        EXPECT_EQ(shownFrame(grabImage(box), c.sprite, 13), 0);

        QTest::mouseMove(box, QPoint(6, 12));
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->underMouse(); }));
        EXPECT_EQ(shownFrame(grabImage(box), c.sprite, 13), 1);
        QTest::mouseMove(away, QPoint(5, 5));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box->underMouse(); }));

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
    const auto frameIn = [&](QTreeWidgetItem* item, const QString& sprite) {
        return shownFrame(grabImage(tree->viewport()), sprite, 13, tree->visualItemRect(item));
    };
    ASSERT_TRUE(showActive(&window));
    QTest::mouseMove(away, QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return away->underMouse(); }));

    EXPECT_EQ(frameIn(unchecked, kUnchecked), 0);
    EXPECT_EQ(frameIn(checked, kChecked), 0);

    QTest::mouseMove(tree->viewport(), tree->visualItemRect(checked).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameIn(checked, kChecked) == 1; }));
    EXPECT_EQ(frameIn(unchecked, kUnchecked), 0);

    // Item views never press an indicator themselves; the sheet's rule for it
    // is asked through the style, as a delegate would.
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = QRect(0, 0, 13, 13);
    option.state |= QStyle::State_Sunken | QStyle::State_On;
    option.state &= ~QStyle::State_MouseOver;
    QImage pressed(13, 13, QImage::Format_ARGB32);
    pressed.fill(Qt::white);
    {
        QPainter painter(&pressed);
        tree->style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &option, &painter,
                                     tree);
    }
    EXPECT_EQ(shownFrame(pressed, kChecked, 13), 2);

    tree->setEnabled(false);
    EXPECT_EQ(frameIn(unchecked, kUnchecked), 3);
    EXPECT_EQ(frameIn(checked, kChecked), 3);
}

TEST(Sheet, AlternatingStripesGoOnBelowTheLastRow) {
    QWidget window;
    window.resize(300, 400);
    auto* tree = new QTreeWidget(&window);
    tree->setGeometry(0, 0, 300, 400);
    tree->setAlternatingRowColors(true);
    tree->setHeaderLabels({"Name"});
    auto* last = new QTreeWidgetItem(tree, {"first"});
    last = new QTreeWidgetItem(tree, {"second"});
    ASSERT_TRUE(showActive(&window));
    const QImage shot = grabImage(tree->viewport());
    const QRect lastRow = tree->visualItemRect(last);
    ASSERT_LT(lastRow.bottom() + 4 * 31, shot.height());
    ASSERT_EQ(lastRow.height(), 31);
    // Sample the right end of each stripe, clear of any text.
    const auto stripe = [&](int k) {
        return shot.pixelColor(shot.width() - 3, lastRow.bottom() + 1 + k * 31 + 15);
    };
    EXPECT_NE(stripe(-1), stripe(-2)) << "the rows themselves alternate";
    EXPECT_EQ(stripe(-1), stripe(1));
    EXPECT_NE(stripe(0), stripe(1));
    EXPECT_EQ(stripe(0), stripe(2));
    EXPECT_EQ(stripe(1), stripe(3));
}

}  // namespace
