// The preview surface: its style background without a picture, the image
// presented from another thread painted 1:1 after a queued update, and a
// widget destroyed while a thread presents.
#include "widgets/PreviewWidget.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/Eventually.h"

namespace {

// Counts paints, so a test can wait for the repaint a present asks for.
class CountingPreview : public PreviewWidget {
public:
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        PreviewWidget::paintEvent(event);
    }
};

QImage solid(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Runs the queued calls posted so far: a call posted now runs after them.
void drainQueuedCalls() {
    auto done = std::make_shared<bool>(false);  // outlives a call that never ran
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done] { *done = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(qyntest::Eventually([&] { return *done; }, qyntest::kEventuallyBound,
                                    qyntest::kPumpQtEvents));
}

TEST(PreviewWidget, StyleBackgroundWithoutAPicture) {
    PreviewWidget widget;
    widget.setStyleSheet("PreviewWidget { background: rgb(10, 20, 30); }");
    widget.resize(309, 214);
    EXPECT_EQ(widget.previewRect(), (qyn::Rect{0, 0, 309, 214}));
    const QImage shot = widget.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(309, 214));
    EXPECT_EQ(shot.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(shot.pixel(308, 213), qRgb(10, 20, 30));
}

TEST(PreviewWidget, PresentedImageIsPaintedOneToOneAfterAQueuedUpdate) {
    CountingPreview widget;
    widget.setStyleSheet("PreviewWidget { background: rgb(10, 20, 30); }");
    widget.resize(320, 240);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    drainQueuedCalls();
    const int before = widget.paints.load();

    QImage image = solid(309, 214, qRgb(200, 0, 0));
    image.setPixel(0, 0, qRgb(0, 0, 255));
    image.setPixel(308, 213, qRgb(0, 255, 0));
    const auto target = widget.target();
    std::thread presenter([&] { target->present(image, target->generation()); });
    presenter.join();
    QTRY_VERIFY_WITH_TIMEOUT(widget.paints.load() > before, 30000);

    const QImage shot = widget.grab().toImage();
    EXPECT_EQ(shot.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(shot.pixel(308, 213), qRgb(0, 255, 0));
    EXPECT_EQ(shot.pixel(100, 100), qRgb(200, 0, 0));
    // Beyond the image: the background.
    EXPECT_EQ(shot.pixel(315, 5), qRgb(10, 20, 30));
    EXPECT_EQ(shot.pixel(5, 235), qRgb(10, 20, 30));

    // A cleared target gives the background back.
    target->clear(target->generation());
    EXPECT_EQ(widget.grab().toImage().pixel(100, 100), qRgb(10, 20, 30));
}

TEST(PreviewWidget, DestroyedWidgetUnhooksFromTheTarget) {
    auto* widget = new PreviewWidget;
    widget->resize(64, 48);
    widget->show();
    const std::shared_ptr<qyn::PreviewTarget> target = widget->target();
    delete widget;
    // The target lives on in its player; presenting must not reach the
    // widget (ASan sees a use after free otherwise).
    std::thread presenter([&] {
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(target->present(solid(64, 48, 0xFF112233), 0));
    });
    presenter.join();
    drainQueuedCalls();
    EXPECT_FALSE(target->latest().isNull());
}

TEST(PreviewWidget, DestroyedWhileAThreadPresents) {
    auto* widget = new PreviewWidget;
    widget->resize(64, 48);
    widget->show();
    const std::shared_ptr<qyn::PreviewTarget> target = widget->target();
    std::atomic<bool> stop{false};
    std::atomic<int> presented{0};
    std::thread presenter([&] {
        const QImage image = solid(64, 48, 0xFF445566);
        while (!stop.load()) {
            target->present(image, 0);
            // Read, so that each present calls the hook again.
            (void)target->latest();
            ++presented;
        }
    });
    // Let updates be posted and run while the thread presents.
    EXPECT_TRUE(qyntest::Eventually([&] { return presented.load() >= 200; },
                                    qyntest::kEventuallyBound, qyntest::kPumpQtEvents));
    delete widget;
    const int atDelete = presented.load();
    EXPECT_TRUE(qyntest::Eventually([&] { return presented.load() >= atDelete + 200; },
                                    qyntest::kEventuallyBound, qyntest::kPumpQtEvents));
    stop = true;
    presenter.join();
    drainQueuedCalls();
    SUCCEED();
}

}  // namespace
