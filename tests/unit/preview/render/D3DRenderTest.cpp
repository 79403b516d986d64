// The software compositor's pixels: display rectangles, bars, five regions
// clipped to the channel's place, overlays, the scaling state, refused
// pictures, and the channel draw callback's two calls.
#include "preview/render/VideoD3DRender.h"
#include "support/PreviewFormats.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using Colour = QRgb;

// A YUY2 picture of BT.601 limited-range samples; the chroma of a pixel
// pair comes from its first pixel.
std::vector<std::uint8_t> yuy2Picture(int w, int h, const std::function<Colour(int, int)>& at) {
    // Two bytes per pixel, each pixel pair packed as Y0 U Y1 V; the loop below fills whole pairs,
    // so the widths used here are even.
    std::vector<std::uint8_t> out(static_cast<size_t>(w) * h * 2);
    // Limited-range luma runs from 16 for black to 235 for white; grey 128 gives 16 + 219 * 128 /
    // 255 ≈ 125.9, which rounds to 126.
    auto y = [](Colour c) {
        return static_cast<std::uint8_t>(
            std::lround(16 + (65.481 * qRed(c) + 128.553 * qGreen(c) + 24.966 * qBlue(c)) / 255.0));
    };
    for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; x += 2) {
            const Colour a = at(x, row);
            const Colour b = at(x + 1, row);
            // Byte offset of the pair: (row * w + x) * 2, e.g. row 1, x 2, w 320 gives (320 + 2) *
            // 2 = 644.
            std::uint8_t* p = &out[(static_cast<size_t>(row) * w + x) * 2];
            p[0] = y(a);
            // U uses only the first pixel a; pure blue gives 128 + 112 = 240.
            p[1] = static_cast<std::uint8_t>(std::lround(
                128 + (-37.797 * qRed(a) - 74.203 * qGreen(a) + 112.0 * qBlue(a)) / 255.0));
            p[2] = y(b);
            // V is also taken from a, not b, so a pair whose two pixels differ shows the first
            // pixel's chroma; pure red gives 128 + 112 = 240.
            p[3] = static_cast<std::uint8_t>(std::lround(
                128 + (112.0 * qRed(a) - 93.786 * qGreen(a) - 18.214 * qBlue(a)) / 255.0));
        }
    }
    return out;
}

qyn::BitmapInfoHeader yuy2Format(int w, int h) {
    return qyn::test::Yuy2Format(w, h, true);
}

// Copies the picture into a buffer of its own from qyn::newBytes; number goes into extraWord1 so
// that successive pushes can carry different numbers, and every record is marked as a key frame.
_decode_frameInfo record(const std::vector<std::uint8_t>& picture, std::uint32_t number = 1) {
    _decode_frameInfo r;
    r.length = static_cast<std::uint32_t>(picture.size());
    r.data = qyn::newBytes(picture.size());
    std::copy(picture.begin(), picture.end(), r.data.get());
    r.extraWord1 = number;
    r.keyFrame = 1;
    return r;
}

// Alpha is ignored; each of red, green and blue must lie within tolerance.
bool near(Colour a, Colour b, int tolerance = 4) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Formats a colour as (r,g,b) for failure messages.
std::string text(Colour c) {
    char b[32];
    std::snprintf(b, sizeof b, "(%d,%d,%d)", qRed(c), qGreen(c), qBlue(c));
    return b;
}

// QRgb values are ARGB with alpha 0xFF; expectations compare only their RGB parts.
constexpr Colour kBlack = 0xFF000000;
constexpr Colour kRed = 0xFFFF0000;
constexpr Colour kGreen = 0xFF00FF00;
constexpr Colour kBlue = 0xFF0000FF;
constexpr Colour kYellow = 0xFFFFFF00;
constexpr Colour kMagenta = 0xFFFF00FF;
constexpr Colour kGrey = 0xFF808080;

class D3DRenderTest : public ::testing::Test {
protected:
    // Every test starts with a 309 x 214 window, the size all the expected rectangles below are
    // worked out from.
    void SetUp() override { setWindow({0, 0, 309, 214}); }
    // The renderer is handed the address of the fixture's own rectangle, which lives as long as
    // the fixture does.
    void setWindow(qyn::Rect rect) {
        window = rect;
        render.setWindow(target, &window);
    }
    // Empty when the channel does not exist or is not a VideoD3DChannelRender.
    std::shared_ptr<VideoD3DChannelRender> channel(int n = 0) {
        return std::dynamic_pointer_cast<VideoD3DChannelRender>(render.findChannel(n));
    }
    // The ASSERT here returns only from this helper, not from the calling test; with a refused
    // format nothing is pushed or drawn.
    void show(int w, int h, const std::function<Colour(int, int)>& at, int ch = 0) {
        const auto f = yuy2Format(w, h);
        ASSERT_TRUE(render.setChannelFormat(ch, &f));
        const auto frame = record(yuy2Picture(w, h, at));
        EXPECT_TRUE(render.pushFrame(ch, &frame));
        render.draw();
    }
    // Counts pixels of the image whose colour is not what expected says.
    int wrongPixels(const QImage& image, const std::function<Colour(int, int)>& expected,
                    int tolerance = 4) {
        int wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const Colour want = expected(x, y);
                const Colour got = image.pixel(x, y);
                // Black must match exactly in its RGB bits, other colours within tolerance; only
                // the first five mismatches are reported, but every one is counted.
                const bool ok = want == kBlack ? (got & 0xFFFFFF) == 0 : near(got, want, tolerance);
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << text(got)
                                  << ", expected " << text(want);
            }
        return wrong;
    }

    // latest() returns the last image the renderer presented to this target, or a null image when
    // there is none.
    std::shared_ptr<qyn::PreviewTarget> target = std::make_shared<qyn::PreviewTarget>();
    VideoD3DRender render;
    qyn::Rect window;
};

// A draw with no channel still presents a black RGB32 image at the window size, and acceptsFormat
// answers true even for a made-up code.
TEST_F(D3DRenderTest, InitPresentsBlackAtTheWindowSize) {
    render.draw();
    const QImage image = target->latest();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(309, 214));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(wrongPixels(image, [](int, int) { return kBlack; }), 0);
    EXPECT_TRUE(render.acceptsFormat(qyn::fourcc("YUY2")));
    EXPECT_TRUE(render.acceptsFormat(qyn::fourcc("ABCD")));
}

TEST_F(D3DRenderTest, SolidPictureFillsItsDisplayRectBlackElsewhere) {
    // Two halves: channel 0 gets {0, 0, 154, 214}, the rest stays black.
    render.setLayoutMode(2);
    // 320 x 240 is not square, so the automatic rectangle fills the whole half rather than keeping
    // the ratio.
    show(320, 240, [](int, int) { return kGrey; });
    qyn::Rect display;
    ASSERT_TRUE(render.getDisplayRect(0, &display));
    EXPECT_EQ(display, (qyn::Rect{0, 0, 154, 214}));
    EXPECT_EQ(wrongPixels(target->latest(), [](int x, int) { return x < 154 ? kGrey : kBlack; }),
              0);
}

// A square picture keeps ratio 1: height 214, width 214, left (309 - 214) / 2 = 47, right 47 + 214
// = 261.
TEST_F(D3DRenderTest, SquarePictureLeavesBarsOutside47To261) {
    show(240, 240, [](int, int) { return kYellow; });
    qyn::Rect display;
    ASSERT_TRUE(render.getDisplayRect(0, &display));
    EXPECT_EQ(display, (qyn::Rect{47, 0, 261, 214}));
    EXPECT_EQ(wrongPixels(target->latest(),
                          [](int x, int) { return x >= 47 && x < 261 ? kYellow : kBlack; }),
              0);
}

// The window callback runs once per draw, after the picture, in window coordinates: QRect(10, 20,
// 30, 40) covers x 10 to 39 and y 20 to 59.
TEST_F(D3DRenderTest, WindowCallbackGetsTheWindowRectAndItsMarksShow) {
    std::vector<qyn::Rect> seen;
    render.setDrawCallback([&](QPainter& painter, const qyn::Rect& rect) {
        seen.push_back(rect);
        painter.fillRect(QRect(10, 20, 30, 40), QColor(kBlue));
    });
    show(320, 240, [](int, int) { return kGrey; });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (qyn::Rect{0, 0, 309, 214}));
    EXPECT_EQ(wrongPixels(target->latest(),
                          [](int x, int y) {
                              return x >= 10 && x < 40 && y >= 20 && y < 60 ? kBlue : kGrey;
                          }),
              0);
}

// Counts how often the channel builds its scaling state: an equal format reuses it, while any
// changed field such as biSizeImage builds a new one.
TEST_F(D3DRenderTest, EqualFormatsKeepTheScalingStateASizeImageChangeRemakesIt) {
    show(320, 240, [](int, int) { return kGrey; });
    auto c = channel();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->scalerStatesMade(), 1);
    auto same = yuy2Format(320, 240);
    EXPECT_TRUE(c->setFormat(&same));
    EXPECT_EQ(c->scalerStatesMade(), 1);
    EXPECT_TRUE(c->hasSurface());
    auto other = same;
    other.biSizeImage += 1;
    EXPECT_TRUE(c->setFormat(&other));
    EXPECT_EQ(c->scalerStatesMade(), 2);
    // Not YUY2: no scaling state, nothing drawn.
    auto rgb = same;
    // Compression 0 with 24 bits is a non-YUY2 format: setFormat refuses it and builds no state.
    rgb.biCompression = 0;
    rgb.biBitCount = 24;
    EXPECT_FALSE(c->setFormat(&rgb));
    EXPECT_EQ(c->scalerStatesMade(), 2);
}

// compositions() counts composed images; draws with no new picture present without composing
// again.
TEST_F(D3DRenderTest, RecomposesOnlyOnANewPicture) {
    show(320, 240, [](int, int) { return kGrey; });
    const auto once = render.compositions();
    render.draw();
    render.draw();
    EXPECT_EQ(render.compositions(), once);
    // Frame number 2 marks this as a different picture from the first one show pushed.
    const auto frame = record(yuy2Picture(320, 240, [](int, int) { return kRed; }), 2);
    EXPECT_TRUE(render.pushFrame(0, &frame));
    render.draw();
    EXPECT_EQ(render.compositions(), once + 1);
    EXPECT_EQ(wrongPixels(target->latest(), [](int, int) { return kRed; }), 0);
    // A new window composes again.
    setWindow({0, 0, 200, 100});
    render.draw();
    EXPECT_EQ(render.compositions(), once + 2);
    EXPECT_EQ(target->latest().size(), QSize(200, 100));
}

// Quadrants of a 640 x 480 picture, with a magenta box round its centre.
Colour quadrants640(int x, int y) {
    // The magenta box is 160 x 120, centred on (320, 240); outside it, the picture's four quarters
    // are red, green, blue and yellow.
    if (x >= 240 && x < 400 && y >= 180 && y < 300) return kMagenta;
    if (y < 240) return x < 320 ? kRed : kGreen;
    return x < 320 ? kBlue : kYellow;
}

// The channel centre is (77, 107): x 77 - 96 = -19 to 77 + 96 = 173, y 107 - 63 = 44 to 107 + 63 =
// 170.
TEST_F(D3DRenderTest, FiveRegionsLandInTheirCornersClippedToTheChannel) {
    // Channel 0 has the left half {0, 0, 154, 214}; its centre region,
    // twice 96 x 63, reaches from x -19 to 173 and is clipped at 154.
    render.setLayoutMode(2);
    const auto f = yuy2Format(640, 480);
    ASSERT_TRUE(render.setChannelFormat(0, &f));
    render.setFiveRegionMode(true);
    const auto frame = record(yuy2Picture(640, 480, quadrants640));
    EXPECT_TRUE(render.pushFrame(0, &frame));
    render.draw();
    auto c = channel();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->destinationRegions()[4], (qyn::Rect{-19, 44, 173, 170}));
    const QImage image = target->latest();
    ASSERT_EQ(image.size(), QSize(309, 214));
    auto at = [&](int x, int y) { return image.pixel(x, y); };
    EXPECT_TRUE(near(at(5, 5), kRed)) << text(at(5, 5));
    EXPECT_TRUE(near(at(150, 5), kGreen)) << text(at(150, 5));
    EXPECT_TRUE(near(at(5, 208), kBlue)) << text(at(5, 208));
    EXPECT_TRUE(near(at(150, 208), kYellow)) << text(at(150, 208));
    EXPECT_TRUE(near(at(77, 107), kMagenta)) << text(at(77, 107));
    // Magenta at x 0 and x 153 shows that the centre region is clipped to the channel's edges, not
    // dropped.
    EXPECT_TRUE(near(at(0, 107), kMagenta)) << text(at(0, 107));
    EXPECT_TRUE(near(at(153, 107), kMagenta)) << text(at(153, 107));
    for (int y = 0; y < 214; ++y)
        for (int x = 154; x < 309; ++x)
            ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF, 0u) << "past the channel at " << x << "," << y;
}

// Sampling divides x by 3 and scales y by 480 / 1080, so the big picture repeats the 640 x 480
// pattern; the tolerance is 6 to absorb scaling blur at the centre.
TEST_F(D3DRenderTest, FiveRegionsOfALargePictureInASmallWindow) {
    // Every destination overruns a 60 x 40 window; the centre covers it.
    setWindow({0, 0, 60, 40});
    const auto f = yuy2Format(1920, 1080);
    ASSERT_TRUE(render.setChannelFormat(0, &f));
    render.setFiveRegionMode(true);
    auto scaled = [](int x, int y) { return quadrants640(x / 3, y * 480 / 1080); };
    const auto frame = record(yuy2Picture(1920, 1080, scaled));
    EXPECT_TRUE(render.pushFrame(0, &frame));
    render.draw();
    EXPECT_EQ(wrongPixels(
                  target->latest(), [](int, int) { return kMagenta; }, 6),
              0);
}

// The picture samples quadrants640 at twice its coordinates, so it has the same layout at half the
// size.
TEST_F(D3DRenderTest, FiveRegionsOfASmallPictureAllShow) {
    // 320 x 240 in 309 x 214: nothing overruns; corners and centre show.
    const auto f = yuy2Format(320, 240);
    ASSERT_TRUE(render.setChannelFormat(0, &f));
    render.setFiveRegionMode(true);
    const auto frame =
        record(yuy2Picture(320, 240, [](int x, int y) { return quadrants640(x * 2, y * 2); }));
    EXPECT_TRUE(render.pushFrame(0, &frame));
    render.draw();
    const QImage image = target->latest();
    auto c = channel();
    ASSERT_TRUE(c);
    const Colour expected[5] = {kRed, kGreen, kBlue, kYellow, kMagenta};
    for (int i = 0; i < 5; ++i) {
        const auto& d = c->destinationRegions()[static_cast<size_t>(i)];
        // Midpoints of the destination rectangles, where no edge blur reaches.
        const int x = (d.left + d.right) / 2;
        const int y = (d.top + d.bottom) / 2;
        EXPECT_TRUE(near(image.pixel(x, y), expected[i])) << i << " " << text(image.pixel(x, y));
    }
    // Between the regions nothing is drawn.
    EXPECT_EQ(image.pixel(154, 5) & 0xFFFFFF, 0u);
}

// The YUY2 size is 320 * 240 * 2 = 153600 bytes; 153598, 153602 and 0 are all refused.
TEST_F(D3DRenderTest, PicturesNotExactlyTheFormatsSizeAreRefused) {
    const auto f = yuy2Format(320, 240);
    ASSERT_TRUE(render.setChannelFormat(0, &f));
    auto c = channel();
    ASSERT_TRUE(c);
    for (size_t length : {320u * 240u * 2u - 2u, 320u * 240u * 2u + 2u, 0u}) {
        std::vector<std::uint8_t> picture(length, 0xEB);
        EXPECT_FALSE(c->copyToSurface(picture.data(), static_cast<int>(length))) << length;
        const auto frame = record(picture);
        EXPECT_TRUE(render.pushFrame(0, &frame));
        render.draw();
        // pushFrame accepts the wrong-sized picture, but draw leaves the channel without a
        // surface, so the window stays black.
        EXPECT_FALSE(c->hasSurface()) << length;
    }
    EXPECT_EQ(wrongPixels(target->latest(), [](int, int) { return kBlack; }), 0);
    // Null data is refused even at the right length, and so is a negative length.
    EXPECT_FALSE(c->copyToSurface(nullptr, 320 * 240 * 2));
    EXPECT_FALSE(c->copyToSurface(nullptr, -1));
}

// uninit drops every channel and clears the target's image.
TEST_F(D3DRenderTest, UninitClearsTheTargetAndTheNextStartIsBlack) {
    show(320, 240, [](int, int) { return kGrey; });
    ASSERT_FALSE(target->latest().isNull());
    render.uninit();
    EXPECT_TRUE(target->latest().isNull());
    EXPECT_EQ(render.channelCount(), 0u);
    // No channel is made without init.
    const auto f = yuy2Format(320, 240);
    // Before init, no channel can be created and draw presents nothing.
    EXPECT_FALSE(render.setChannelFormat(0, &f));
    render.draw();
    EXPECT_TRUE(target->latest().isNull());
    render.init();
    render.draw();
    EXPECT_EQ(wrongPixels(target->latest(), [](int, int) { return kBlack; }), 0);
}

// Per draw, the channel callback is called first with a painter on the channel's picture, then
// with one on the composed window image.
TEST_F(D3DRenderTest, ChannelCallbackRunsOnThePictureThenOnTheComposedImage) {
    struct Call {
        int channel;
        QSize device;
        qyn::Rect rect;
    };
    std::vector<Call> calls;
    // The painter's device size tells which of the two calls this is.
    render.setChannelDrawCallback([&](int ch, QPainter& painter, const qyn::Rect& rect) {
        const QSize device(painter.device()->width(), painter.device()->height());
        calls.push_back({ch, device, rect});
        // On the picture: a mark in its top-left 32 x 24 pixels.
        if (device == QSize(320, 240)) painter.fillRect(QRect(0, 0, 32, 24), QColor(kBlue));
    });
    show(320, 240, [](int, int) { return kGrey; });
    // One show gives exactly two calls: the picture at 320 x 240 with the channel's place, then
    // the 309 x 214 window with its display rectangle.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].channel, 0);
    EXPECT_EQ(calls[0].device, QSize(320, 240));
    EXPECT_EQ(calls[0].rect, (qyn::Rect{0, 0, 309, 214}));  // the channel's place
    EXPECT_EQ(calls[1].device, QSize(309, 214));
    EXPECT_EQ(calls[1].rect, (qyn::Rect{0, 0, 309, 214}));  // its display rectangle
    const QImage image = target->latest();
    // The mark scaled with the picture: about 31 x 21 in the window.
    EXPECT_TRUE(near(image.pixel(5, 5), kBlue)) << text(image.pixel(5, 5));
    EXPECT_TRUE(near(image.pixel(25, 17), kBlue)) << text(image.pixel(25, 17));
    EXPECT_TRUE(near(image.pixel(40, 30), kGrey)) << text(image.pixel(40, 30));
    EXPECT_TRUE(near(image.pixel(200, 150), kGrey));
}

// Without a target, draws neither compose nor present, and latest() stays null.
TEST_F(D3DRenderTest, WithoutATargetNothingIsPresented) {
    render.clearWindow();
    show(320, 240, [](int, int) { return kGrey; });
    EXPECT_EQ(render.compositions(), 0u);
    EXPECT_TRUE(target->latest().isNull());
}

}  // namespace
