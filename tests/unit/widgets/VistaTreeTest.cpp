// The device tree: a mouse that answers the left button only, the check box
// that toggles in its box alone, the row sprites, status icons, and widgets
// in the header that stay at their sections.
#include <QDir>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "WidgetTestUtil.h"
#include "support/TestPaths.h"
#include "widgets/CheckBoxHeaderView.h"
#include "widgets/HeaderButton.h"
#include "widgets/VistaDelegate.h"
#include "widgets/VistaTreeWidget.h"

using widgettest::grabImage;
using widgettest::showActive;

namespace {

const QRgb kSelected = qRgb(101, 203, 241);
const QRgb kHover = qRgb(220, 241, 250);

// A shown tree of `rows` rows and `columns` columns, column 0 checkable.
class Tree : public ::testing::Test {
protected:
    void build(int columns, int rows = 4, int width = 120) {
        tree = new VistaTreeWidget(&window);
        tree->setColumnCount(columns);
        for (int c = 0; c < columns; ++c) tree->header()->resizeSection(c, width);
        for (int r = 0; r < rows; ++r) {
            auto* item = new QTreeWidgetItem(tree);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
            for (int c = 1; c < columns; ++c)
                item->setText(c, QStringLiteral("r%1c%2").arg(r).arg(c));
        }
        window.resize(columns * width + 40, 260);
        tree->setGeometry(0, 0, columns * width + 20, 240);
        ASSERT_TRUE(showActive(&window));
    }
    QRect cell(int row, int column) const {
        return tree->visualRect(tree->model()->index(row, column));
    }
    QPoint at(int row, int column) const { return cell(row, column).center(); }
    QImage viewport() const { return grabImage(tree->viewport()); }
    // A pixel row through the sprite band of `row`, above its text and box.
    int bandY(int row) const { return cell(row, tree->columnCount() > 1 ? 1 : 0).top() + 5; }
    // What a user's double click sends: press, release, double click, release.
    void doubleClick(Qt::MouseButton button, QPoint pos) const {
        QTest::mouseClick(tree->viewport(), button, {}, pos);
        QTest::mouseDClick(tree->viewport(), button, {}, pos);
        QTest::mouseRelease(tree->viewport(), button, {}, pos);
    }

    QWidget window;
    VistaTreeWidget* tree = nullptr;
};

TEST_F(Tree, RightButtonChangesNothing) {
    build(3);
    tree->setCurrentItem(tree->topLevelItem(0));
    QSignalSpy doubled(tree, &QTreeWidget::itemDoubleClicked);
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, at(2, 1));
    doubleClick(Qt::RightButton, at(2, 1));
    QTest::mouseClick(tree->viewport(), Qt::MiddleButton, {}, at(3, 1));
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem*>{tree->topLevelItem(0)});
    EXPECT_EQ(doubled.size(), 0);
    // The sentinel: the left button does act.
    doubleClick(Qt::LeftButton, at(2, 1));
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(2));
    EXPECT_EQ(doubled.size(), 1);
}

TEST_F(Tree, CheckBoxTogglesInItsBoxOnlyAndKeepsTheSelection) {
    build(3);
    tree->setCurrentItem(tree->topLevelItem(0));
    QTreeWidgetItem* row2 = tree->topLevelItem(2);
    row2->setCheckState(0, Qt::PartiallyChecked);
    const QRect c = cell(2, 0);
    const QPoint box(c.x() + 19 + 8, c.y() + (c.height() - 13) / 2 - 2 + 8);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(row2->checkState(0), Qt::Checked);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(row2->checkState(0), Qt::Unchecked);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    // Just outside the box: the row is selected, the box left alone.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(c.x() + 19 + 17 + 4, box.y()));
    EXPECT_EQ(row2->checkState(0), Qt::Unchecked);
    EXPECT_EQ(tree->currentItem(), row2);
    EXPECT_TRUE(row2->isSelected());
}

TEST_F(Tree, SpaceDoesNotToggle) {
    build(3);
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(1));
    QTest::keyClick(tree, Qt::Key_Space);
    QTest::keyClick(tree, Qt::Key_Select);
    EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Unchecked);
    // Sentinel: a click in the box after the keys does toggle.
    const QRect c = cell(1, 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      QPoint(c.x() + 27, c.y() + (c.height() - 13) / 2 + 6));
    EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Checked);
}

// Where along a pixel row the colour shows: first and last x, or -1.
std::pair<int, int> span(const QImage& image, int y, QRgb colour, int from, int to) {
    int first = -1, last = -1;
    for (int x = from; x <= to; ++x) {
        if (image.pixel(x, y) == colour) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return {first, last};
}

TEST_F(Tree, SelectedRowCapsSitSevenPixelsIn) {
    build(3);
    tree->setCurrentItem(tree->topLevelItem(1));
    const QImage image = viewport();
    const int y = bandY(1);
    const QRect first = cell(1, 0), last = cell(1, 2);
    const auto [from, to] = span(image, y, kSelected, first.left(), last.right());
    EXPECT_EQ(from, first.left() + 7);
    EXPECT_EQ(to, last.right() - 7);
    // No gap between the pieces (text aside: the band row is clear of it).
    for (int x = from; x <= to; ++x) ASSERT_EQ(image.pixel(x, y), kSelected) << x;
    // Rows not selected show no sprite.
    EXPECT_EQ(span(image, bandY(2), kSelected, 0, image.width() - 1).first, -1);
}

TEST_F(Tree, NoHighlightOverTheSpritesWithoutTheProgramSheet) {
    widgettest::WithoutAppSheet plain;
    build(3);
    tree->setCurrentItem(tree->topLevelItem(1));
    const QImage image = viewport();
    const auto [from, to] = span(image, bandY(1), kSelected, 0, image.width() - 1);
    EXPECT_EQ(from, cell(1, 0).left() + 7);
    EXPECT_EQ(to, cell(1, 2).right() - 7);
}

TEST_F(Tree, HiddenFirstColumnMovesTheLeftCap) {
    build(3);
    tree->setColumnHidden(0, true);
    tree->setCurrentItem(tree->topLevelItem(1));
    const QImage image = viewport();
    const QRect first = cell(1, 1);
    const auto [from, to] = span(image, bandY(1), kSelected, 0, image.width() - 1);
    EXPECT_EQ(from, first.left() + 7);
    EXPECT_EQ(to, cell(1, 2).right() - 7);
}

TEST_F(Tree, SingleColumnHasFourteenPixelCaps) {
    build(1, 4, 300);
    tree->setCurrentItem(tree->topLevelItem(1));
    const QImage image = viewport();
    const QRect c = cell(1, 0);
    const int y = bandY(1);
    const auto [from, to] = span(image, y, kSelected, c.left(), c.right());
    EXPECT_EQ(from, c.left() + 7);
    // The right cap's cut is 14 wide with the band's end 10 in.
    EXPECT_EQ(to, c.left() + c.width() - 21 + 9);
    for (int x = from; x <= to; ++x) ASSERT_EQ(image.pixel(x, y), kSelected) << x;
}

TEST_F(Tree, HoveredRowShowsTheHoverSet) {
    build(3);
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::mouseMove(tree->viewport(), at(2, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return span(viewport(), bandY(2), kHover, 0, tree->viewport()->width() - 1).first >= 0;
    }));
    const QImage image = viewport();
    const auto [from, to] = span(image, bandY(2), kHover, 0, image.width() - 1);
    EXPECT_EQ(from, cell(2, 0).left() + 7);
    EXPECT_EQ(to, cell(2, 2).right() - 7);
    EXPECT_EQ(span(image, bandY(0), kSelected, 0, image.width() - 1).first, cell(0, 0).left() + 7);
    widgettest::parkCursor();
}

// The tree's own header does not stretch its last section, so that section
// has no border; the others keep theirs.
TEST_F(Tree, LastHeaderSectionHasNoBorder) {
    build(3);
    QHeaderView* header = tree->header();
    ASSERT_FALSE(header->stretchLastSection());
    const QImage shot = grabImage(header);
    const QColor border(205, 213, 214);
    const auto rightEdge = [&](int section) {
        return shot.pixelColor(
            header->sectionViewportPosition(section) + header->sectionSize(section) - 1,
            header->height() / 2);
    };
    EXPECT_EQ(rightEdge(0), border);
    EXPECT_EQ(rightEdge(1), border);
    EXPECT_NE(rightEdge(2), border);
}

TEST_F(Tree, StatusIconFromUserDataOnlyForSkinPaths) {
    build(3);
    // Rows 1 and 3 share their background; only the skin path draws.
    tree->topLevelItem(1)->setData(2, Qt::UserRole, QStringLiteral(":/skin/success.png"));
    tree->topLevelItem(3)->setData(2, Qt::UserRole, QStringLiteral("success.png"));
    tree->topLevelItem(1)->setData(0, Qt::UserRole, QStringLiteral("00:11:22:33:44:55"));
    tree->topLevelItem(1)->setText(2, QString());
    tree->topLevelItem(3)->setText(2, QString());
    const QImage image = viewport();
    const QRect c = cell(1, 2);
    const QPoint corner(c.x() + (c.width() - 22) / 2, c.y() + (c.height() - 22) / 2);
    const QImage icon = QImage(QStringLiteral(":/skin/success.png"))
                            .convertToFormat(QImage::Format_ARGB32)
                            .copy(0, 0, 22, 22);
    ASSERT_EQ(icon.size(), QSize(22, 22));
    EXPECT_TRUE(widgettest::showsFrame(image, corner, icon));
    EXPECT_EQ(widgettest::findFrame(image, icon), corner);
    // The bare file name and the MAC draw nothing: their cells match a row
    // without user data.
    const auto cellImage = [&](int row, int column) { return image.copy(cell(row, column)); };
    tree->topLevelItem(3)->setData(0, Qt::UserRole, QVariant());
    EXPECT_EQ(cellImage(3, 2), grabImage(tree->viewport()).copy(cell(3, 2)));
    EXPECT_FALSE(widgettest::findFrame(cellImage(3, 2), icon));
    EXPECT_EQ(cellImage(1, 0), cellImage(3, 0));
}

// Counts a widget's paint events.
class Paints : public QObject {
public:
    explicit Paints(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

// Rows come and go under a search by the hundred: the vertical bar is
// painted again only when what it shows changed, since each paint of a tall
// bar waits for Qt's painting threads.
TEST_F(Tree, VerticalBarPaintedAgainOnlyWhenItsLookChanges) {
    build(2, 400);
    QScrollBar* bar = tree->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    Paints barPaints(bar), rowPaints(tree->viewport());
    const auto rows = [&](int n) {
        while (tree->topLevelItemCount() > n) delete tree->topLevelItem(n);
        while (tree->topLevelItemCount() < n) new QTreeWidgetItem(tree);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool painted;
    };
    const Case cases[] = {
        {"a row more, the slider at its least length at the top", [&] { rows(401); }, false},
        {"a row less", [&] { rows(400); }, false},
        {"fifty rows less", [&] { rows(350); }, false},
        {"scrolled to the end", [&] { bar->setValue(bar->maximum()); }, true},
        {"a row more at the end: the slider moves up", [&] { rows(360); }, true},
        {"few rows: a longer slider", [&] { rows(12); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int maximum = bar->maximum(), value = bar->value(), bars = barPaints.count;
        c.change();
        // The list lays out its rows later; the bar's range follows then.
        QTRY_VERIFY(bar->maximum() != maximum || bar->value() != value);
        // The sentinel: the rows' area painted, and any bar due with it.
        const int painted = rowPaints.count;
        tree->viewport()->update();
        QTRY_VERIFY(rowPaints.count > painted);
        EXPECT_EQ(barPaints.count > bars, c.painted);
    }
}

// Holds every thread of Qt's global pool, whose threads fill tall areas
// for the raster engine while the painting thread waits. A paint that
// hands work to the pool while it is held finishes only when the holders
// give up (`forced`), long after; a test asserts that it never came to that.
class HeldPool {
public:
    HeldPool() {
        QThreadPool* pool = QThreadPool::globalInstance();
        for (int i = 0; i < pool->maxThreadCount(); ++i) {
            pool->start([this] {
                std::unique_lock<std::mutex> l(lock_);
                ++holding_;
                changed_.notify_all();
                if (!changed_.wait_for(l, std::chrono::seconds(30), [this] { return released_; }))
                    forced_ = true;
            });
        }
        std::unique_lock<std::mutex> l(lock_);
        changed_.wait_for(l, std::chrono::seconds(30),
                          [&] { return holding_ == pool->maxThreadCount(); });
        all_ = holding_ == pool->maxThreadCount();
    }
    ~HeldPool() {
        release();
        QThreadPool::globalInstance()->waitForDone();
    }
    bool holdsAll() const { return all_; }
    // True when every holder was still waiting: nothing queued behind them
    // was waited for.
    bool release() {
        std::lock_guard<std::mutex> l(lock_);
        released_ = true;
        changed_.notify_all();
        return !forced_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int holding_ = 0;
    bool released_ = false, forced_ = false, all_ = false;
};

// The largest difference of one colour channel between two images of one size.
int channelDistance(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return most;
}

// The bars are painted again with their window as often as the rows
// change. Away from the mouse each looks as Qt's own bar does in the same
// place and state (a plain one laid over it), at the start and after
// scrolling, and a repaint while Qt's painting threads are all busy
// finishes without them.
TEST_F(Tree, BarsRepaintAsQtsBarsWithoutQtsPaintingThreads) {
    build(4, 400);
    // Narrower than its columns: both bars show.
    tree->setGeometry(0, 0, 300, 240);
    QScrollBar* bars[] = {tree->verticalScrollBar(), tree->horizontalScrollBar()};
    for (QScrollBar* bar : bars) QTRY_VERIFY(bar->isVisible());
    for (QScrollBar* bar : bars) {
        SCOPED_TRACE(bar->orientation() == Qt::Vertical ? "vertical" : "horizontal");
        QScrollBar plain(bar->orientation(), bar->parentWidget());
        const auto asQt = [&] {
            plain.setGeometry(bar->geometry());
            plain.setRange(bar->minimum(), bar->maximum());
            plain.setPageStep(bar->pageStep());
            plain.setSingleStep(bar->singleStep());
            plain.setValue(bar->value());
            plain.show();
            const QImage qt = grabImage(&plain);
            plain.hide();
            return qt;
        };
        for (int value : {0, bar->maximum() / 3, bar->maximum()}) {
            SCOPED_TRACE(value);
            bar->setValue(value);
            const QImage ours = grabImage(bar);
            const QImage qt = asQt();
            ASSERT_EQ(ours.size(), qt.size());
            // Blending the picture at once may round an edge pixel differently.
            EXPECT_LE(channelDistance(ours, qt), 2);
        }
    }
    // What a repaint of the window around the bars shows them, their look unchanged.
    for (QScrollBar* bar : bars) bar->repaint();
    HeldPool held;
    ASSERT_TRUE(held.holdsAll());
    for (QScrollBar* bar : bars) bar->repaint();
    EXPECT_TRUE(held.release()) << "a repaint waited for Qt's painting threads";
}

// ---- header widgets -------------------------------------------------------

class HeaderWidgets : public Tree {
protected:
    void SetUp() override { tree = nullptr; }
    void buildWithHeader() {
        auto* t = new VistaTreeWidget(&window);
        header = new CheckBoxHeaderView(Qt::Horizontal, t, t);
        header->setStretchLastSection(false);
        header->setMinimumSectionSize(20);
        t->setHeader(header);
        t->setColumnCount(5);
        for (int c = 0; c < 5; ++c) header->resizeSection(c, 120);
        for (int r = 0; r < 40; ++r) {
            auto* item = new QTreeWidgetItem(t);
            item->setText(1, QStringLiteral("row %1").arg(r));
        }
        left = new HeaderButton(header);
        centre = new HeaderButton(header);
        right = new HeaderButton(header);
        header->setSectionWidget(0, left, CheckBoxHeaderView::Left);
        header->setSectionWidget(2, centre, CheckBoxHeaderView::Centre);
        header->setSectionWidget(3, right, CheckBoxHeaderView::Right);
        t->setGeometry(0, 0, 400, 240);
        window.resize(420, 260);
        tree = t;
        ASSERT_TRUE(showActive(&window));
        for (auto* b : {left, centre, right}) b->show();
    }
    QPoint expected(int section, int placement, QWidget* w) const {
        const int p = header->sectionViewportPosition(section);
        const int z = header->sectionSize(section);
        const int x = placement == 0   ? p + 21
                      : placement == 1 ? p + (z - w->width()) / 2
                                       : p + z - w->width() - 1;
        return {x, (header->height() - w->height()) / 2};
    }
    void expectPlaced() const {
        EXPECT_EQ(left->pos(), expected(0, 0, left));
        EXPECT_EQ(centre->pos(), expected(2, 1, centre));
        EXPECT_EQ(right->pos(), expected(3, 2, right));
    }

    CheckBoxHeaderView* header = nullptr;
    HeaderButton* left = nullptr;
    HeaderButton* centre = nullptr;
    HeaderButton* right = nullptr;
};

TEST_F(HeaderWidgets, PlacedWhenShownAndHiddenWhenHosted) {
    buildWithHeader();
    expectPlaced();
    EXPECT_EQ(left->size(), QSize(32, 33));
    auto* fresh = new HeaderButton(header);
    fresh->show();
    header->setSectionWidget(4, fresh, 1);
    EXPECT_FALSE(fresh->isVisible());
}

TEST_F(HeaderWidgets, ResizeMovesTheResizedSectionAndThoseAfterIt) {
    buildWithHeader();
    left->move(1, 1);  // marks a widget that must not be re-placed
    header->resizeSection(2, 200);
    EXPECT_EQ(left->pos(), QPoint(1, 1));
    EXPECT_EQ(centre->pos(), expected(2, 1, centre));
    EXPECT_EQ(right->pos(), expected(3, 2, right));
    EXPECT_EQ(right->x(), 120 * 3 + 200 - 32 - 1 - tree->horizontalScrollBar()->value());
}

TEST_F(HeaderWidgets, HorizontalScrollMovesThemVerticalDoesNot) {
    buildWithHeader();
    tree->horizontalScrollBar()->setValue(90);
    ASSERT_EQ(header->offset(), 90);
    expectPlaced();
    EXPECT_EQ(centre->x(), 240 + (120 - 32) / 2 - 90);
    left->move(3, 3);
    tree->verticalScrollBar()->setValue(10);
    ASSERT_EQ(tree->verticalScrollBar()->value(), 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(left->pos(), QPoint(3, 3));
    // Sentinel: the next horizontal scroll re-places it.
    tree->horizontalScrollBar()->setValue(0);
    expectPlaced();
}

TEST_F(HeaderWidgets, OccupiedAndInvalidSectionsAreIgnored) {
    buildWithHeader();
    auto* second = new HeaderButton(header);
    second->move(7, 0);
    second->show();
    header->setSectionWidget(2, second, 0);
    header->setSectionWidget(6, second, 0);
    header->setSectionWidget(-1, second, 0);
    header->setSectionWidget(1, nullptr, 0);
    header->placeSectionWidgets();
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->pos(), QPoint(7, 0));
    expectPlaced();
}

TEST_F(HeaderWidgets, ButtonShowsTheArrowOverTheResizeCursor) {
    buildWithHeader();
    header->setCursor(Qt::SplitHCursor);
    EXPECT_FALSE(centre->testAttribute(Qt::WA_SetCursor));
    QEnterEvent enter(QPointF(10, 10), centre->mapTo(&window, QPointF(10, 10)),
                      centre->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(centre, &enter);
    EXPECT_TRUE(centre->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(centre->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(HeaderWidgets, Screenshot) {
    buildWithHeader();
    header->setStretchLastSection(true);
    tree->setHeaderLabels({QString(), QStringLiteral("Name"), QStringLiteral("Type"),
                           QStringLiteral("IP Address"), QStringLiteral("Status")});
    tree->setColumnWidth(0, 60);
    for (int r = 0; r < 6; ++r) {
        QTreeWidgetItem* item = tree->topLevelItem(r);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, r == 1 ? Qt::Checked : Qt::Unchecked);
        item->setText(2, QStringLiteral("IPC"));
        item->setText(3, QStringLiteral("192.168.1.%1").arg(100 + r));
    }
    tree->topLevelItem(1)->setData(4, Qt::UserRole, QStringLiteral(":/skin/success.png"));
    tree->topLevelItem(3)->setData(4, Qt::UserRole, QStringLiteral(":/skin/fail.png"));
    tree->topLevelItem(2)->setData(4, Qt::UserRole, QStringLiteral(":/skin/update.png"));
    // The window shows a section's button at its right end.
    left->hide();
    centre->hide();
    tree->setColumnWidth(1, 110);
    tree->setColumnWidth(2, 80);
    tree->setColumnWidth(3, 170);
    tree->resize(560, 260);
    window.resize(580, 280);
    tree->setCurrentItem(tree->topLevelItem(1));
    QTest::mouseMove(tree->viewport(), at(3, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return span(viewport(), bandY(3), kHover, 0, tree->viewport()->width() - 1).first >= 0;
    }));
    const QString dir = qyn::test::SourceQPath("/build/screens/");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(grabImage(tree).save(dir + QStringLiteral("device_tree.png")));
    widgettest::parkCursor();
}

}  // namespace
