// One channel of a renderer: its bounded queue of decoded pictures, the
// picture it shows, its place in the window, the rectangle the picture is
// shown in, and the geometry of the five-region view.
#pragma once

#include "foundation/concurrency/SyncList.h"
#include "preview/PreviewTarget.h"
#include "preview/PreviewTypes.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QPainter;

class VideoChannelRender {
public:
    using ChannelDrawCallback = std::function<void(int channel, QPainter&, const qyn::Rect&)>;
    enum FitMode : int { kFitAuto = 0, kFitFill = 1, kFitFit = 2 };

    explicit VideoChannelRender(int channel);
    virtual ~VideoChannelRender();
    VideoChannelRender(const VideoChannelRender&) = delete;
    VideoChannelRender& operator=(const VideoChannelRender&) = delete;

    virtual bool getDisplayRect(qyn::Rect* out);
    virtual bool setFormat(const qyn::BitmapInfoHeader* format);
    virtual void release();
    virtual VideoChannelRender& clear();
    virtual bool setWindow(std::shared_ptr<qyn::PreviewTarget> window, const qyn::Rect* rect);
    virtual void clearWindow();
    virtual void drawData(const void* picture, int length);
    virtual void draw();
    virtual void computeDisplayRect();
    virtual void computeFiveRegions();

    // Copies the record and its picture; false when the copy cannot be had.
    [[nodiscard]] bool pushFrame(const _decode_frameInfo* frame);
    // Queues the record itself.
    void pushFrame(_decode_frameInfo&& frame);
    // Takes the next queued picture, when there is one, as the current one.
    std::shared_ptr<_decode_frameInfo> currentFrame();
    int channel() const { return channel_; }
    qyn::Rect* fillRect(qyn::Rect* out) const;
    qyn::Rect* fitRect(qyn::Rect* out) const;

    void setFiveRegionMode(bool on) { fiveRegionMode_.store(on); }
    bool fiveRegionMode() const { return fiveRegionMode_.load(); }
    void setQueueLength(int length) { queueLength_.store(length); }
    std::uint32_t queuedFrames() { return queue_.Size(); }
    void setChannelDrawCallback(ChannelDrawCallback callback) {
        channelDrawCallback_ = std::move(callback);
    }

    const qyn::BitmapInfoHeader& format() const { return format_; }
    const qyn::Rect& windowRect() const { return windowRect_; }
    const std::shared_ptr<qyn::PreviewTarget>& window() const { return window_; }
    int fitMode() const { return fitMode_; }
    bool displayRectValid() const { return displayRectValid_; }
    const std::array<qyn::Rect, 5>& sourceRegions() const { return sourceRegions_; }
    const std::array<qyn::Rect, 5>& destinationRegions() const { return destinationRegions_; }
    bool regionsValid() const { return regionsValid_; }

protected:
    const ChannelDrawCallback& channelDrawCallback() const { return channelDrawCallback_; }
    void invalidateGeometry() {
        displayRectValid_ = false;
        regionsValid_ = false;
    }

private:
    const int channel_;
    qyn::BitmapInfoHeader format_{};
    std::shared_ptr<qyn::PreviewTarget> window_;
    qyn::Rect windowRect_{};
    int fitMode_ = kFitAuto;  // nothing changes it
    qyn::Rect displayRect_{};
    bool displayRectValid_ = false;
    CSyncList<_decode_frameInfo> queue_;
    std::atomic<int> queueLength_{10};
    std::shared_ptr<_decode_frameInfo> current_;
    ChannelDrawCallback channelDrawCallback_;
    std::atomic<bool> fiveRegionMode_{false};
    std::array<qyn::Rect, 5> sourceRegions_{};
    std::array<qyn::Rect, 5> destinationRegions_{};
    bool regionsValid_ = false;
};
