// The busy indicator: where it stands when shown, and its animation's size.
#include <QLabel>
#include <QMovie>
#include <QTest>

#include <gtest/gtest.h>

#include "panels/WaitDlg.h"

namespace {

TEST(WaitDlg, PlacedByTheLastOffsetFromTheParent) {
    QWidget parent;
    parent.resize(800, 600);
    parent.move(40, 30);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    const QPoint origin = parent.pos();
    CWaitDlg wait(&parent);
    EXPECT_TRUE(wait.windowFlags() & Qt::FramelessWindowHint);
    // Never set: parent position plus (125, 78).
    wait.show();
    EXPECT_EQ(wait.pos(), origin + QPoint(125, 78));
    wait.hide();
    wait.setOffset(200, 10);
    wait.setOffset(310, 45);                          // the last one counts
    EXPECT_EQ(wait.pos(), origin + QPoint(125, 78));  // only at the next show
    wait.show();
    EXPECT_EQ(wait.pos(), origin + QPoint(310 + 125, 45 + 78));
    wait.hide();
}

TEST(WaitDlg, AnimationRunsFromConstructionAndStays56Square) {
    QWidget parent;
    CWaitDlg wait(&parent);
    EXPECT_EQ(wait.size(), QSize(56, 56));
    auto* label = wait.findChild<QLabel*>();
    ASSERT_TRUE(label);
    QMovie* movie = label->movie();
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->fileName(), QStringLiteral(":/skin/wait.gif"));
    EXPECT_TRUE(movie->isValid());
    EXPECT_EQ(movie->state(), QMovie::Running);  // while hidden too
    wait.show();
    for (const QSize size : {QSize(200, 120), QSize(30, 20), QSize(56, 56)}) {
        wait.resize(size);
        EXPECT_EQ(label->geometry(), QRect(0, 0, 56, 56)) << size.width();
    }
    wait.hide();
}

}  // namespace
