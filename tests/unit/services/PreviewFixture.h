// The device manager's preview against the emulator: a manager whose RTSP
// road uses the device's own RTSP port, an offscreen target, and a count of
// the pictures the player decodes.
#pragma once

#include <QImage>

#include <atomic>
#include <functional>
#include <memory>

#include "ServicesFixture.h"
#include "preview/PreviewTarget.h"
#include "preview/render/VideoD3DRender.h"
#include "support/ClipSupport.h"

namespace servicestest {

// The software compositor whose start first passes a gate the test sets:
// the player starts it under the preview lock, right before the stream.
class GatedRender : public VideoD3DRender {
public:
    bool init() override {
        if (gate) gate();
        return VideoD3DRender::init();
    }
    std::function<void()> gate;
};

class PreviewTest : public ServicesTest {
protected:
    // A manager for the device: its RTSP port, no pause before connecting.
    void UseManagerFor(devemu::EmulatedDevice& d, CDeviceManager::Timings t = ShortTimings()) {
        manager_->Detach(&sink_);
        PreviewOptions o;
        o.rtspPort = d.rtspPort();
        o.startPauseMs = 0;
        o.renderFactory = [this] { return render_; };
        manager_ = std::make_unique<CDeviceManager>(t, o);
        manager_->Attach(&sink_);
        manager_->player().setFrameCallback(
            [this](int, int, int, const void*, int) { ++decoded_; });
        manager_->SetPlayWindow(target_, rect_);
    }
    devemu::EmulatedDevice& startStreaming(devemu::DeviceConfig cfg = {}) {
        cfg.streamFile = cliptest::fixture("testsrc2_320x240.h264");
        cfg.width = 320;
        cfg.height = 240;
        cfg.keyFrameEvery = 1;
        return startOne(cfg);
    }
    // Types and results of the messages so far (result -1000 without data).
    std::vector<std::pair<int, int>> Messages() {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : sink_.received()) out.emplace_back(r.message.type, r.message.result());
        return out;
    }
    std::size_t Count(const std::string& mac, const std::string& request) {
        return fleet().transcript().count(mac, request);
    }

    const std::shared_ptr<GatedRender> render_ = std::make_shared<GatedRender>();
    const std::shared_ptr<qyn::PreviewTarget> target_ = std::make_shared<qyn::PreviewTarget>();
    const qyn::Rect rect_{0, 0, 309, 214};
    std::atomic<int> decoded_{0};
};

}  // namespace servicestest
