// The background reads: the device's own name, the running time's minute
// step and the device's current time.
#include <QTreeWidgetItemIterator>

#include <pugixml.hpp>

#include "app/devicelist/RunningTime.h"
#include "app/window/Velmora_Tool.h"
#include "app/window/WindowLog.h"
#include "foundation/settings/Translator.h"
#include "services/DeviceManager.h"
#include "widgets/VistaTreeWidget.h"

// Reads device facts in the background and shows them on the GUI thread. refreshDeviceInfo reads a
// device's own name with its stored credentials, caches it in m_deviceNames and posts it to the
// record and the row. slot_timeout adds a minute to each IPC's running time on every 60th call.
// slot_handleDevTimeTimer posts one time read per online device to m_devTimeThread and counts the
// reads in m_nDevTimeJobs; readDeviceTime does each read and posts the text into the row.
// formatRunningTime only forwards to the free function of the same name.
QString Velmora_Tool::formatRunningTime(const QString& seconds) {
    return ::formatRunningTime(seconds);
}

void Velmora_Tool::refreshDeviceInfo(const QString& mac) {
    if (m_bClosing) return;
    const DeviceOnlivePtr record = findOnlineDevice(mac);
    if (!record) {
        QYN_WINDOW_LOG(4663, "refreshDeviceInfo", 2, "not found device, mac: %s",
                       mac.toUtf8().constData());
        return;
    }
    // Uses the record's stored credentials, not the panel's.
    DEVICE_TASK_INFO task = storedCredentialsTask(*record);
    pugi::xml_document document;
    m_hooks.getDeviceInfo(task, document);
    if (m_bClosing) return;
    const QString name = QString::fromStdString(CDeviceManager::ParseDeviceName(document));
    // An empty name leaves the cache, the record and the row as they were.
    if (name.isEmpty()) return;
    const QString key = record->mac;
    {
        // m_deviceNames is keyed by the record's mac and written under m_deviceNameLock.
        qyn::LockGuard guard(m_deviceNameLock);
        m_deviceNames.insert(key, name);
    }
    if (m_bClosing) return;
    postClosure([this, key, name] {
        if (m_bClosing) return;
        // The device's record now: a search event may have replaced the one read.
        if (const DeviceOnlivePtr current = findOnlineDevice(key)) current->name = name;
        if (QTreeWidgetItem* item = findDeviceRow(key)) item->setText(COL_NAME, name);
    });
}

void Velmora_Tool::slot_timeout() {
    QYN_DCHECK_GUI_THREAD();
    // Calls 1 to 59 only count. The 60th call wraps the tick to 0 and adds 60 seconds.
    m_nRunTimeTick = (m_nRunTimeTick + 1) % 60;
    if (m_nRunTimeTick != 0) return;
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        const DeviceOnlivePtr record =
            findOnlineDevice((*it)->data(COL_CHECK, Qt::UserRole).toString());
        if (!record || record->type != QLatin1String("IPC")) continue;
        // The running time is stored as text in seconds. Text that is not a number reads as 0, so
        // it becomes 60.
        const qlonglong n = record->runningTime.toLongLong() + 60;
        const QString s = QString::number(n);
        (*it)->setText(COL_RUNNING_TIME, formatRunningTime(s));
        (*it)->setData(COL_RUNNING_TIME, Qt::UserRole, n);
        record->runningTime = s;
    }
}

void Velmora_Tool::slot_handleDevTimeTimer() {
    QYN_DCHECK_GUI_THREAD();
    // A new round starts only after every read of the last one has counted down, so reads never
    // pile up.
    if (m_nDevTimeJobs.load() > 0) return;
    if (!m_columnVisible.value(COL_DEVICE_TIME, false)) return;
    const QString ipcName = CTranslator::Instance().Translate("IDCS_QYN_IPC");
    m_onlineDevices.ForEach([this, &ipcName](DeviceOnlivePtr& record) {
        DeviceOnlivePtr copy = record;
        // Counted before the post: the job may start and count down at once.
        ++m_nDevTimeJobs;
        // A refused post takes its count back at once, so m_nDevTimeJobs cannot stay above zero.
        if (!m_devTimeThread.postTask([this, copy, ipcName] { readDeviceTime(copy, ipcName); },
                                      true)) {
            --m_nDevTimeJobs;
        }
        return true;
    });
}

void Velmora_Tool::readDeviceTime(DeviceOnlivePtr record, const QString& ipcName) {
    // Counts down before any check, so every early return still lets the next round start.
    --m_nDevTimeJobs;
    // The type is compared with the translated IPC name passed in, not with a fixed string.
    if (m_bClosing || !record || record->type != ipcName) return;
    QString user, password;
    // Every device is read with the same credentials from deviceCredentials.
    deviceCredentials(user, password);
    CONFIG_INFO job;
    qyn::setField(job.mac, record->mac.toUtf8().toStdString());
    qyn::setField(job.ip2, record->ip2.toUtf8().toStdString());
    qyn::setField(job.ip, record->ip.toUtf8().toStdString());
    job.dataPort = record->dataPort;
    job.httpPort = record->httpPort;
    qyn::setField(job.user, user.toUtf8().toStdString());
    qyn::setField(job.password, password.toUtf8().toStdString());
    std::string currentTime;
    m_hooks.getDateAndTime(job, currentTime);
    // An empty answer leaves the row's time cell unchanged.
    if (m_bClosing || currentTime.empty()) return;
    const QString mac = record->mac;
    const QString text = QString::fromUtf8(currentTime);
    postClosure([this, mac, text] {
        if (m_bClosing) return;
        if (QTreeWidgetItem* item = findDeviceRow(mac)) item->setText(COL_DEVICE_TIME, text);
    });
}
