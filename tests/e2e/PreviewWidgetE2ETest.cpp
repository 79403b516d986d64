// The live preview on screen: the emulator streams the four-colour clip,
// the IPC device wrapper hands its frames to AVPlayer with its default
// renderer, and PreviewWidget at 309 x 214 shows each colour in its
// quadrant. Writes the screenshot build/screens/preview.png.
#include "device/link/NetIPCDevice.h"
#include "preview/player/AVPlayer.h"
#include "preview/render/VideoD3DRender.h"
#include "support/LoopbackPeer.h"
#include "widgets/PreviewWidget.h"

#include "devemu/DevEmuFixture.h"
#include "support/ClipSupport.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>

namespace {

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24 &&
           std::abs(qBlue(a) - qBlue(b)) <= 24;
}

// Pixels well inside each quadrant of a 309 x 214 window, and their colours.
struct Probe {
    int x, y;
    QRgb colour;
};
constexpr Probe kProbes[] = {{77, 53, qRgb(255, 0, 0)},
                             {231, 53, qRgb(0, 255, 0)},
                             {77, 160, qRgb(0, 0, 255)},
                             {231, 160, qRgb(255, 255, 0)}};

bool showsQuadrants(const QImage& image) {
    if (image.size() != QSize(309, 214)) return false;
    for (const auto& p : kProbes)
        if (!near(image.pixel(p.x, p.y), p.colour)) return false;
    return true;
}

// Processes events until the condition holds, up to a generous bound.
template <typename Pred>
bool pumpUntil(Pred pred, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class PreviewWidgetE2E : public devemu::DevEmuFixture {};

TEST_F(PreviewWidgetE2E, FourColourClipShowsEachColourInItsQuadrant) {
    devemu::DeviceConfig cfg;
    cfg.streamFile = cliptest::fixture("quadrants_320x240.h264");
    cfg.width = 320;
    cfg.height = 240;
    auto& emulated = *startFleet({device(0, cfg)}).devices()[0];

    auto* widget = new PreviewWidget;
    widget->resize(309, 214);
    widget->show();
    AVPlayer player;
    auto render = std::dynamic_pointer_cast<VideoD3DRender>(player.renderer());
    ASSERT_TRUE(render) << "the default renderer composes the picture";
    const qyn::Rect rect = widget->previewRect();
    ASSERT_EQ(rect, (qyn::Rect{0, 0, 309, 214}));
    player.setWindow(widget->target(), &rect);
    player.stop().setChannelCount(1).start();

    std::array<std::uint8_t, 64> greeting{};
    const int s =
        qyn::test::ConnectAndGreet(emulated.config().ip.c_str(), emulated.dataPort(), greeting);
    ASSERT_GE(s, 0);
    auto* wrapper = new CNetIPCDevice();
    int error = -1;
    ASSERT_TRUE(wrapper->CreateDevice(s, greeting, &error)) << error;
    ASSERT_EQ(wrapper->Login(cfg.user, cfg.password), 0);
    wrapper->SetPlayer(&player);
    ASSERT_TRUE(wrapper->StartLiveStream(1));

    QImage shot;
    EXPECT_TRUE(pumpUntil([&] {
        shot = widget->grab().toImage();
        return showsQuadrants(shot);
    })) << "the widget never showed the four quadrants";
    for (const auto& p : kProbes) {
        const QRgb got = shot.pixel(p.x, p.y);
        EXPECT_TRUE(near(got, p.colour))
            << p.x << "," << p.y << ": " << qRed(got) << " " << qGreen(got) << " " << qBlue(got);
    }
    const QString dir = qyn::test::SourceQPath("/build/screens");
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + "/preview.png"));

    // The widget goes while the player renders on: the target outlives it.
    const auto composedBefore = render->compositions();
    delete widget;
    EXPECT_TRUE(pumpUntil([&] { return render->compositions() >= composedBefore + 10; }));

    EXPECT_TRUE(wrapper->StopLiveStream(1));
    player.stop();
    wrapper->Release();
}

}  // namespace
