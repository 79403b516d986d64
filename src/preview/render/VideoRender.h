// The renderer the player talks to: one channel render per channel number,
// placed in the window by a layout, fed decoded pictures by the decode
// thread and drawn on each pass of the render thread. This is the base; a
// renderer that shows pictures derives from it.
#pragma once

#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/SyncList.h"
#include "preview/PreviewTarget.h"
#include "preview/PreviewTypes.h"
#include "preview/render/LayoutSource.h"
#include "preview/render/VideoChannelRender.h"
#include "preview/render/VideoLayout.h"

#include <atomic>
#include <functional>
#include <memory>

class QPainter;

class VideoRender : private LayoutSource {
public:
    using DrawCallback = std::function<void(QPainter&, const qyn::Rect&)>;
    using ChannelDrawCallback = VideoChannelRender::ChannelDrawCallback;

    VideoRender();
    virtual ~VideoRender();
    VideoRender(const VideoRender&) = delete;
    VideoRender& operator=(const VideoRender&) = delete;

    virtual bool init();
    virtual void uninit();
    virtual bool acceptsFormat(std::uint32_t fourcc);
    virtual bool setWindow(std::shared_ptr<qyn::PreviewTarget> window, const qyn::Rect* rect);
    virtual void clearWindow();
    virtual VideoRender& getWindowRect(qyn::Rect* out);
    virtual int getLayoutMode();
    virtual VideoRender& setLayoutMode(int mode);
    virtual std::shared_ptr<VideoChannelRender> createChannel(int channel);
    virtual std::shared_ptr<VideoChannelRender> findChannel(int channel);
    virtual VideoRender& setFiveRegionMode(bool on);
    virtual VideoRender& setChannelFiveRegionMode(int channel, bool on);
    virtual bool setChannelFormat(int channel, const qyn::BitmapInfoHeader* format);
    virtual VideoRender& removeChannel(int channel);
    virtual bool getDisplayRect(int channel, qyn::Rect* out);
    // Queues a copy of the record for the channel's next pass; false when
    // the copy could not be had (the picture is lost).
    [[nodiscard]] virtual bool pushFrame(int channel, const _decode_frameInfo* frame);
    // Queues the record itself, bytes included: a 4K picture is 16 MiB.
    virtual bool pushFrame(int channel, _decode_frameInfo&& frame);
    virtual VideoRender& clearChannels();
    virtual void draw();

    void setQueueLength(int length);
    void setDrawCallback(DrawCallback callback);
    void setChannelDrawCallback(ChannelDrawCallback callback);

    std::shared_ptr<qyn::PreviewTarget> window();
    int queueLength() const { return queueLength_.load(); }
    std::uint32_t channelCount() { return channels_.Size(); }

protected:
    DrawCallback drawCallback();
    ChannelDrawCallback channelDrawCallback();
    CSyncList<std::shared_ptr<VideoChannelRender>>& channels() { return channels_; }
    // For derived renderers that guard their drawing objects.
    CLock& renderLock() { return renderLock_; }

private:
    // The layout's view of this renderer: the window and mode getters above.
    void layoutWindowRect(qyn::Rect* out) override { getWindowRect(out); }
    int layoutMode() override { return getLayoutMode(); }

    // The window, its rectangle, the callbacks and the mode are set on the
    // owner's thread and read on the decode and render threads.
    mutable qyn::Mutex stateLock_;
    std::shared_ptr<qyn::PreviewTarget> window_ QYN_GUARDED_BY(stateLock_);
    qyn::Rect windowRect_ QYN_GUARDED_BY(stateLock_) = {};
    std::atomic<int> queueLength_{10};
    DrawCallback drawCallback_ QYN_GUARDED_BY(stateLock_);
    ChannelDrawCallback channelDrawCallback_ QYN_GUARDED_BY(stateLock_);
    int layoutMode_ QYN_GUARDED_BY(stateLock_) = 1;
    CSyncList<std::shared_ptr<VideoChannelRender>> channels_;
    std::shared_ptr<VideoLayout> layout_;
    CLock renderLock_;
};
