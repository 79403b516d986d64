// The network change road: the slot checks and snapshots the panel, one
// worker at a time checks each device's password and sends its change
// through the search manager, search announcements confirm the changes and
// the confirmation timer judges the rest.
#include <QMessageBox>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "app/window/Velmora_Tool.h"
#include "app/window/WindowLog.h"
#include "foundation/settings/Translator.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DeviceNetConfigDlg.h"
#include "services/DeviceLinkOpen.h"

namespace {

// Changes the network settings of the checked devices and later judges whether each change took
// hold. The slot runs on the GUI thread: it builds a settings snapshot, numbers the batch and
// posts configNetWorker to m_netThread. The worker sends one device at a time and records each
// target in m_netChanges, which both threads share, tagged with the batch number. It then stores
// the batch in m_nNetBatchSent and starts the confirmation timer. checkNetInfoConfigSucceed marks
// a record as set when an announced state matches it. slot_configNetInfoTimeout judges the records
// of sent batches against the online list.
std::string dotted(std::uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

void Velmora_Tool::slot_netParamConfig() {
    QYN_DCHECK_GUI_THREAD();
    const CTranslator& tr = CTranslator::Instance();
    clearRowStatus();
    int count = 0;
    // With remember set, this also sets m_nBatchTotal to the count and m_nBatchDone to 0.
    countCheckedRows(&count, true, nullptr);
    if (count == 0) {
        showErrorKey("IDCS_CHOOSE_DEVICE");
        return;
    }
    std::shared_ptr<const NetConfigSnapshot> settings;
    // A DHCP snapshot carries only the flag and the count, so no address range is checked.
    if (m_pNetDlg->isDhcp()) {
        auto dhcp = std::make_shared<NetConfigSnapshot>();
        dhcp->dhcp = true;
        dhcp->count = count;
        settings = std::move(dhcp);
    } else {
        QString message;
        // A result of 2 is an error and stops the slot. A result of 1 is a warning that stops it
        // only when showMessage returns false. Any other value goes on.
        const int check = m_pNetDlg->checkParams(count, message);
        if (check == 2) {
            showMessage(tr.Translate("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"), message);
            return;
        }
        if (check == 1 && !showMessage(tr.Translate("IDCS_WARNING"),
                                       QStringLiteral(":/skin/Warning.png"), message)) {
            return;
        }
        // The worker reads this snapshot only, never the panel.
        settings = m_pNetDlg->snapshot();
        // A missing snapshot, or one that turned into DHCP after isDhcp, ends the slot without a
        // message.
        if (!settings || settings->dhcp) return;
    }
    QString user, password;
    if (!getPanelCredentials(user, password)) {
        showErrorKey("IDCS_USER_PWD_EMPTY");
        return;
    }
    // copyJob gives the worker its own list, so it never reads m_updateInfo.
    prepareDeviceJobs(user, password, 1);
    std::vector<CONFIG_INFO> jobs;
    jobs.reserve(m_updateInfo.size());
    for (const CONFIG_INFO& job : m_updateInfo) jobs.push_back(copyJob(job));

    // Stopped here, before any worker runs: a timer started by an earlier
    // batch then judges only what that batch sent.
    m_configNetInfoTimer->stop();
    // The first batch gets number 1. Every record the worker makes carries this number, and the
    // timer judges only records whose number is at most m_nNetBatchSent.
    const std::uint64_t batch = ++m_nNetBatches;
    // A batch queues behind a worker that still runs. Refused only once the window
    // closed and stopped the thread: the batch goes too.
    (void)m_netThread.postTask(
        [this, jobs = std::make_shared<std::vector<CONFIG_INFO>>(std::move(jobs)), settings,
         batch]() mutable { configNetWorker(std::move(*jobs), settings, batch); });
}

// Runs on m_netThread. It checks m_bClosing before each device and again after the password check,
// and returns without marking the batch as sent.
void Velmora_Tool::configNetWorker(std::vector<CONFIG_INFO> jobs,
                                   std::shared_ptr<const NetConfigSnapshot> settings,
                                   std::uint64_t batch) {
    const QString fail = QStringLiteral(":/skin/fail.png");
    QString errorText;
    int passed = 0;
    int rangeIndex = 0;
    for (const CONFIG_INFO& job : jobs) {
        if (m_bClosing) return;
        const std::string mac(qyn::fieldText(job.mac));
        const QString qmac = QString::fromStdString(mac);
        // Drops any earlier pending record for this mac first. A device sent again keeps only its
        // newest record, and an earlier batch's timer no longer judges it.
        m_netChanges.RemoveIf(
            [&mac](const ConfigNetInfoPtr& entry) { return matchNetInfoMac(mac, entry); });
        // A device that refuses activation gets a row mark, no record and no address from the
        // range.
        if (activationRefuses(job.softwareVer, job.activated != 0)) {
            postClosure([this, qmac] { markNotActivated(qmac); });
            continue;
        }
        QString message;
        // errorText keeps only the last failure's message. The row shows the failure icon and the
        // device gets no record.
        if (!verifyDevicePassword(job, message)) {
            errorText = message;
            postClosure([this, qmac, fail, message] { setRowStatus(qmac, fail, message); });
            continue;
        }
        if (m_bClosing) return;
        ++passed;
        auto record = std::make_shared<CONFIG_NET_INFO>(mac);
        // The previous settings come from the job, so the log can show them next to the confirmed
        // ones.
        record->prevDhcp = job.dhcp;
        record->prevIp = std::string(qyn::fieldText(job.ip));
        record->prevMask = std::string(qyn::fieldText(job.mask));
        record->prevGateway = std::string(qyn::fieldText(job.gateway));
        record->batch = batch;
        const std::string jobPassword(qyn::fieldText(job.password));
        if (settings->dhcp) {
            record->dhcp = 1;
            m_netChanges.PushBack(record);
            QYN_WINDOW_LOG(__LINE__, "configNetWorker", 1, "set dhcp, mac: %s", mac.c_str());
            // DHCP sends the device's current address, mask and gateway with the DHCP flag set.
            m_hooks.setDeviceConfig(mac, record->prevIp, record->prevMask, record->prevGateway,
                                    jobPassword, true);
        } else {
            // rangeIndex counts only devices that reached this point. Once it reaches the checked
            // count, the loop ends and the remaining jobs get nothing, but the batch is still
            // marked as sent.
            if (rangeIndex >= settings->count) break;  // the range was checked for fewer
            record->dhcp = 0;
            record->ip = dotted(htonl(settings->begin + static_cast<std::uint32_t>(rangeIndex)));
            record->mask = dotted(htonl(settings->mask));
            record->gateway = dotted(htonl(settings->gateway));
            m_netChanges.PushBack(record);
            QYN_WINDOW_LOG(__LINE__, "configNetWorker", 1,
                           "set address, mac: %s, ip: %s, mask: %s, getway: %s", mac.c_str(),
                           record->ip.c_str(), record->mask.c_str(), record->gateway.c_str());
            m_hooks.setDeviceConfig(mac, record->ip, record->mask, record->gateway, jobPassword,
                                    false);
            ++rangeIndex;
        }
        // A close during the pause returns at once, so neither the sent marker nor the timer is
        // touched.
        if (!pauseUnlessClosing(m_timings.netPauseMs)) return;
    }
    // The number is stored only after every send, so the timer never judges a batch still being
    // sent.
    m_nNetBatchSent.store(batch);
    // When no device passed and a password check failed, a warning replaces the timer. If every
    // device was only unactivated, errorText is empty and the timer still starts.
    if (passed == 0 && !errorText.isEmpty()) {
        postClosure([this, errorText] {
            if (m_bClosing) return;
            QMessageBox::warning(this, QStringLiteral("Message"), errorText, QMessageBox::Ok);
        });
    } else {
        postClosure([this] {
            QYN_DCHECK_GUI_THREAD();
            if (!m_bClosing) m_configNetInfoTimer->start(m_timings.netConfirmMs);
        });
    }
}

// The predicate is checked before waiting, so an earlier close returns false at once. A close that
// signals m_closeChanged during the wait ends it early. Otherwise the full interval passes and the
// result is true.
bool Velmora_Tool::pauseUnlessClosing(int milliseconds) {
    qyn::LockGuard lock(m_closeLock);
    m_closeChanged.wait_for(lock.native(), std::chrono::milliseconds(milliseconds),
                            [this] { return m_bClosing.load(); });
    return !m_bClosing;
}

// checkDeviceLogin returns -1 when the log-in works, and then the message is empty. Any other code
// becomes its result text, which is empty for codes resultText does not list.
bool Velmora_Tool::verifyDevicePassword(const CONFIG_INFO& job, QString& message) {
    const DEVICE_TASK_INFO task = deviceTaskOf(job);
    // The encoding panel's link road: its waits, and its names in the log lines.
    const int result = qyn::checkDeviceLogin(task, DeviceCodeConfigDlg::linkRoad(m_timings.link),
                                             m_timings.link.device);
    message = result == -1 ? QString() : resultText(result);
    // Only these two failures are also shown over the video area, posted to the GUI thread.
    if (result == RESULT_CONNECT_FAIL || result == RESULT_USERPWD_ERROR) {
        postClosure([this, message] {
            if (!m_bClosing) setPreviewMessage(message, false);
        });
    }
    return result == -1;
}

// Null entries match too, so every RemoveIf that uses this also clears them. The mac comparison
// here is exact, unlike the case-insensitive one in checkNetInfoConfigSucceed.
bool Velmora_Tool::matchNetInfoMac(const std::string& mac, const ConfigNetInfoPtr& entry) {
    return !entry || entry->mac == mac;
}

bool Velmora_Tool::checkNetInfoConfigSucceed(bool dhcp, const QString& mac, const QString& ip,
                                             const QString& mask, const QString& gateway) {
    const ConfigNetInfoPtr record = m_netChanges.Find(
        [&mac](const ConfigNetInfoPtr& e) {
            return e && QString::fromStdString(e->mac).compare(mac, Qt::CaseInsensitive) == 0;
        },
        nullptr);
    // False when no record has this mac, compared without case, or when its record is already
    // confirmed. A repeated announcement therefore confirms once.
    if (!record || record->result == RESULT_SET_OK) return false;
    const QByteArray macText = mac.toUtf8();
    // A DHCP record needs only the announced DHCP flag. A static record needs the address, mask
    // and gateway texts to equal its own exactly.
    if (record->dhcp) {
        if (!dhcp) return false;
        record->result = RESULT_SET_OK;
        QYN_WINDOW_LOG(__LINE__, "checkNetInfoConfigSucceed", 1, "enable dhcp succeed, mac: %s",
                       macText.constData());
        return true;
    }
    if (ip.toStdString() != record->ip || mask.toStdString() != record->mask ||
        gateway.toStdString() != record->gateway) {
        return false;
    }
    record->result = RESULT_SET_OK;
    QYN_WINDOW_LOG(__LINE__, "checkNetInfoConfigSucceed", 1,
                   "device current configuration, mac: %s, ip: %s, mask: %s, getway: %s",
                   macText.constData(), ip.toUtf8().constData(), mask.toUtf8().constData(),
                   gateway.toUtf8().constData());
    QYN_WINDOW_LOG(__LINE__, "checkNetInfoConfigSucceed", 1,
                   "device previous configuration, mac: %s, ip: %s, mask: %s, getway: %s",
                   record->mac.c_str(), record->prevIp.c_str(), record->prevMask.c_str(),
                   record->prevGateway.c_str());
    return true;
}

// Only RESULT_SET_OK gets the success icon. The text comes from resultText and is empty for an
// unlisted code.
void Velmora_Tool::slot_configNetInfoResult(const QString& mac, int result) {
    setRowStatus(mac,
                 result == RESULT_SET_OK ? QStringLiteral(":/skin/success.png")
                                         : QStringLiteral(":/skin/fail.png"),
                 resultText(result));
}

bool Velmora_Tool::netConfigResultVisitor(ConfigNetInfoPtr& entry) {
    // Null and already-confirmed entries are passed over without touching their rows.
    if (!entry || entry->result == RESULT_SET_OK) return true;
    const QString mac = QString::fromStdString(entry->mac);
    const DeviceOnlivePtr device = findOnlineDevice(mac);
    bool matches = false;
    // A device missing from the online list counts as failed. Otherwise a DHCP record needs the
    // device's DHCP flag, and a static record needs all three values to match.
    if (device) {
        matches = entry->dhcp ? device->dhcp
                              : device->ip.toStdString() == entry->ip &&
                                    device->mask.toStdString() == entry->mask &&
                                    device->gateway.toStdString() == entry->gateway;
    }
    const CTranslator& tr = CTranslator::Instance();
    if (matches) {
        setRowStatus(mac, QStringLiteral(":/skin/success.png"), tr.Translate("IDCS_SUCCESS_SET"));
    } else {
        setRowStatus(mac, QStringLiteral(":/skin/fail.png"), tr.Translate("IDCS_CONFIG_SET_FAIL"));
    }
    return true;
}

void Velmora_Tool::slot_configNetInfoTimeout() {
    QYN_DCHECK_GUI_THREAD();
    // Stopping first makes one start lead to one judgement.
    m_configNetInfoTimer->stop();
    // Only batches that finished sending are judged; a later batch's fresh
    // records wait for its own timer.
    const std::uint64_t sent = m_nNetBatchSent.load();
    std::vector<ConfigNetInfoPtr> judged;
    // The second callback collects each removed entry, so the rows are judged after the removal.
    m_netChanges.RemoveIf([sent](const ConfigNetInfoPtr& e) { return !e || e->batch <= sent; },
                          [&judged](ConfigNetInfoPtr& e) { judged.push_back(e); });
    for (ConfigNetInfoPtr& entry : judged) netConfigResultVisitor(entry);
    // An upgrade keeps the lock and its own counters.
    if (unlockOperations()) {
        m_nBatchDone = 0;
        m_nBatchTotal = 0;
    }
}

std::vector<Velmora_Tool::ConfigNetInfoPtr> Velmora_Tool::pendingNetChanges() {
    std::vector<ConfigNetInfoPtr> out;
    // Copies the shared record pointers, so the caller sees the same records the worker and the
    // timer change.
    m_netChanges.ForEach([&out](ConfigNetInfoPtr& e) {
        out.push_back(e);
        return true;
    });
    return out;
}

bool Velmora_Tool::netConfigTimerActive() const {
    QYN_DCHECK_GUI_THREAD();
    // A timer that was never created reads as inactive.
    return m_configNetInfoTimer && m_configNetInfoTimer->isActive();
}
