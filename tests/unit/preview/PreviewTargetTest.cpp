// The preview target keeps the latest picture of the current session only,
// and tells each change of it, its loss too.
#include "preview/PreviewTarget.h"

#include <gtest/gtest.h>

namespace {

QImage filled(QColor color) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

TEST(PreviewTarget, StaleGenerationChangesNothing) {
    qyn::PreviewTarget target;
    int hooks = 0;
    target.setPresentHook([&] { ++hooks; });
    const auto first = target.beginSession();
    EXPECT_TRUE(target.present(filled(Qt::red), first));
    EXPECT_EQ(target.latest().pixelColor(0, 0), QColor(Qt::red));
    const auto second = target.beginSession();
    EXPECT_GT(second, first);
    EXPECT_EQ(target.generation(), second);
    // The new session shows nothing of the first one's.
    EXPECT_EQ(hooks, 2);
    EXPECT_TRUE(target.latest().isNull());
    // A player of the first road still stopping: ignored, no hook.
    EXPECT_FALSE(target.present(filled(Qt::blue), first));
    EXPECT_FALSE(target.clear(first));
    EXPECT_EQ(hooks, 2);
    EXPECT_TRUE(target.latest().isNull());
    EXPECT_TRUE(target.present(filled(Qt::green), second));
    EXPECT_EQ(target.latest().pixelColor(0, 0), QColor(Qt::green));
    EXPECT_TRUE(target.clear(second));
    EXPECT_TRUE(target.latest().isNull());
}

TEST(PreviewTarget, HookOncePerImageUntilRead) {
    qyn::PreviewTarget target;
    int hooks = 0;
    target.setPresentHook([&] { ++hooks; });
    const auto g = target.beginSession();
    target.present(filled(Qt::red), g);
    target.present(filled(Qt::green), g);
    target.present(filled(Qt::blue), g);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(target.latest().pixelColor(0, 0), QColor(Qt::blue));
    target.present(filled(Qt::red), g);
    EXPECT_EQ(hooks, 2);
    target.setPresentHook({});
    target.latest();
    target.present(filled(Qt::green), g);
    EXPECT_EQ(hooks, 2);
}

// A stopped player's picture goes from the screen as a new one comes: the
// drop is told like a picture, once until read, and only when there was a
// picture to drop.
TEST(PreviewTarget, DroppingThePictureIsToldLikeANewOne) {
    qyn::PreviewTarget target;
    int hooks = 0;
    target.setPresentHook([&] { ++hooks; });
    const auto g = target.beginSession();
    EXPECT_EQ(hooks, 0);  // nothing was shown
    EXPECT_TRUE(target.clear(g));
    EXPECT_EQ(hooks, 0);

    target.present(filled(Qt::red), g);
    EXPECT_EQ(hooks, 1);
    EXPECT_FALSE(target.latest().isNull());
    EXPECT_TRUE(target.clear(g));
    EXPECT_EQ(hooks, 2);
    EXPECT_TRUE(target.latest().isNull());
    EXPECT_TRUE(target.clear(g));
    EXPECT_EQ(hooks, 2);

    // Dropped before it was read: the one call already made covers both.
    target.present(filled(Qt::green), g);
    EXPECT_TRUE(target.clear(g));
    EXPECT_EQ(hooks, 3);
    EXPECT_TRUE(target.latest().isNull());

    // A new session drops what the last one left.
    target.present(filled(Qt::blue), g);
    target.latest();
    const auto next = target.beginSession();
    EXPECT_EQ(hooks, 5);
    EXPECT_TRUE(target.latest().isNull());
    EXPECT_TRUE(target.present(filled(Qt::red), next));
    EXPECT_EQ(hooks, 6);
}

}  // namespace
