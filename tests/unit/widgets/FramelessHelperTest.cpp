// The frameless-window helper, driven by synthetic mouse events on a shown
// top-level window: edge hits and cursors, moving by the top band, resizing
// with its limits, the rubber band, attaching and detaching, and handing the
// press to the window system where it places windows.
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "WidgetTestUtil.h"
#include "widgets/NcFramelessHelper.h"

namespace {

const QRect kStart(200, 150, 300, 200);

class Frameless : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->setMinimumSize(120, 100);
        helper.attachWidget(window.get());
        window->setGeometry(kStart);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_EQ(window->frameGeometry(), kStart);
    }

    // Events at global points, as the window system delivers them.
    void mouse(QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        const QPointF local = global - window->geometry().topLeft();
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? pressed_ : button;
        if (type == QEvent::MouseButtonPress) pressed_ = button;
        if (type == QEvent::MouseButtonRelease) pressed_ = Qt::NoButton;
        QMouseEvent event(type, local, local, QPointF(global),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
    }
    void press(QPoint g, Qt::MouseButton b = Qt::LeftButton) {
        mouse(QEvent::MouseButtonPress, g, b);
    }
    void moveTo(QPoint g) { mouse(QEvent::MouseMove, g); }
    void release(QPoint g, Qt::MouseButton b = Qt::LeftButton) {
        mouse(QEvent::MouseButtonRelease, g, b);
    }
    void drag(QPoint from, QPoint to) {
        press(from);
        moveTo(to);
        release(to);
    }
    void hover(QPoint global) {
        const QPointF local = global - window->geometry().topLeft();
        QHoverEvent event(QEvent::HoverMove, local, QPointF(global), local);
        QApplication::sendEvent(window.get(), &event);
    }
    // The cursor the helper left on the window; a window whose cursor is
    // unset shows the arrow.
    Qt::CursorShape cursor() const { return window->cursor().shape(); }

    NcFramelessHelper helper;
    std::unique_ptr<QWidget> window;

private:
    Qt::MouseButtons pressed_;
};

TEST_F(Frameless, AttachSetsExactlyTheFramelessFlagsAndHover) {
    // Qt keeps the window type of a top-level widget; the hints are exactly
    // these two.
    EXPECT_EQ(window->windowFlags() & ~Qt::WindowType_Mask,
              Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window->windowType(), Qt::Window);
    EXPECT_TRUE(window->testAttribute(Qt::WA_Hover));
    EXPECT_TRUE(window->hasMouseTracking());
    EXPECT_TRUE(window->isVisible());
}

struct HitCase {
    const char* name;
    QPoint offset;  // from the frame's top-left
    Qt::CursorShape shape;
};

// The frame is (200,150) 300 x 200; the margin is 5 on both ends.
const HitCase kHits[] = {
    {"left_5_in", {5, 100}, Qt::SizeHorCursor},
    {"left_6_in", {6, 100}, Qt::ArrowCursor},
    {"left_edge", {0, 100}, Qt::SizeHorCursor},
    {"right_5_in", {295, 100}, Qt::SizeHorCursor},
    {"right_6_in", {294, 100}, Qt::ArrowCursor},
    {"right_outer", {300, 100}, Qt::SizeHorCursor},
    {"top_5_in", {150, 5}, Qt::SizeVerCursor},
    {"top_6_in", {150, 6}, Qt::ArrowCursor},
    {"bottom_5_in", {150, 195}, Qt::SizeVerCursor},
    {"bottom_6_in", {150, 194}, Qt::ArrowCursor},
    {"top_left", {0, 0}, Qt::SizeFDiagCursor},
    {"top_left_inner", {5, 5}, Qt::SizeFDiagCursor},
    {"bottom_right", {300, 200}, Qt::SizeFDiagCursor},
    {"top_right", {298, 2}, Qt::SizeBDiagCursor},
    {"bottom_left", {2, 198}, Qt::SizeBDiagCursor},
    {"middle", {150, 100}, Qt::ArrowCursor},
};

class FramelessHits : public Frameless, public ::testing::WithParamInterface<HitCase> {};

TEST_P(FramelessHits, CursorFollowsTheEdgeUnderTheMouse) {
    const auto& c = GetParam();
    hover(kStart.topLeft() + QPoint(150, 100));
    EXPECT_EQ(cursor(), Qt::ArrowCursor);
    hover(kStart.topLeft() + c.offset);
    EXPECT_EQ(cursor(), c.shape);
    // A mouse move without a button updates it the same way.
    hover(kStart.topLeft() + QPoint(150, 100));
    moveTo(kStart.topLeft() + c.offset);
    EXPECT_EQ(cursor(), c.shape);
    // Back in the middle the cursor is unset again.
    hover(kStart.topLeft() + QPoint(150, 100));
    EXPECT_EQ(cursor(), Qt::ArrowCursor);
}

INSTANTIATE_TEST_SUITE_P(Table, FramelessHits, ::testing::ValuesIn(kHits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Frameless, NoResizeCursorWhileMaximised) {
    hover(kStart.topLeft() + QPoint(1, 100));
    ASSERT_EQ(cursor(), Qt::SizeHorCursor);
    window->showMaximized();
    ASSERT_TRUE(window->isMaximized());
    hover(window->geometry().topLeft() + QPoint(1, 100));
    EXPECT_EQ(cursor(), Qt::ArrowCursor);
    hover(window->geometry().topLeft() + QPoint(0, 0));
    EXPECT_EQ(cursor(), Qt::ArrowCursor);
}

TEST_F(Frameless, NoCursorsWithResizeOff) {
    helper.setResizeEnabled(false);
    hover(kStart.topLeft() + QPoint(1, 100));
    EXPECT_EQ(cursor(), Qt::ArrowCursor);
    // Sentinel: with resizing on again the same hover sets it.
    helper.setResizeEnabled(true);
    hover(kStart.topLeft() + QPoint(1, 100));
    EXPECT_EQ(cursor(), Qt::SizeHorCursor);
}

TEST_F(Frameless, CornerPressResizesBothSides) {
    drag(kStart.bottomRight() + QPoint(1, 1), kStart.bottomRight() + QPoint(41, 31));
    // The mouse gives the new last pixel.
    EXPECT_EQ(window->geometry(), QRect(QPoint(200, 150), QPoint(540, 380)));
    drag(window->geometry().topLeft(), window->geometry().topLeft() + QPoint(-10, 20));
    EXPECT_EQ(window->geometry(), QRect(QPoint(190, 170), QPoint(540, 380)));
}

TEST_F(Frameless, BelowTheMinimumTheDraggedSideStays) {
    // Left edge dragged past the minimum width: nothing moves.
    drag(QPoint(201, 250), QPoint(420, 250));
    EXPECT_EQ(window->geometry(), kStart);
    // Right edge likewise: the right side stays.
    drag(QPoint(499, 250), QPoint(260, 250));
    EXPECT_EQ(window->geometry(), kStart);
    // Top edge below the minimum height.
    drag(QPoint(350, 151), QPoint(350, 300));
    EXPECT_EQ(window->geometry(), kStart);
    // Sentinel: within the limits the same drag resizes.
    drag(QPoint(201, 250), QPoint(221, 250));
    EXPECT_EQ(window->geometry(), QRect(QPoint(221, 150), kStart.bottomRight()));
}

TEST_F(Frameless, InvertedRectangleChangesNothing) {
    window->setMinimumSize(0, 0);
    drag(QPoint(499, 250), QPoint(150, 250));
    EXPECT_EQ(window->geometry(), kStart);
    drag(QPoint(350, 349), QPoint(350, 100));
    EXPECT_EQ(window->geometry(), kStart);
}

TEST_F(Frameless, MoveBandIsTheTopFiftyPixelsInsideTheSides) {
    helper.setResizeEnabled(false);
    // y 55 and the side zones do not move the window.
    drag(kStart.topLeft() + QPoint(150, 55), kStart.topLeft() + QPoint(250, 155));
    EXPECT_EQ(window->geometry(), kStart);
    drag(kStart.topLeft() + QPoint(4, 30), kStart.topLeft() + QPoint(104, 130));
    EXPECT_EQ(window->geometry(), kStart);
    drag(kStart.topLeft() + QPoint(295, 30), kStart.topLeft() + QPoint(395, 130));
    EXPECT_EQ(window->geometry(), kStart);
    // y 54 does.
    drag(kStart.topLeft() + QPoint(150, 54), kStart.topLeft() + QPoint(250, 154));
    EXPECT_EQ(window->geometry(), kStart.translated(100, 100));
    // Moving off: nothing moves.
    helper.setMoveEnabled(false);
    drag(window->geometry().topLeft() + QPoint(150, 20),
         window->geometry().topLeft() + QPoint(50, 20));
    EXPECT_EQ(window->geometry(), kStart.translated(100, 100));
}

TEST_F(Frameless, OtherButtonsNeitherMoveNorResize) {
    press(kStart.topLeft() + QPoint(150, 20), Qt::RightButton);
    moveTo(kStart.topLeft() + QPoint(200, 60));
    release(kStart.topLeft() + QPoint(200, 60), Qt::RightButton);
    EXPECT_EQ(window->geometry(), kStart);
}

TEST_F(Frameless, RubberBandAppliesOnlyOnRelease) {
    helper.setRubberBandOnResize(true);
    const QPoint from(499, 250);
    press(from);
    moveTo(QPoint(559, 250));
    EXPECT_EQ(window->geometry(), kStart);
    moveTo(QPoint(579, 250));
    EXPECT_EQ(window->geometry(), kStart);
    release(QPoint(579, 250));
    EXPECT_EQ(window->geometry(), QRect(kStart.topLeft(), QPoint(579, 349)));
}

TEST_F(Frameless, BandWithMovingAndResizingOffKeepsTheFrame) {
    helper.setRubberBandOnResize(true);
    helper.setMoveEnabled(false);
    helper.setResizeEnabled(false);
    window->resize(310, 200);
    const QRect frame = window->geometry();
    drag(frame.topLeft() + QPoint(0, 100), frame.topLeft() + QPoint(-50, 100));
    EXPECT_EQ(window->geometry(), frame);
}

TEST_F(Frameless, AttachTwiceAndDetachUnattachedDoNothing) {
    helper.attachWidget(window.get());
    QWidget other;
    other.setWindowFlags(Qt::Tool);
    const Qt::WindowFlags otherFlags = other.windowFlags();
    helper.detachWidget(&other);
    EXPECT_EQ(other.windowFlags(), otherFlags);
    helper.detachWidget(window.get());
    // One detach restores: the twice-attached widget held one record.
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window->testAttribute(Qt::WA_Hover));
    EXPECT_FALSE(window->hasMouseTracking());
    EXPECT_TRUE(window->isVisible());
    // Detached: the events reach no helper.
    drag(QPoint(499, 250), QPoint(559, 250));
    EXPECT_EQ(window->geometry().width(), 300);
    helper.detachWidget(window.get());
}

TEST_F(Frameless, ReleaseLeavesTheFlagsAndTakesNoMoreEvents) {
    const Qt::WindowFlags attached = window->windowFlags();
    helper.releaseWidget(window.get());
    EXPECT_EQ(window->windowFlags(), attached);
    EXPECT_TRUE(window->testAttribute(Qt::WA_Hover));
    drag(QPoint(499, 250), QPoint(559, 250));
    EXPECT_EQ(window->geometry().width(), 300);
    // Nothing left for a detach to restore.
    helper.detachWidget(window.get());
    EXPECT_EQ(window->windowFlags(), attached);
}

TEST(FramelessLifetime, DeletingAnAttachedWidgetThenTheHelper) {
    auto helper = std::make_unique<NcFramelessHelper>();
    auto* first = new QWidget;
    QWidget second;
    second.setWindowFlags(Qt::Dialog);
    const Qt::WindowFlags secondFlags = second.windowFlags();
    helper->attachWidget(first);
    helper->attachWidget(&second);
    first->show();
    delete first;
    // The helper restores only the widget still alive (ASan sees any use
    // of the deleted one).
    helper.reset();
    EXPECT_EQ(second.windowFlags(), secondFlags);
    EXPECT_FALSE(second.testAttribute(Qt::WA_Hover));
}

TEST(FramelessLifetime, EdgeMarginIsSharedAndRefusesNegatives) {
    EXPECT_EQ(NcFramelessHelper::edgeMargin(), 5);
    NcFramelessHelper::setEdgeMargin(-1);
    EXPECT_EQ(NcFramelessHelper::edgeMargin(), 5);
    NcFramelessHelper::setEdgeMargin(8);
    NcFramelessHelper other;
    EXPECT_EQ(other.edgeMargin(), 8);
    NcFramelessHelper::setEdgeMargin(5);
}

// A helper that takes the window system's road and records what it asks.
class SystemHelper : public NcFramelessHelper {
public:
    bool startSystemMoveResize(QWindow* window, Qt::Edges edges) override {
        asked.push_back({window, edges});
        return true;
    }
    struct Ask {
        QWindow* window;
        Qt::Edges edges;
    };
    std::vector<Ask> asked;
};

TEST(FramelessSystem, ForcedSystemRoadAsksWithTheRightEdges) {
    SystemHelper helper;
    helper.setRubberBandOnResize(true);
    QWidget window;
    helper.attachWidget(&window);
    window.setGeometry(kStart);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct Press {
        QPoint offset;
        Qt::Edges edges;
    };
    const Press presses[] = {
        {{0, 0}, Qt::TopEdge | Qt::LeftEdge},
        {{299, 199}, Qt::BottomEdge | Qt::RightEdge},
        {{298, 2}, Qt::TopEdge | Qt::RightEdge},
        {{2, 100}, Qt::LeftEdge},
        {{150, 199}, Qt::BottomEdge},
        {{150, 20}, {}},  // the move band: a system move
    };
    for (const Press& p : presses) {
        const QPointF local(p.offset);
        const QPointF global(kStart.topLeft() + p.offset);
        QMouseEvent down(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &down);
        // The system moves the window: the helper's own move does nothing.
        QMouseEvent drag(QEvent::MouseMove, local + QPointF(30, 30), local + QPointF(30, 30),
                         global + QPointF(30, 30), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drag);
        QMouseEvent up(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &up);
        EXPECT_EQ(window.geometry(), kStart);
    }
    ASSERT_EQ(helper.asked.size(), std::size(presses));
    for (std::size_t i = 0; i < helper.asked.size(); ++i) {
        EXPECT_EQ(helper.asked[i].window, window.windowHandle()) << i;
        EXPECT_EQ(helper.asked[i].edges, presses[i].edges) << i;
    }
    // A press in the middle asks nothing.
    const QPointF mid(150, 100);
    QMouseEvent down(QEvent::MouseButtonPress, mid, mid, mid + QPointF(kStart.topLeft()),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &down);
    EXPECT_EQ(helper.asked.size(), std::size(presses));
}

TEST(FramelessSystem, OffscreenIsNotASystemThatPlacesWindows) {
    NcFramelessHelper helper;
    QWindow window;
    EXPECT_FALSE(helper.startSystemMoveResize(&window, Qt::LeftEdge));
    EXPECT_FALSE(helper.startSystemMoveResize(&window, {}));
}

}  // namespace
