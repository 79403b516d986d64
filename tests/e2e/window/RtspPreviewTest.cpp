// The preview road over RTSP: a camera whose manufacturer is "DI_RURU" is
// played from the emulator's RTSP server on the port the device services
// use (554). That port is only had in a network namespace of our own, so the
// cases run under in-own-netns.sh and skip in the plain runs of the suite.
#include <netinet/in.h>
#include <sys/socket.h>

#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

#include "WindowSuite.h"
#include "foundation/system/UniqueFd.h"
#include "support/ClipSupport.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNLabel.h"

namespace windowsuite {
namespace {

constexpr uint16_t kRtspPort = 554;        // the device services' RTSP port
const char kDefaultPassword[] = "907318";  // the tool's default device password

// Binds 127.0.0.1:554 for a moment: the namespace lets the devices have it.
bool rtspPortFree() {
    qyn::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kRtspPort);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

class RtspPreview : public WindowSuite {
protected:
    void SetUp() override {
        // in-own-netns.sh marks the namespace it made; outside one, port
        // 554 is the host's, shared with whatever else runs there.
        if (qEnvironmentVariableIsEmpty("QYN_TEST_OWN_NETNS")) {
            GTEST_SKIP() << "needs a network namespace of its own: run by e2e_window_rtsp";
        }
        ASSERT_TRUE(rtspPortFree()) << "127.0.0.1:554 cannot be bound in the namespace";
        WindowSuite::SetUp();
    }

    // A camera previewed over RTSP, streaming a real clip on port 554.
    static devemu::DeviceConfig rtspCamera(const std::string& password) {
        devemu::DeviceConfig c;
        c.manufacturer = "DI_RURU";
        c.password = password;
        c.rtspPort = kRtspPort;
        c.rtspAuth = "digest";
        c.streamFile = cliptest::fixture("testsrc2_320x240.h264");
        return c;
    }

    std::vector<std::string> rtspLines(const std::string& mac) {
        std::vector<std::string> out;
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            if (e.road == "rtsp") {
                out.push_back(e.request + " " + e.credentials + " " + std::to_string(e.result));
            }
        }
        return out;
    }
    size_t onRoad(const std::string& mac, const std::string& road) {
        size_t n = 0;
        for (const auto& e : fleet().transcript().entriesFor(mac)) n += e.road == road;
        return n;
    }
    bool rtspHas(const std::string& mac, const std::string& line) {
        const auto lines = rtspLines(mac);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // A camera on the binary road showing four still colours: lime at the
    // top right, where the RTSP clip has its cyan bar.
    static devemu::DeviceConfig binaryCamera() {
        devemu::DeviceConfig c;
        c.password = kDefaultPassword;
        c.streamFile = cliptest::fixture("quadrants_320x240.h264");
        return c;
    }
    static bool lime(QRgb c) { return qGreen(c) > 180 && qRed(c) < 90 && qBlue(c) < 90; }
    static bool cyan(QRgb c) { return qGreen(c) > 180 && qBlue(c) > 180 && qRed(c) < 90; }
    // The colour of the top right of the widget's latest picture.
    QRgb topRight(QImage& image) {
        image = m_window->previewWidget()->target()->latest();
        if (image.isNull()) return qRgb(0, 0, 0);
        return image.pixel(image.width() * 9 / 10, image.height() * 3 / 10);
    }
    // Waits for the road's own picture, then for a few more pictures, each
    // of which must be that road's too: none of the stopped road slips in.
    void expectPicturesOf(bool (*colour)(QRgb), const char* what) {
        QImage image;
        ASSERT_TRUE(waitUntil([&] { return colour(topRight(image)); })) << what;
        for (int i = 0; i < 5; ++i) {
            const QImage seen = image;
            QRgb c = 0;
            ASSERT_TRUE(waitUntil([&] {
                c = topRight(image);
                return !image.isNull() && image.cacheKey() != seen.cacheKey();
            }));
            EXPECT_TRUE(colour(c)) << what << " picture " << i << ": " << std::hex << c;
        }
    }

    // The picture in the preview widget changes: the stream keeps coming,
    // scaled to the widget it is painted into 1:1.
    void expectPicturesArrive() {
        PreviewWidget* widget = m_window->previewWidget();
        QImage first;
        ASSERT_TRUE(waitUntil([&] { return !(first = widget->target()->latest()).isNull(); }));
        EXPECT_EQ(first.size(), widget->size());
        QImage later;
        ASSERT_TRUE(waitUntil([&] {
            later = widget->target()->latest();
            return !later.isNull() && later != first;
        }));
    }
};

TEST_F(RtspPreview, DigestRefusedShowsStartFailAndTheRoadGoesOn) {
    auto& fl = startDevices({device(0, rtspCamera(kDefaultPassword)),
                             device(1, rtspCamera("Other12345")),  // the digest is refused
                             device(2, binaryCamera())});
    const auto devices = fl.devices();
    ASSERT_EQ(devices[0]->rtspPort(), kRtspPort);
    ASSERT_EQ(devices[1]->rtspPort(), kRtspPort);
    const std::string camMac = devices[0]->mac();
    const std::string lockedMac = devices[1]->mac();
    const std::string binaryMac = devices[2]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));

    clickRow(camMac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == camMac; }));
    EXPECT_EQ(text(camMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    EXPECT_EQ(row(camMac)->data(COL_STATUS, Qt::UserRole).toString(),
              QStringLiteral(":/skin/success.png"));
    EXPECT_TRUE(m_window->previewMessageLabel()->isHidden());
    EXPECT_TRUE(m_window->deviceTree()->isEnabled());
    expectPicturesArrive();
    // Over RTSP alone, answering the device's challenge with the right digest.
    EXPECT_TRUE(rtspHas(camMac, "DESCRIBE /profile1  401"));
    EXPECT_TRUE(rtspHas(camMac, "DESCRIBE /profile1 right 200"));
    EXPECT_TRUE(rtspHas(camMac, "PLAY /profile1 right 200"));
    EXPECT_EQ(onRoad(camMac, "binary"), 0u);
    for (const auto& line : rtspLines(camMac)) EXPECT_EQ(line.find("wrong"), std::string::npos);
    shoot(m_window.get(), QStringLiteral("preview_rtsp_playing"));

    // The next camera refuses the digest: the start fails, the first
    // camera's session was torn down before it.
    clickRow(lockedMac);
    ASSERT_TRUE(waitUntil([&] { return text(lockedMac, COL_EXPLAIN) == "IDCS_START_FAIL"; }));
    EXPECT_EQ(m_window->previewMessageLabel()->text(), QStringLiteral("IDCS_START_FAIL"));
    EXPECT_FALSE(m_window->previewMessageLabel()->isHidden());
    EXPECT_EQ(row(lockedMac)->data(COL_STATUS, Qt::UserRole).toString(),
              QStringLiteral(":/skin/fail.png"));
    EXPECT_TRUE(m_window->previewedMac().isEmpty());
    EXPECT_TRUE(m_window->deviceTree()->isEnabled());
    // The stop waits for the TEARDOWN's answer only so long; the device has it.
    EXPECT_TRUE(waitUntil([&] { return rtspHas(camMac, "TEARDOWN /profile1 right 200"); }));
    EXPECT_TRUE(rtspHas(lockedMac, "DESCRIBE /profile1 wrong 401"));
    EXPECT_EQ(fl.transcript().count(lockedMac, "SETUP"), 0u);
    EXPECT_EQ(fl.transcript().count(lockedMac, "PLAY"), 0u);

    // The first camera again: a fresh session plays, the refusal left nothing.
    const size_t plays = fl.transcript().count(camMac, "PLAY /profile1");
    clickRow(camMac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == camMac; }));
    EXPECT_EQ(text(camMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    EXPECT_TRUE(m_window->previewMessageLabel()->isHidden());
    EXPECT_EQ(fl.transcript().count(camMac, "PLAY /profile1"), plays + 1);
    expectPicturesArrive();
    expectPicturesOf(cyan, "RTSP");

    // Over to a camera of the binary road and back: each road stops the
    // other, and the widget shows only the running one's pictures.
    const size_t teardowns = fl.transcript().count(camMac, "TEARDOWN /profile1");
    clickRow(binaryMac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == binaryMac; }));
    EXPECT_EQ(text(binaryMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    EXPECT_TRUE(waitUntil(
        [&] { return fl.transcript().count(camMac, "TEARDOWN /profile1") == teardowns + 1; }));
    expectPicturesOf(lime, "binary");
    EXPECT_EQ(onRoad(binaryMac, "rtsp"), 0u);
    clickRow(camMac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == camMac; }));
    EXPECT_EQ(fl.transcript().count(camMac, "PLAY /profile1"), plays + 2);
    expectPicturesOf(cyan, "RTSP after binary");
}

// The example fleet as scripts/run plays it: its RTSP camera on port 554 and
// a generated camera on the binary road, each showing the fleet's clip,
// with the device password scripts/run makes the default.
TEST_F(RtspPreview, TheExampleFleetPlaysOnBothRoads) {
    devemu::FleetPlan plan;
    const auto devices = startExampleFleet(plan);
    ASSERT_EQ(devices.size(), plan.devices.size());
    const auto find = [&](auto&& what) -> devemu::EmulatedDevice* {
        for (size_t i = 0; i < plan.devices.size(); ++i) {
            if (what(plan.devices[i])) return devices[i];
        }
        return nullptr;
    };
    devemu::EmulatedDevice* rtsp =
        find([](const auto& d) { return d.config.manufacturer == "DI_RURU"; });
    devemu::EmulatedDevice* recorder = find([](const auto& d) { return d.config.model == "DVR"; });
    devemu::EmulatedDevice* binary = find([](const auto& d) {
        return d.faults.empty() && d.config.activated && d.config.model != "DVR" &&
               d.config.manufacturer != "DI_RURU";
    });
    ASSERT_NE(rtsp, nullptr);
    ASSERT_NE(recorder, nullptr);
    ASSERT_NE(binary, nullptr);
    ASSERT_EQ(rtsp->rtspPort(), kRtspPort);
    const ProgramSettingsKept kept;
    EXPECT_TRUE(
        GetAppIni().SetStringA("DefaultDevicePassword", plan.devices[0].config.password, "CONFIG"));
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == int(devices.size()); }));

    const struct {
        devemu::EmulatedDevice* device;
        const char* road;
    } kChoices[] = {{rtsp, "rtsp"}, {binary, "binary"}, {rtsp, "rtsp"}};
    for (const auto& choice : kChoices) {
        const std::string mac = choice.device->mac();
        SCOPED_TRACE(mac + " on the " + choice.road + " road");
        const qint64 before = m_window->previewWidget()->target()->latest().cacheKey();
        const size_t plays = fleet().transcript().count(mac, "PLAY /profile1");
        clickRow(mac);
        ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == mac; }))
            << text(mac, COL_EXPLAIN).toStdString();
        EXPECT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
        expectPreviewShowsQuadrants(before);
        if (std::string(choice.road) == "rtsp") {
            EXPECT_EQ(fleet().transcript().count(mac, "PLAY /profile1"), plays + 1);
            EXPECT_EQ(onRoad(mac, "binary"), 0u);
        } else {
            EXPECT_EQ(onRoad(mac, "rtsp"), 0u);
        }
        shoot(m_window.get(), QStringLiteral("example_fleet_") + choice.road + "_" +
                                  QString::fromStdString(mac).remove(':').right(4));
    }
    // The recorder greets with protocol version 4, newer than the tool
    // speaks: it is never logged in to, and says so over the video.
    clickRow(recorder->mac());
    ASSERT_TRUE(waitUntil(
        [&] { return text(recorder->mac(), COL_EXPLAIN) == QStringLiteral("IDCS_CONNECT_FAIL"); }));
    EXPECT_EQ(m_window->previewMessageLabel()->text(), QStringLiteral("IDCS_CONNECT_FAIL"));
    EXPECT_TRUE(m_window->previewedMac().isEmpty());
}

}  // namespace
}  // namespace windowsuite
