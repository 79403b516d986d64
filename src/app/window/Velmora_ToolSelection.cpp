// Checking rows, the current row and its preview, the device bar, the
// factory-default restore, the refresh and the network adapter.
#include <QAction>
#include <QDateTime>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include "app/window/Velmora_Tool.h"
#include "app/window/WindowLog.h"

#include <QSignalBlocker>
#include "foundation/settings/IniFile.h"
#include "foundation/settings/Translator.h"
#include "panels/WaitDlg.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNComboBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/VistaTreeWidget.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

QString rowMac(const QTreeWidgetItem* item) {
    return item->data(COL_CHECK, Qt::UserRole).toString();
}

// The type texts that have no live video; the Chinese names compare as text.
bool previewRefused(const QString& type) {
    static const char* const kRefused[] = {
        "DVR",
        "NVR",
        "ONVIF",
        "MDVR",
        "STORAGE",
        "DECODER",
        "NETKEYBOARD",
        "硬盤錄像機",
        "硬盘录像机",
        "網絡硬盤錄像機",
        "网络硬盘录像机",
        "車載硬盤錄像機",
        "车载硬盘录像机",
        "存儲服務器",
        "存储服务器",
        "解碼器",
        "解码器",
        "網絡鍵盤",
        "网络键盘",
    };
    for (const char* name : kRefused) {
        if (type == QString::fromUtf8(name)) return true;
    }
    return false;
}

bool restoreAllowed(const QString& type) {
    return type == QLatin1String("IPC") || type == QString::fromUtf8("网络摄像机") ||
           type == QString::fromUtf8("網絡攝像機");
}

// Devices from version "5.1." on that are not activated take no request.
bool notActivatedRefused(const _DEVICE_ONLIVE_INFO_& record) {
    return record.softwareVer.toUtf8() >= QByteArray("5.1.") && !record.activated;
}

}  // namespace

void Velmora_Tool::setCheckedCounts(int checked, int total) {
    QYN_DCHECK_GUI_THREAD();
    m_pCheckedCount->setText(QString::number(checked));
    m_pTotalCount->setText(QString::number(total));
}

void Velmora_Tool::setPreviewMessage(const QString& text, bool keepRepainting) {
    QYN_DCHECK_GUI_THREAD();
    (void)keepRepainting;  // the preview widget paints its own frames: its updates stay on
    if (!m_pPreviewMsg) return;
    m_pPreviewMsg->setVisible(!text.isEmpty());
    m_pPreviewMsg->setText(text);
}

void Velmora_Tool::slot_waitTimeout() {
    QYN_DCHECK_GUI_THREAD();
    m_waitTimer->stop();
    showWaitDialog(false, QPoint(0, 0));
}

qint64 Velmora_Tool::currentFileTime() {
    // 100-nanosecond steps since 1601-01-01 UTC.
    constexpr qint64 kEpochDelta = 116444736000000000LL;
    return QDateTime::currentMSecsSinceEpoch() * 10000 + kEpochDelta;
}

void Velmora_Tool::slot_btnAllClicked() {
    QYN_DCHECK_GUI_THREAD();
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        (*it)->setCheckState(COL_CHECK, Qt::Checked);
    }
    const bool same = IsSameType();
    m_pBtnSame->setEnabled(same);
    if (same) {
        fetchDeviceConfig();
    } else {
        clearEncodingStreams();
    }
    m_nChecked = m_nTotal;
    setCheckedCounts(m_nChecked, m_nTotal);
}

void Velmora_Tool::slot_btnClearCliceked() {
    QYN_DCHECK_GUI_THREAD();
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        (*it)->setCheckState(COL_CHECK, Qt::Unchecked);
    }
    m_pBtnSame->setEnabled(false);
    clearEncodingStreams();
    m_nChecked = 0;
    setCheckedCounts(m_nChecked, m_nTotal);
}

void Velmora_Tool::slot_btnSameClicked() {
    QYN_DCHECK_GUI_THREAD();
    m_nChecked = 0;
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        const DeviceOnlivePtr record = findOnlineDevice(rowMac(*it));
        if (record && record->productModel == m_commonModel) {
            (*it)->setCheckState(COL_CHECK, Qt::Checked);
            ++m_nChecked;
        }
    }
    setCheckedCounts(m_nChecked, m_nTotal);
}

void Velmora_Tool::slot_itemClicked(QTreeWidgetItem* item, int column) {
    QYN_DCHECK_GUI_THREAD();
    if (column != COL_CHECK) {
        // A click on the chosen row whose preview ended (an upgrade stopped
        // it, its camera restarted) starts it again, as choosing it would.
        if (item && item == m_pTreeWidget->currentItem() && m_previewMac.isEmpty() &&
            m_previewStarts.empty() && findOnlineDevice(rowMac(item))) {
            slot_currentItemChanged(item, nullptr);
        }
        return;
    }
    const bool same = IsSameType();
    m_pBtnSame->setEnabled(same);
    if (same) {
        setImageSetEnabled(false);
        m_pTreeWidget->setEnabled(false);
        fetchDeviceConfig();
    } else {
        clearEncodingStreams();
        setImageSetEnabled(false);
    }
    int count = 0;
    countCheckedRows(&count, false, nullptr);
    m_nChecked = count;
    setCheckedCounts(m_nChecked, m_nTotal);
    if (m_nChecked == 0) resetImageDefaultsApplied();
}

void Velmora_Tool::slot_itemDoubleClicked(QTreeWidgetItem* item, int) {
    QYN_DCHECK_GUI_THREAD();
    if (!item || m_bOperationsLocked) return;
    const DeviceOnlivePtr record = findOnlineDevice(rowMac(item));
    if (!record) return;
    // Which of the two addresses answers is a wait on the device: the
    // device-call thread finds out and opens the page. Refused only once the
    // window closed and stopped the thread: the page is not opened then.
    (void)m_deviceCallThread.postTask([this, ip = record->ip.toStdString(),
                                       ip2 = record->ip2.toStdString(), dataPort = record->dataPort,
                                       httpPort = record->httpPort, httpType = record->httpType] {
        if (!m_bClosing) m_hooks.openBrowser(ip, ip2, dataPort, httpPort, httpType);
    });
}

void Velmora_Tool::stopPreviewNow() {
    QYN_DCHECK_GUI_THREAD();
    m_latestPreviewChoice.store(++m_previewChoice);
    m_hooks.stopPreview();
    // Nothing plays now: a click on the chosen row starts it again.
    m_previewMac.clear();
    // The video area shows a picture only while a player runs for it: a
    // still picture that looks live would mislead whoever watches.
    clearPreviewPicture();
    setPreviewMessage(QString(), true);
    showWaitDialog(false, QPoint(0, 0));
}

void Velmora_Tool::clearPreviewPicture() {
    QYN_DCHECK_GUI_THREAD();
    if (!m_pPreview) return;
    // The stopped player's renderer drops its picture itself; a start that
    // this stop overtook is stopped by the preview thread, which drops its
    // picture then.
    const std::shared_ptr<qyn::PreviewTarget>& target = m_pPreview->target();
    (void)target->clear(target->generation());
    m_pPreview->update();
}

void Velmora_Tool::currentRowLeft(const QString& text) {
    QYN_DCHECK_GUI_THREAD();
    stopPreviewNow();
    m_goneMac.clear();
    // The empty text clears the field, which is all that is wanted.
    if (m_pCurrentMac) (void)m_pCurrentMac->setText(QString());
    setPreviewMessage(text, false);
}

void Velmora_Tool::goneDeviceListed(const QString& mac) {
    QYN_DCHECK_GUI_THREAD();
    if (m_goneMac.isEmpty() || mac.compare(m_goneMac, Qt::CaseInsensitive) != 0) return;
    // The chosen device is back: its row, unchosen, starts the preview at a
    // click, and the text that it does not exist goes.
    m_goneMac.clear();
    if (m_pPreviewMsg && m_pPreviewMsg->text() == translated("IDCS_DEVICE_NOT_EXIST")) {
        setPreviewMessage(QString(), false);
    }
}

bool Velmora_Tool::previewNoticeCurrent(const QString& mac, bool answered, bool* lost) {
    QYN_DCHECK_GUI_THREAD();
    // A notice of another device: the starts before it gave none (the
    // window was closing), or it is not a start of this window's.
    while (!m_previewStarts.empty() && m_previewStarts.front().mac != mac) {
        m_previewStarts.pop_front();
    }
    if (m_previewStarts.empty()) return true;
    PendingPreviewStart& start = m_previewStarts.front();
    const bool current = start.choice == m_previewChoice;
    start.began = true;
    if (lost) *lost = start.lost;
    if (answered) m_previewStarts.pop_front();
    return current;
}

void Velmora_Tool::previewLost(const QString& mac, int result) {
    QYN_DCHECK_GUI_THREAD();
    if (mac.isEmpty()) return;
    if (!m_previewStarts.empty()) {
        // The manager tells a loss before any later start's notices: one
        // that came after the newest start's starting notice is that
        // start's, whose result then tells it. Any other is of a preview
        // that the newest choice replaces.
        PendingPreviewStart& start = m_previewStarts.back();
        if (start.began && start.mac == mac && start.choice == m_previewChoice) start.lost = true;
        return;
    }
    if (mac != m_previewMac) return;
    QYN_WINDOW_LOG(__LINE__, "previewLost", 2, "preview ended by itself, mac: %s",
                   mac.toUtf8().constData());
    // Nothing plays now: the picture goes, the row and the video area say
    // why, and a click on the row starts it again.
    m_previewMac.clear();
    clearPreviewPicture();
    showWaitDialog(false, QPoint(0, 0));
    const QString text = resultText(result);
    setPreviewMessage(text, false);
    QTreeWidgetItem* row = findDeviceRow(mac);
    if (!row || rowMac(row) != mac) return;
    row->setData(COL_STATUS, Qt::UserRole, QStringLiteral(":/skin/fail.png"));
    row->setText(COL_EXPLAIN, text);
}

void Velmora_Tool::slot_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    QYN_DCHECK_GUI_THREAD();
    // Qt's own move of the current row while the window takes rows out is
    // nobody's choice: the window sees to the preview itself.
    if (m_bRowsLeaving) return;
    if (!current) {
        stopPreviewNow();
        return;
    }
    if (current == previous || !m_pBtnAll->isEnabled()) return;
    m_goneMac.clear();
    clearRowStatus();
    if (!m_pBtnDeviceBar->isChecked()) return;
    const QString mac = rowMac(current);
    const DeviceOnlivePtr record = findOnlineDevice(mac);
    if (!record) {
        QYN_WINDOW_LOG(1839, "slot_currentItemChanged", 2, "not found device, mac: %s",
                       mac.toUtf8().constData());
        return;
    }
    // A listed MAC is written from the device's six bytes: always whole.
    (void)m_pCurrentMac->setText(mac);
    if (previewRefused(record->type)) {
        stopPreviewNow();
        setPreviewMessage(translated("IDCS_UNSUPPORTED_DEVICETYPE"), false);
        return;
    }
    if (notActivatedRefused(*record)) {
        stopPreviewNow();
        setPreviewMessage(translated("IDCS_DEVICE_NOT_ACTIVATED"), false);
        return;
    }
    setPreviewMessage(QString(), true);

    auto request = std::make_shared<CONFIG_INFO>();
    QString user, password;
    deviceCredentials(user, password);
    qyn::setField(request->mac, record->mac.toUtf8().toStdString());
    qyn::setField(request->ip2, record->ip2.toUtf8().toStdString());
    qyn::setField(request->ip, record->ip.toUtf8().toStdString());
    request->dataPort = record->dataPort;
    request->httpPort = record->httpPort;
    qyn::setField(request->user, user.toUtf8().toStdString());
    qyn::setField(request->password, password.toUtf8().toStdString());
    request->owner = this;
    request->rtsp = record->manufacturer == QLatin1String("DI_RURU") ? 1 : 0;

    current->setText(COL_EXPLAIN, translated("IDCS_STARTTING"));
    m_pTreeWidget->setEnabled(false);
    // One preview thread runs the starts in the order the rows were chosen;
    // the GUI thread never waits for it.
    const quint64 choice = ++m_previewChoice;
    m_latestPreviewChoice.store(choice);
    m_previewStarts.push_back({choice, mac});
    if (!m_previewThread.postTask([this, request, choice] { previewThreadMain(request, choice); },
                                  true)) {
        m_previewStarts.pop_back();
    }
}

void Velmora_Tool::previewThreadMain(std::shared_ptr<CONFIG_INFO> request, quint64 choice) {
    if (m_bClosing) return;
    startPreview(*request);
    // A stop the list asked for while this start was still on its way (its
    // row went, the list was emptied) finds no preview yet: the start would
    // play on for nobody. A newer start behind this one stops it anyway.
    if (m_latestPreviewChoice.load() != choice) m_hooks.stopPreview();
}

void Velmora_Tool::startPreview(const CONFIG_INFO& request) {
    m_hooks.stopPreview();
    m_hooks.startPreview(deviceTaskOf(request), request.rtsp);
}

void Velmora_Tool::slot_visibleDeviceBar(bool visible) {
    QYN_DCHECK_GUI_THREAD();
    // Best effort: a choice that cannot be saved holds until the program ends.
    (void)GetUserIni().SetBool(L"VideoBarVisible", visible, L"CONFIG");
    layoutDeviceBar(visible);
    if (QTreeWidgetItem* current = m_pTreeWidget->currentItem()) {
        slot_currentItemChanged(current, nullptr);
    }
}

void Velmora_Tool::slot_btnRestoreClicked() {
    QYN_DCHECK_GUI_THREAD();
    const QString mac = m_pRestoreMac->text().toUpper();
    if (mac.isEmpty()) {
        showMessage(translated("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"),
                    translated("IDCS_MAC_EMPTY"));
        return;
    }
    bool exists = false;
    bool allowed = false;
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        if (rowMac(*it) != mac) continue;
        if (const DeviceOnlivePtr record = findOnlineDevice(mac)) {
            exists = true;
            allowed = restoreAllowed(record->type);
        } else {
            QYN_WINDOW_LOG(1695, "slot_btnRestoreClicked", 2, "no found device, mac: %s",
                           mac.toUtf8().constData());
        }
        break;
    }
    const QString errorTitle = translated("IDCS_ERROR");
    const QString errorIcon = QStringLiteral(":/skin/Error.png");
    if (!exists || !allowed) {
        showMessage(errorTitle, errorIcon,
                    translated(exists ? "IDCS_ONLY_SUPPORT_IPC" : "IDCS_DEVICE_NOT_EXIST"));
        return;
    }
    // The search library waits for the device's answer: off the GUI thread,
    // with the button held until the box tells the outcome.
    m_pBtnRestore->setEnabled(false);
    const std::string macText = mac.toUtf8().toStdString();
    callDevice(
        [this, macText]() -> Closure {
            const bool restored = (m_hooks.restoreDefault(macText) & 0xff) != 0;
            return [this, restored] {
                QYN_DCHECK_GUI_THREAD();
                if (!m_bOperationsLocked) m_pBtnRestore->setEnabled(true);
                if (restored) {
                    showMessage(translated("IDCS_TIPS"), QStringLiteral(":/skin/Information.png"),
                                translated("IDCS_RESTORE_SUCCESS"));
                    // The empty text clears the field, which is all that is wanted.
                    (void)m_pRestoreMac->setText(QString());
                } else {
                    showMessage(translated("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"),
                                translated("IDCS_RESTORE_ERROR"));
                }
            };
        },
        true);
}

void Velmora_Tool::slot_refresh() {
    clearRows(false);
    {
        qyn::LockGuard guard(m_deviceNameLock);
        m_deviceNames.clear();
    }
    m_onlineDevices.Clear();
    m_hooks.searchManual();
}

void Velmora_Tool::slot_refreshMenuTriggered(QAction* action) {
    QYN_DCHECK_GUI_THREAD();
    if (!action) return;
    const int seconds = action->data().toInt();
    if (seconds <= 0) {
        m_bAutoSearchOff = true;
    } else if (m_bAutoSearchOff) {
        clearRows(false);
        m_bAutoSearchOff = false;
        m_onlineDevices.Clear();
    }
    m_hooks.startAutoSearch(seconds);
}

void Velmora_Tool::fillAdapterList() {
    QYN_DCHECK_GUI_THREAD();
    if (!m_pAdapterBox) return;
    // Filling the box is no choice of the user's: the change slot would tell
    // the search manager "all adapters" again and make it forget the devices
    // found since the search started.
    const QSignalBlocker quiet(m_pAdapterBox);
    m_pAdapterBox->clear();
    m_pAdapterBox->addItem(translated("IDCS_ALL_NETWORK_ADAPTER"), QString());
    for (const auto& [description, name] : m_hooks.listAdapters()) {
        m_pAdapterBox->addItem(QString::fromUtf8(description), QString::fromUtf8(name));
    }
}

void Velmora_Tool::slot_networkAdapterChanged(int index) {
    QYN_DCHECK_GUI_THREAD();
    const QString name =
        index < 0 ? QString() : m_pAdapterBox->itemData(index, Qt::UserRole).toString();
    if (!name.isEmpty()) {
        clearRows(false);
        m_onlineDevices.Clear();
    }
    m_hooks.setNetworkAdapter(name.toLatin1().toStdString());
}
