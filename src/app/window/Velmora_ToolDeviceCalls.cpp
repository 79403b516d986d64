// The window's own device calls: each waits on the device-call thread and
// applies its result on the GUI thread, with the wait indicator over the
// preview area meanwhile.
#include <QTimer>

#include <memory>

#include "app/window/Velmora_Tool.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/WaitDlg.h"
#include "services/CfgBlockData.h"

void Velmora_Tool::callDevice(std::function<Closure()> work, bool modal) {
    QYN_DCHECK_GUI_THREAD();
    if (m_bClosing) return;
    ++m_nDeviceCalls;
    showWaitIndicator(true, previewOffset(), modal);
    // Refused only once the window closed and stopped the thread: the work goes too.
    (void)m_deviceCallThread.postTask([this, work = std::move(work)] {
        Closure apply = m_bClosing ? Closure{} : work();
        postClosure([this, apply = std::move(apply)] {
            QYN_DCHECK_GUI_THREAD();
            if (m_bClosing) return;
            // Hidden before the result shows, which may be a box or the
            // next call of its road.
            if (--m_nDeviceCalls == 0) showWaitDialog(false, QPoint(0, 0));
            if (apply) apply();
        });
    });
}

void Velmora_Tool::showWaitDialog(bool show, const QPoint& position) {
    showWaitIndicator(show, position, true);
}

void Velmora_Tool::showWaitIndicator(bool show, const QPoint& position, bool modal) {
    QYN_DCHECK_GUI_THREAD();
    m_waitTimer->stop();
    if (!show) {
        // Hidden while still modal, so that Qt takes it off its modal stack.
        m_pWaitDlg->hide();
        m_pWaitDlg->setModal(false);
        return;
    }
    // A modal indicator stays modal; a shown one changes its modality only
    // when it is shown again.
    const bool wasModal = m_pWaitDlg->isVisible() && m_pWaitDlg->isModal();
    if (m_pWaitDlg->isVisible() && !wasModal && modal) m_pWaitDlg->hide();
    m_pWaitDlg->setOffset(position.x(), position.y());
    m_pWaitDlg->setModal(modal || wasModal);
    m_pWaitDlg->show();
    m_pWaitDlg->raise();
    m_waitTimer->start(m_timings.waitGuardMs);
}

void Velmora_Tool::slot_queryBitRates(int row, quint64 serial) {
    QYN_DCHECK_GUI_THREAD();
    if (row < 0 || row >= static_cast<int>(m_bitRateNewest.size())) return;
    auto request = std::make_shared<DEVICE_TASK_INFO>();
    if (!m_pCodeDlg->bitRateRequest(row, *request)) {
        m_pCodeDlg->applyBitRates(row, serial, RESULT_GET_FAIL, {});
        return;
    }
    m_bitRateNewest[static_cast<std::size_t>(row)].store(serial);
    // Not modal: the user may change the row again, and the newer query
    // supersedes this one.
    callDevice(
        [this, row, serial, request]() -> Closure {
            if (m_bitRateNewest[static_cast<std::size_t>(row)].load() != serial) return {};
            auto answer = std::make_shared<std::string>();
            std::uint32_t length = 0;
            const int rc = DeviceCodeConfigDlg::getApi(*request, "GetBitRateLists", *answer, length,
                                                       m_timings.link);
            answer->resize(std::min<std::size_t>(length, answer->size()));
            return [this, row, serial, rc, answer] {
                QYN_DCHECK_GUI_THREAD();
                m_pCodeDlg->applyBitRates(row, serial, rc, *answer);
            };
        },
        false);
}
