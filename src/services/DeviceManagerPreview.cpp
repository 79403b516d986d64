// The live preview: one at a time, over the binary link into the manager's
// player, or over RTSP through the RTSP client. Connecting and the RTSP
// start's wait run outside the preview lock, so that a stop (the GUI
// thread) never waits for a start; the generation taken under the lock
// tells a start that a stop came meanwhile, and the start then gives back
// what it made.
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <chrono>
#include <thread>

#include "device/link/NetIPCDevice.h"
#include "device/socket/SWL_TCPLink.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/text/Utf8.h"
#include "services/DeviceManager.h"
#include "services/ManagerLog.h"

bool CDeviceManager::SetPlayWindow(std::shared_ptr<qyn::PreviewTarget> target,
                                   const qyn::Rect& rect) {
    {
        qyn::LockGuard guard(windowLock_);
        playWindow_ = MEDIA_PLAY_WINDOW{target, rect};
    }
    return player_->setWindow(std::move(target), &rect);
}

int CDeviceManager::StartPreview(DEVICE_TASK_INFO request, int rtsp) {
    const std::string mac(qyn::fieldText(request.mac));
    const std::string ip2(qyn::fieldText(request.ip2));
    NotifyBlock(CFG_TYPE_PREVIEW_START, 0, mac, ip2, {});
    if (previewOptions_.startPauseMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(previewOptions_.startPauseMs));
    }
    const int result = rtsp != 0 ? StartRtspPreview(request) : StartBinaryPreview(request);
    NotifyResult(CFG_TYPE_PREVIEW, mac, ip2, result);
    return 1;
}

int CDeviceManager::StartBinaryPreview(const DEVICE_TASK_INFO& request) {
    std::uint64_t generation = 0;
    const std::string mac(qyn::fieldText(request.mac));
    {
        qyn::LockGuard guard(previewLock_);
        generation = ++previewGeneration_;
        previewMac_ = mac;
    }
    CNetIPCDevice* device = nullptr;
    std::unique_ptr<SWL_TCPLink> link;
    int result = RESULT_SUCCESS;
    std::array<std::uint8_t, qyn::wire::kGreetingSize> greeting{};
    if (!CreateDevice(device, link, request, result, greeting)) return result;

    qyn::LockGuard guard(previewLock_);
    if (generation != previewGeneration_) {
        QYN_MANAGER_LOG("StartPreview", 2, "preview stopped while connecting, mac: %s",
                        mac.c_str());
        ReleaseDevice(device, link);
        return RESULT_START_FAIL;
    }
    // The window stops a preview before it starts one; a preview still
    // held here would otherwise be lost with its connection.
    ReleasePreviewLocked();
    previewDevice_ = device;
    previewLink_ = std::move(link);
    if (!player_->stop().setChannelCount(1).start().running()) {
        QYN_MANAGER_LOG("StartPreview", 3, "player did not start, mac: %s", mac.c_str());
        ReleasePreviewLocked();
        return RESULT_START_FAIL;
    }
    previewDevice_->SetPlayer(player_.get());
    // The link's loss comes on its own thread, which the stop must join.
    previewDevice_->SetLinkLostHandler(
        [this, generation] { PreviewEnded(generation, "link lost"); });
    // A link already known lost carries no stream either.
    if (previewDevice_->StartLiveStream(1) && previewDevice_->GetConnectState() == 0) {
        return RESULT_START_OK;
    }
    QYN_MANAGER_LOG("StartPreview", 3, "start live stream failed, mac: %s", mac.c_str());
    // A loss its link reported meanwhile is no news: this start tells it.
    ++previewGeneration_;
    ReleasePreviewLocked();
    player_->stop();
    return RESULT_START_FAIL;
}

int CDeviceManager::StartRtspPreview(const DEVICE_TASK_INFO& request) {
    std::uint64_t generation = 0;
    {
        qyn::LockGuard guard(previewLock_);
        generation = ++previewGeneration_;
        previewMac_ = std::string(qyn::fieldText(request.mac));
        ++rtspStarts_;
    }
    MEDIA_PLAY_WINDOW window;
    {
        qyn::LockGuard guard(windowLock_);
        window = playWindow_;
    }
    int started = 0;
    {
        qyn::LockGuard rtspGuard(rtspLock_);
        rtspOwner_ = generation;
        {
            qyn::WipedString password{std::string(qyn::fieldText(request.password))};
            rtsp_.SetParams(qyn::fieldText(request.user), password.str(),
                            qyn::fieldText(request.ip), previewOptions_.rtspPort, window);
        }
        started = rtsp_.Start(1, generation);
        if (started == 0) {
            rtsp_.Stop();
            rtsp_.CloseLink();
        }
    }
    // A stop that came meanwhile left the client to this start: it stops
    // the client itself unless a newer start took it over, and looks again,
    // since another stop may come while it does.
    bool released = started == 0;
    bool stale = false;
    for (;;) {
        {
            qyn::LockGuard guard(previewLock_);
            const bool current = generation == previewGeneration_;
            stale = stale || !current;
            if (current || released) {
                --rtspStarts_;
                if (current && started != 0) return RESULT_START_OK;
                break;
            }
        }
        qyn::LockGuard rtspGuard(rtspLock_);
        if (rtspOwner_ == generation) {
            rtsp_.Stop();
            rtsp_.CloseLink();
        }
        released = true;
    }
    if (stale) {
        QYN_MANAGER_LOG("StartPreview", 2, "preview stopped while starting, mac: %s",
                        std::string(qyn::fieldText(request.mac)).c_str());
    }
    return RESULT_START_FAIL;
}

void CDeviceManager::ReleasePreviewLocked() {
    if (previewDevice_) {
        // Its link's end, which the release itself reports, is no news.
        previewDevice_->SetLinkLostHandler({});
        previewDevice_->StopLiveStream(1);
        previewDevice_->SetPlayer(nullptr);
    }
    ReleaseDevice(previewDevice_, previewLink_);
}

int CDeviceManager::StopPreview() {
    {
        qyn::LockGuard guard(previewLock_);
        StopPreviewLocked();
    }
    NotifyBlock(CFG_TYPE_PREVIEW_STOP, 0, {}, {}, {});
    return 1;
}

void CDeviceManager::StopPreviewLocked() {
    ++previewGeneration_;
    ReleasePreviewLocked();
    // The stopped player's renderer drops its picture.
    player_->stop();
    StopRtspLocked();
}

void CDeviceManager::PreviewEnded(std::uint64_t generation, const char* what) {
    // Never stopped here: the stop joins the thread this may run on.
    (void)previewEnds_.postTask(
        [this, generation, what] { EndPreviewIfCurrent(generation, what); });
}

void CDeviceManager::EndPreviewIfCurrent(std::uint64_t generation, const char* what) {
    qyn::LockGuard guard(previewLock_);
    // A newer start or a stop came first: what ended is not shown.
    if (generation != previewGeneration_) return;
    EndPreviewLocked(what);
}

void CDeviceManager::EndPreviewLocked(const char* what) {
    const std::string mac = previewMac_;
    StopPreviewLocked();
    QYN_MANAGER_LOG("StopPreview", 2, "%s, preview stopped, mac: %s", what, mac.c_str());
    // Told under the lock, so that it comes before the notices of any later
    // start or stop: the observers tell whose preview ended by the order.
    // Observers only copy and post.
    NotifyResult(CFG_TYPE_PREVIEW_LOST, mac, {}, RESULT_CONNECT_FAIL);
}

void CDeviceManager::StopRtspLocked() {
    if (rtspStarts_ == 0) {
        // No start holds the client, and none can begin meanwhile.
        qyn::LockGuard rtspGuard(rtspLock_);
        rtsp_.Stop();
        rtsp_.CloseLink();
    }
    // A start under way gives up its wait, sees the new generation and
    // gives back what it made; the stop does not wait for it.
    CancelRtspStartsBefore(previewGeneration_);
}

void CDeviceManager::CancelRtspStartsBefore(std::uint64_t ticket) {
    rtsp_.CancelStartsBefore(ticket);
}

void CDeviceManager::StopPlay() {
    player_->stop();
    player_->clearWindow();
    qyn::LockGuard guard(previewLock_);
    ++previewGeneration_;
    StopRtspLocked();
}

void CDeviceManager::DrawOverlay(QPainter& painter, const qyn::Rect& rect) {
    if (overlayText_.empty()) return;
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    font.setStyleHint(QFont::SansSerif);
    painter.save();
    painter.setFont(font);
    painter.setBrush(Qt::NoBrush);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setPen(QColor(255, 255, 255));
    const QString text = QString::fromStdString(qyn::WideToUtf8(overlayText_));
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text);
    const int height = metrics.height();
    const int x = (rect.right - rect.left - width) / 2 + rect.left;
    const int y = (rect.bottom - rect.top - height) / 2 + rect.top;
    painter.drawText(x, y + metrics.ascent(), text);
    painter.restore();
}

int CDeviceManager::GetPreviewConnectState() {
    qyn::LockGuard guard(previewLock_);
    return previewDevice_ ? previewDevice_->GetConnectState() : 4;
}

bool CDeviceManager::IsPreviewIdle() {
    qyn::LockGuard guard(previewLock_);
    return previewDevice_ == nullptr;
}
