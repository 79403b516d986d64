// The firmware upgrade road: the checks, one task per eligible checked row,
// and the rows' marks from the upgrade service's listener. The window's
// operations stay locked from the start until the run's own end.
#include <QTreeWidgetItem>

#include <cstring>

#include "app/devicelist/DeviceColumns.h"
#include "app/window/VelmoraUpgradeListener.h"
#include "app/window/Velmora_Tool.h"
#include "device/search/DeviceInfo.h"
#include "device/search/FindraManage.h"
#include "foundation/settings/Translator.h"
#include "panels/DeviceUpdateDlg.h"
#include "services/UpgradeTask.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

const QString kUpdateIcon = QStringLiteral(":/skin/update.png");
const QString kFailIcon = QStringLiteral(":/skin/fail.png");

}  // namespace

// Takes the window pointer at call time and posts the row update to it through postClosure. The
// closure holds the window and the MAC text, not the listener.
void VelmoraUpgradeListener::onAttempt(const std::string& mac) {
    const QString text = QString::fromUtf8(mac.data(), static_cast<qsizetype>(mac.size()));
    Velmora_Tool* window = m_window;
    window->postClosure([window, text] { window->markUpgrading(text); });
}

void VelmoraUpgradeListener::onFinished(const std::string& mac, std::int32_t state) {
    const QString text = QString::fromUtf8(mac.data(), static_cast<qsizetype>(mac.size()));
    Velmora_Tool* window = m_window;
    window->postClosure([window, text, state] { window->showUpgradeResult(text, state); });
}

// Refuses in this order: no checked row, mixed types, ONVIF, a kernel file for DVR or NVR, no
// file, an unreadable file, empty credentials. Only after that is the window locked, preview
// stopped, any earlier upgrade stopped and the run's MAC set cleared, and then tasks are added and
// started.
void Velmora_Tool::slot_update() {
    QYN_DCHECK_GUI_THREAD();
    const QString errorTitle = translated("IDCS_ERROR");
    const QString errorIcon = QStringLiteral(":/skin/Error.png");
    auto refuse = [&](const char* key) { showMessage(errorTitle, errorIcon, translated(key)); };

    clearRowStatus();
    int checked = 0;
    countCheckedRows(&checked, true, nullptr);
    if (checked == 0) return refuse("IDCS_CHOOSE_DEVICE");
    QString type;
    if (!checkedRowsSameType(type)) return refuse("IDCS_CHOOSE_NOT_SAME");
    if (type == QLatin1String("ONVIF")) return refuse("IDCS_NOT_SUPPORT");
    int kind = 0;
    const int fileCode = m_pUpdateDlg->checkFile(kind);
    // checkFile sets kind even when the file check fails, so for DVR and NVR the kernel refusal
    // comes before the file errors.
    if (kind == 1 && (type == QLatin1String("DVR") || type == QLatin1String("NVR"))) {
        return refuse("IDCS_NOT_SUPPORT_KERNEL");
    }
    if (fileCode == 1) return refuse("IDCS_CHOOSE_FILE");
    if (fileCode == 2) return refuse("IDCS_FILE_OPEN_ERROR");
    m_hooks.setUpgradeKind(kind);
    QString user, password;
    if (!getPanelCredentials(user, password)) return refuse("IDCS_USER_PWD_EMPTY");

    setOperationsDisabled(true);
    m_bUpgradeLocked = true;
    stopPreviewNow();

    m_hooks.stopUpgrade();
    m_upgradeMacs.clear();
    forEachRow([&](const QString& mac, QTreeWidgetItem* item) {
        return upgradeRowVisitor(user, password, kind, mac, item);
    });
    const int result = m_hooks.startUpgrade(m_pUpdateDlg->getFilePath());
    if (result != 0) {
        // A failed start reports its code as the result of each task. For example, a code of 7
        // marks every row with the user and password error.
        m_hooks.forEachUpgradeTask([this, result](const std::shared_ptr<UpgradeTask>& task) {
            return upgradeStartFailedVisitor(result, task);
        });
    }
    // With no task added, no result can ever end the lock, so it ends here.
    if (m_upgradeMacs.isEmpty()) {
        m_bUpgradeLocked = false;
        setOperationsDisabled(false);
    }
}

// Returns true in every case. Versions compare by bytes: 5.2.0 is at or above 5.1. and so needs
// activation, while 4.8.1 does not. The MAC is stored upper-cased so results match it whatever
// case they arrive in.
bool Velmora_Tool::upgradeRowVisitor(const QString& user, const QString& password, int kind,
                                     const QString& mac, QTreeWidgetItem* item) {
    QYN_DCHECK_GUI_THREAD();
    if (item->checkState(COL_CHECK) != Qt::Checked) return true;
    const DeviceOnlivePtr record = findOnlineDevice(mac);
    if (!record || record->type == QLatin1String("ONVIF")) return true;
    if (std::strcmp(record->softwareVer.toLatin1().constData(), "5.1.") >= 0 &&
        !record->activated) {
        item->setData(COL_STATUS, Qt::UserRole, kFailIcon);
        item->setText(COL_EXPLAIN, translated("IDCS_DEVICE_NOT_ACTIVATED"));
        return true;
    }
    const auto found = m_hooks.getDeviceByMac(mac.toStdString());
    // A row the search manager no longer knows is skipped and left unmarked.
    if (!found) return true;
    auto device = std::make_shared<qyn::DeviceInfo>();
    CFindraManage::CopyToDeviceInfo(*found, *device);
    item->setData(COL_STATUS, Qt::UserRole, kUpdateIcon);
    item->setText(COL_EXPLAIN, translated("IDCS_UPDATE_READY"));
    m_upgradeMacs.insert(mac.toUpper());
    m_hooks.addUpgradeTask(std::move(device), user.toUtf8().toStdString(),
                           password.toUtf8().toStdString(), kind, 0);
    return true;
}

bool Velmora_Tool::upgradeStartFailedVisitor(int result, const std::shared_ptr<UpgradeTask>& task) {
    qyn::DeviceInfo device;
    if (task && task->getDeviceInfo(device)) {
        const QString mac = QString::fromStdString(device.mac);
        // Emits the closure signal directly instead of going through postClosure.
        Q_EMIT sig_executeClosure([this, mac, result] { showUpgradeResult(mac, result); });
    }
    return true;
}

void Velmora_Tool::markUpgrading(const QString& mac) {
    if (m_bClosing) return;
    setRowStatus(mac, kUpdateIcon, translated("IDCS_UPDATING"));
}

void Velmora_Tool::slot_updated(const QString& mac) {
    markUpgrading(mac);
}

// The row is marked even when the window is not locked. The lock ends only for a MAC of this run,
// and only once the service reports no upgrade in progress, so results arriving while work remains
// leave it locked.
void Velmora_Tool::showUpgradeResult(const QString& mac, int state) {
    QYN_DCHECK_GUI_THREAD();
    if (m_bClosing) return;
    switch (state) {
        case 0:
            setRowStatus(mac, QStringLiteral(":/skin/success.png"),
                         translated("IDCS_SUCCESS_UPDATE"));
            break;
        case 2:
            setRowStatus(mac, kFailIcon, translated("IDCS_UPDATE_ERROR"));
            break;
        case 7:
            setRowStatus(mac, kFailIcon, translated("IDCS_USERPWD_ERROR"));
            break;
        default:
            setRowStatus(mac, kFailIcon, translated("IDCS_UPDATE_FAIL"));
            break;
    }
    // Only a result of the run that locked the window may end the lock.
    if (!m_bUpgradeLocked || !m_upgradeMacs.contains(mac.toUpper())) return;
    if (m_hooks.isUpgrading()) return;
    m_bUpgradeLocked = false;
    setOperationsDisabled(false);
}
