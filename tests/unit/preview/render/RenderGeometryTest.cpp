// Where channels and pictures land in the window: fit and fill, the five
// regions, the two layouts, and the bounded picture queue.
#include "preview/render/VideoRender.h"
#include "support/PreviewFormats.h"
#include "support/Sanitized.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>

#ifndef QYN_TEST_SANITIZED
namespace {

// A buffer of this many bytes cannot be had while it is set (0: any can).
std::atomic<std::size_t> refusedBuffer{0};

}  // namespace

// The preview's byte buffers come from the nothrow array form.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    // Replaces the nothrow array new for the whole test binary; a nonzero size equal to
    // refusedBuffer gets null, any other size comes from the throwing form.
    if (size != 0 && size == refusedBuffer.load()) return nullptr;
    // An allocation failure becomes null instead of an exception, as the nothrow form requires.
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
#endif

namespace {

// Uses the default of Yuy2Format's third argument, which the renderer test sets to true.
qyn::BitmapInfoHeader format(int w, int h) {
    return qyn::test::Yuy2Format(w, h);
}

// A channel that can take a fit mode, so that fill and fit are tabled too.
struct GeometryCase {
    // Picture size, window, then the expected automatic and fit rectangles; the expected fill
    // rectangle is always the window itself.
    int width, height;
    qyn::Rect window;
    qyn::Rect autoRect, fitRect;
};

class DisplayRect : public ::testing::TestWithParam<GeometryCase> {};

// A lone channel with a null target is enough here, because the geometry depends only on the
// format and the window.
TEST_P(DisplayRect, AutoFillsUnlessSquareAndFitKeepsTheRatio) {
    const auto& c = GetParam();
    VideoChannelRender channel(0);
    auto f = format(c.width, c.height);
    channel.setFormat(&f);
    channel.setWindow(nullptr, &c.window);
    channel.computeDisplayRect();
    qyn::Rect shown;
    EXPECT_TRUE(channel.getDisplayRect(&shown));
    EXPECT_EQ(shown, c.autoRect);
    qyn::Rect fit, fill;
    channel.fitRect(&fit);
    channel.fillRect(&fill);
    EXPECT_EQ(fit, c.fitRect);
    EXPECT_EQ(fill, c.window);
}

// Fit for 1920 x 1080: height 309 * 1080 / 1920 ≈ 173.8 becomes 173, top (214 - 173) / 2 = 20; for
// the tall picture: width 214 * 240 / 320 = 160.5 becomes 160, left 10 + 74 = 84.
INSTANTIATE_TEST_SUITE_P(
    Window309x214, DisplayRect,
    ::testing::Values(
        // Not square: automatic fills the whole window.
        GeometryCase{1920, 1080, {0, 0, 309, 214}, {0, 0, 309, 214}, {0, 20, 309, 193}},
        // Square: ratio 1, newW 214, left (309 - 214) / 2 = 47.
        GeometryCase{1080, 1080, {0, 0, 309, 214}, {47, 0, 261, 214}, {47, 0, 261, 214}},
        // Tall picture in an offset window.
        GeometryCase{240, 320, {10, 20, 319, 234}, {10, 20, 319, 234}, {84, 20, 244, 234}},
        // No height: no ratio, so fit fills rather than divide by zero.
        GeometryCase{0, 0, {0, 0, 309, 214}, {0, 0, 309, 214}, {0, 0, 309, 214}},
        GeometryCase{640, 0, {0, 0, 309, 214}, {0, 0, 309, 214}, {0, 0, 309, 214}}));

// The display rectangle is computed once and then kept until the window changes.
TEST(DisplayRectLifetime, ComputedOnceUntilTheWindowChanges) {
    VideoChannelRender channel(0);
    auto f = format(1080, 1080);
    channel.setFormat(&f);
    qyn::Rect window{0, 0, 309, 214};
    channel.setWindow(nullptr, &window);
    channel.computeDisplayRect();
    qyn::Rect bigger{0, 0, 618, 428};
    auto g = format(1920, 1080);
    // Still {47, 0, 261, 214} from the square format, although the new picture is not square.
    channel.setFormat(&g);  // a format change alone does not recompute here
    channel.computeDisplayRect();
    qyn::Rect shown;
    channel.getDisplayRect(&shown);
    EXPECT_EQ(shown, (qyn::Rect{47, 0, 261, 214}));
    // With the new window, the 1920 x 1080 format fills it automatically.
    channel.setWindow(nullptr, &bigger);
    channel.computeDisplayRect();
    channel.getDisplayRect(&shown);
    EXPECT_EQ(shown, bigger);
}

struct RegionCase {
    int width, height;
    qyn::Rect window;
    std::array<qyn::Rect, 5> source;
    // Only the destinations the example gives; zero rectangles are not checked.
    std::array<qyn::Rect, 5> destination;
};

class FiveRegions : public ::testing::TestWithParam<RegionCase> {};

// Source edges fall on pixel pairs, so left and right are even; each destination is twice its
// source, e.g. 212 x 162 becomes 424 x 324.
TEST_P(FiveRegions, RegionsOnPixelPairsShownAtTwiceTheirSize) {
    const auto& c = GetParam();
    VideoChannelRender channel(0);
    auto f = format(c.width, c.height);
    channel.setFormat(&f);
    channel.setWindow(nullptr, &c.window);
    channel.computeFiveRegions();
    ASSERT_TRUE(channel.regionsValid());
    for (size_t i = 0; i < 5; ++i) {
        // Zero rectangles in the table mean the entry is not checked.
        if (c.source[i] != qyn::Rect{}) {
            EXPECT_EQ(channel.sourceRegions()[i], c.source[i]) << i;
        }
        if (c.destination[i] != qyn::Rect{}) {
            EXPECT_EQ(channel.destinationRegions()[i], c.destination[i]) << i;
        }
        // The even-edge rule is checked on all five regions, listed or not.
        EXPECT_EQ(channel.sourceRegions()[i].left % 2, 0) << i;
        EXPECT_EQ(channel.sourceRegions()[i].right % 2, 0) << i;
    }
}

// The centre destination of 1920 x 1080 is centred on (960, 540): 960 - 288 = 672, 540 - 141 =
// 399, twice the 288 x 141 source.
INSTANTIATE_TEST_SUITE_P(
    Examples, FiveRegions,
    ::testing::Values(RegionCase{1920,
                                 1080,
                                 {0, 0, 1920, 1080},
                                 {{{152, 70, 364, 232},
                                   {1556, 70, 1766, 232},
                                   {152, 848, 364, 1010},
                                   {1556, 848, 1766, 1010},
                                   {816, 453, 1104, 594}}},
                                 {{{0, 0, 424, 324},
                                   {1496, 0, 1920, 324},
                                   {0, 756, 424, 1080},
                                   {1496, 756, 1920, 1080},
                                   {672, 399, 1248, 681}}}},
                      RegionCase{3840,
                                 2160,
                                 {0, 0, 3840, 2160},
                                 {{{460, 162, 864, 648}, {}, {}, {}, {1536, 810, 2304, 1350}}},
                                 {{{0, 0, 808, 972}, {3032, 0, 3840, 972}, {}, {}, {}}}},
                      // A small window: the destinations reach beyond it, unclipped.
                      RegionCase{1920,
                                 1080,
                                 {0, 0, 309, 214},
                                 {{{152, 70, 364, 232}, {}, {}, {}, {}}},
                                 {{{0, 0, 424, 324}, {-115, 0, 309, 324}, {}, {}, {}}}}));

// Mode, channel number, and the place the channel should get.
struct LayoutCase {
    int mode;
    int channel;
    qyn::Rect expected;  // zero: no place
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// A channel gets its place when it is created; a channel the mode has no room for is still listed,
// with a zero rectangle.
TEST_P(Layout, ChannelGetsItsPlaceWhenItIsMade) {
    const auto& c = GetParam();
    VideoRender render;
    qyn::Rect window{0, 0, 309, 214};
    render.setWindow(nullptr, &window);
    render.setLayoutMode(c.mode);
    auto f = format(320, 240);
    ASSERT_TRUE(render.setChannelFormat(c.channel, &f));
    auto channel = render.findChannel(c.channel);
    ASSERT_TRUE(channel);  // listed even without a place
    EXPECT_EQ(channel->windowRect(), c.expected);
    EXPECT_EQ(channel->format(), f);
}

// In mode 2, 309 splits into 0 to 154 and 155 to 309, leaving column 154 to neither channel; mode
// 7 gives channel 0 the whole window, as mode 1 does.
INSTANTIATE_TEST_SUITE_P(Modes, Layout,
                         ::testing::Values(LayoutCase{1, 0, {0, 0, 309, 214}}, LayoutCase{1, 1, {}},
                                           LayoutCase{2, 0, {0, 0, 154, 214}},
                                           LayoutCase{2, 1, {155, 0, 309, 214}},
                                           LayoutCase{2, 2, {}},
                                           LayoutCase{7, 0, {0, 0, 309, 214}}));

// A second format for the same channel replaces the first and does not add another channel.
TEST(Render, SetChannelFormatTwiceKeepsOneChannelWithTheNewFormat) {
    VideoRender render;
    auto a = format(320, 240);
    auto b = format(640, 480);
    EXPECT_TRUE(render.setChannelFormat(0, &a));
    EXPECT_TRUE(render.setChannelFormat(0, &b));
    EXPECT_EQ(render.channelCount(), 1u);
    EXPECT_EQ(render.findChannel(0)->format(), b);
    EXPECT_FALSE(render.findChannel(1));
}

// A window change does not move a channel that already exists.
TEST(Render, ExistingChannelsKeepTheirPlaceWhenTheWindowChanges) {
    VideoRender render;
    qyn::Rect window{0, 0, 309, 214};
    render.setWindow(nullptr, &window);
    auto f = format(320, 240);
    render.setChannelFormat(0, &f);
    qyn::Rect other{0, 0, 100, 100};
    render.setWindow(nullptr, &other);
    EXPECT_EQ(render.findChannel(0)->windowRect(), window);
    // uninit removes every channel.
    render.uninit();
    EXPECT_EQ(render.channelCount(), 0u);
}

// A 4-byte picture holding its own number, copied in host byte order, so the order in which
// pictures are shown can be read back.
_decode_frameInfo picture(std::uint32_t number) {
    _decode_frameInfo p;
    p.length = 4;
    p.data = qyn::newBytes(4);
    std::memcpy(p.data.get(), &number, 4);
    p.extraWord1 = number;
    return p;
}

// The queue keeps its length plus one; the default of 10 holds 11, so pictures 9 to 19 survive.
TEST(ChannelQueue, TwentyPushesKeepTheElevenNewestAndDrawShowsThemInOrder) {
    VideoRender render;
    auto f = format(320, 240);
    render.setChannelFormat(0, &f);
    for (std::uint32_t i = 0; i < 20; ++i) {
        auto p = picture(i);
        EXPECT_TRUE(render.pushFrame(0, &p));
    }
    auto channel = render.findChannel(0);
    ASSERT_EQ(channel->queuedFrames(), 11u);
    // Each currentFrame call moves to the next queued picture, oldest first.
    for (std::uint32_t expected = 9; expected < 20; ++expected) {
        auto current = channel->currentFrame();
        ASSERT_TRUE(current);
        std::uint32_t got = 0;
        std::memcpy(&got, current->data.get(), 4);
        EXPECT_EQ(got, expected);
    }
    // Nothing new: the last picture stays.
    auto last = channel->currentFrame();
    // Once the queue is empty, the last picture taken stays current.
    ASSERT_TRUE(last);
    EXPECT_EQ(last->extraWord1, 19u);
    // clear drops the current picture as well.
    channel->clear();
    EXPECT_FALSE(channel->currentFrame());
}

// A picture a channel cannot copy is lost there: the push says so, and
// the next picture is taken as usual.
TEST(ChannelQueue, APictureThatCannotBeCopiedIsReported) {
#ifdef QYN_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer owns the allocator";
#else
    // The sanitized build owns the allocator, so the replaced new is absent there.
    VideoRender render;
    auto f = format(320, 240);
    render.setChannelFormat(0, &f);
    _decode_frameInfo big;
    big.length = 777777;
    big.data = qyn::newBytes(big.length);
    ASSERT_TRUE(big.data);
    // The channel asks for the length plus qyn::kBufferPadding bytes, so only its copy is refused;
    // the test's own buffer was allocated before this line.
    refusedBuffer = big.length + qyn::kBufferPadding;
    const bool bigQueued = render.pushFrame(0, &big);
    auto small = picture(7);
    const bool smallQueued = render.pushFrame(0, &small);
    // Reset before the checks, so that the retry below can allocate.
    refusedBuffer = 0;
    EXPECT_FALSE(bigQueued);
    EXPECT_TRUE(smallQueued);
    auto channel = render.findChannel(0);
    ASSERT_EQ(channel->queuedFrames(), 1u);
    EXPECT_EQ(channel->currentFrame()->extraWord1, 7u);
    // The same big picture is accepted once the refusal is lifted, so a failed copy leaves the
    // channel able to take pictures.
    EXPECT_TRUE(render.pushFrame(0, &big)) << "copied once memory is there";
#endif
}

// setQueueLength reaches only the channels that exist at the call.
TEST(ChannelQueue, QueueLengthReachesListedChannelsOnly) {
    VideoRender render;
    auto f = format(320, 240);
    render.setChannelFormat(0, &f);
    // A length of 2 keeps 3 pictures in channel 0.
    render.setQueueLength(2);
    render.setChannelFormat(1, &f);  // made later: starts with 10
    for (std::uint32_t i = 0; i < 20; ++i) {
        auto p = picture(i);
        EXPECT_TRUE(render.pushFrame(0, &p));
        EXPECT_TRUE(render.pushFrame(1, &p));
    }
    // Channel 0 holds 2 + 1 pictures; channel 1, created after the call, keeps the default and
    // holds 11.
    EXPECT_EQ(render.findChannel(0)->queuedFrames(), 3u);
    EXPECT_EQ(render.findChannel(1)->queuedFrames(), 11u);
}

// The channel draw callback is copied into each channel when the channel is made, so clearing it
// later leaves channel 0 with its copy.
TEST(Render, FiveRegionModeReachesChannelsAndDrawCallbackIsCopiedAtCreation) {
    VideoRender render;
    auto f = format(320, 240);
    int calls = 0;
    render.setChannelDrawCallback([&](int, QPainter&, const qyn::Rect&) { ++calls; });
    render.setChannelFormat(0, &f);
    // Channel 1, made after this call, gets the empty callback.
    render.setChannelDrawCallback({});
    render.setChannelFormat(1, &f);
    render.setFiveRegionMode(true);
    EXPECT_TRUE(render.findChannel(0)->fiveRegionMode());
    // The per-channel setting overrides the mode that setFiveRegionMode gave channel 1.
    render.setChannelFiveRegionMode(1, false);
    EXPECT_FALSE(render.findChannel(1)->fiveRegionMode());
    render.removeChannel(0);
    EXPECT_FALSE(render.findChannel(0));
    qyn::Rect r;
    // A removed channel has no display rectangle; channel 1 still answers.
    EXPECT_FALSE(render.getDisplayRect(0, &r));
    EXPECT_TRUE(render.getDisplayRect(1, &r));
}

}  // namespace
