// The settings batches: encoding, password, image, time zone, OSD, date and
// time, and the configuration fetch of the first checked device. Documents
// are built on the GUI thread; the devices are served by the window's pool,
// the password batches by one thread, the fetches by another.
#include <QTreeWidgetItemIterator>

#include <cstring>

#include "app/window/PasswordRefusal.h"
#include "app/window/Velmora_Tool.h"
#include "app/window/WindowLog.h"
#include "foundation/settings/Translator.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DeviceDatetimeDlg.h"
#include "panels/DeviceOsdDlg.h"
#include "panels/DevicePicParamDlg.h"
#include "panels/DevicePwdConfigDlg.h"
#include "panels/DeviceZoneDlg.h"
#include "widgets/QYNButton.h"
#include "widgets/VistaTreeWidget.h"

namespace {

// A panel's document, with the terminating zero its length counts.
TaskBody bodyOf(const std::unique_ptr<char[]>& buffer, int length) {
    // A null buffer or a length of zero or less gives an empty body. Otherwise the body spans
    // exactly length bytes from the start of the buffer.
    if (!buffer || length <= 0) return {};
    return TaskBody(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(buffer.get()), static_cast<std::size_t>(length)));
}

// std::function needs a copyable task; the job still has one owner.
template <typename T>
std::shared_ptr<std::unique_ptr<T>> share(std::unique_ptr<T> p) {
    // The closure that captures this holder moves the job out when it runs. Every copy of the
    // closure shares the one job, and only the first run finds it there.
    return std::make_shared<std::unique_ptr<T>>(std::move(p));
}

}  // namespace

// Runs the shared checks in a fixed order: no checked row, the caller's check before credentials,
// empty panel credentials, then the caller's check given the user name. Each refusal returns
// false, so the slot stops before anything is posted. Either callback may be null and is then
// skipped, and a callback that refuses shows its own message. Only when every check passes are the
// jobs prepared with kind, which the slots pass as 3, 5, 6, 7 or 8.
bool Velmora_Tool::beginSettingsBatch(
    int kind, const std::function<bool()>& beforeCredentials,
    const std::function<bool(const QString& user)>& afterCredentials) {
    clearRowStatus();
    int count = 0;
    countCheckedRows(&count, true, nullptr);
    if (count == 0) {
        showErrorKey("IDCS_CHOOSE_DEVICE");
        return false;
    }
    if (beforeCredentials && !beforeCredentials()) return false;
    QString user, password;
    if (!getPanelCredentials(user, password)) {
        showErrorKey("IDCS_USER_PWD_EMPTY");
        return false;
    }
    if (afterCredentials && !afterCredentials(user)) return false;
    prepareDeviceJobs(user, password, kind);
    return true;
}

// Builds and posts one job per entry of m_updateInfo. Each body is built here on the GUI thread
// because build reads the panels. Only the device call itself runs on m_batchPool, reached through
// the worker member pointer. When activationRule is set, an entry the activation rule refuses only
// gets its row marked and is never posted.
void Velmora_Tool::runPerDeviceBatch(bool activationRule, const BodyBuilder& build,
                                     BatchWorker worker) {
    QYN_DCHECK_GUI_THREAD();
    for (const CONFIG_INFO& job : m_updateInfo) {
        if (activationRule && activationRefuses(job.softwareVer, job.activated != 0)) {
            markNotActivated(
                QString::fromUtf8(qyn::fieldText(job.mac).data(),
                                  static_cast<qsizetype>(qyn::fieldText(job.mac).size())));
            continue;
        }
        // The pool receives a separate heap record made by copyJob, so the entry in m_updateInfo
        // is not shared with the worker thread.
        auto heapJob = std::make_unique<CONFIG_INFO>(copyJob(job));
        build(*heapJob);
        m_batchPool.post([this, worker, held = share(std::move(heapJob))] {
            // A job that runs after closing has begun is dropped, and the holder in the closure
            // frees it.
            if (m_bClosing) return;
            (this->*worker)(std::move(*held));
        });
    }
}

void Velmora_Tool::slot_codeParamConfig() {
    const bool ok = beginSettingsBatch(
        3,
        [this] {
            QYN_DCHECK_GUI_THREAD();
            if (!m_pBtnSame->isEnabled()) {
                showErrorKey("IDCS_CHOOSE_SAME_DEVICE");
                return false;
            }
            // Codes 1 to 3 pick the matching key; for example, 2 shows IDCS_CODE_RATE_OVER. Slot 0
            // is never read, because only 1 to 3 index the table and any other result lets the
            // batch go on.
            static const char* const kKeys[] = {nullptr, "IDCS_INCOMPLETE_INFO",
                                                "IDCS_CODE_RATE_OVER", "IDCS_I_SPACE_RANGE_ERROR"};
            // fetchDeviceConfig sets m_bFetchedVersion4 from the first checked device's software
            // version, so this check follows the device that was fetched last.
            const int check = m_pCodeDlg->checkParams(m_bFetchedVersion4);
            if (check >= 1 && check <= 3) {
                showErrorKey(kKeys[check]);
                return false;
            }
            return true;
        },
        nullptr);
    if (!ok) return;
    runPerDeviceBatch(
        true,
        [this](CONFIG_INFO& job) {
            QYN_DCHECK_GUI_THREAD();
            int length = 0;
            // The panel writes the document straight into job.body; length is not used afterwards.
            m_pCodeDlg->buildStreamConfigXml(job.body, length);
            int largest = 0, smallest = 0;
            m_pCodeDlg->getGopRange(largest, smallest);
            // The GOP bounds travel in the two extra fields, and codeConfigWorker copies them into
            // the device task.
            job.extraValue1 = largest;
            job.extraValue2 = smallest;
        },
        &Velmora_Tool::codeConfigWorker);
}

void Velmora_Tool::slot_picParamConfig() {
    if (!beginSettingsBatch(5, nullptr, nullptr)) return;
    runPerDeviceBatch(
        true,
        [this](CONFIG_INFO& job) {
            QYN_DCHECK_GUI_THREAD();
            std::unique_ptr<char[]> buffer;
            int length = 0;
            m_pPicDlg->buildImageXml(buffer, length);
            job.body = bodyOf(buffer, length);
        },
        &Velmora_Tool::picConfigWorker);
}

void Velmora_Tool::slot_setZoneConfig() {
    if (!beginSettingsBatch(6, nullptr, nullptr)) return;
    runPerDeviceBatch(
        true,
        [this](CONFIG_INFO& job) {
            QYN_DCHECK_GUI_THREAD();
            std::unique_ptr<char[]> buffer;
            int length = 0;
            m_pZoneDlg->buildZoneXml(buffer, length);
            job.body = bodyOf(buffer, length);
        },
        &Velmora_Tool::timeConfigWorker);
}

void Velmora_Tool::slot_setOsd() {
    // The name check runs after the credentials and ignores the user name it is given.
    const bool ok = beginSettingsBatch(8, nullptr, [this](const QString&) {
        QYN_DCHECK_GUI_THREAD();
        if (!m_pOsdDlg->isNameValid()) {
            showErrorKey("IDCS_DEVICENAME_EMPTY");
            return false;
        }
        return true;
    });
    if (!ok) return;
    runPerDeviceBatch(
        true,
        [this](CONFIG_INFO& job) {
            QYN_DCHECK_GUI_THREAD();
            std::unique_ptr<char[]> buffer;
            int length = 0;
            m_pOsdDlg->buildOsdXml(buffer, length);
            job.body = bodyOf(buffer, length);
        },
        &Velmora_Tool::osdConfigWorker);
}

void Velmora_Tool::slot_setDatetimeConfig() {
    const bool ok = beginSettingsBatch(
        7,
        [this] {
            QYN_DCHECK_GUI_THREAD();
            // The interval goes out in every mode: only a number checked.
            if (!m_pDatetimeDlg->checkedInterval()) {
                showErrorKey("IDCS_NTP_INTERVAL_RANGE_ERROR");
                return false;
            }
            return true;
        },
        nullptr);
    if (!ok) return;
    // Devices that are not activated are sent their time as well.
    runPerDeviceBatch(
        false,
        [this](CONFIG_INFO& job) {
            QYN_DCHECK_GUI_THREAD();
            std::unique_ptr<char[]> buffer;
            int length = 0;
            m_pDatetimeDlg->buildDatetimeXml(buffer, length);
            job.body = bodyOf(buffer, length);
        },
        &Velmora_Tool::timeConfigWorker);
}

// Each worker turns the job into a device task, moves the body across and frees the job before
// running the operation. The record is therefore not held for the length of the device call.
void Velmora_Tool::codeConfigWorker(std::unique_ptr<CONFIG_INFO> job) {
    DEVICE_TASK_INFO task = deviceTaskOf(*job);
    task.body = std::move(job->body);
    task.extraValue1 = job->extraValue1;
    task.extraValue2 = job->extraValue2;
    job.reset();
    m_hooks.runOperation(qyn::DeviceOperation::SetVideoStreamConfig, std::move(task));
}

void Velmora_Tool::picConfigWorker(std::unique_ptr<CONFIG_INFO> job) {
    DEVICE_TASK_INFO task = deviceTaskOf(*job);
    task.body = std::move(job->body);
    job.reset();
    m_hooks.runOperation(qyn::DeviceOperation::SetImageConfig, std::move(task));
}

void Velmora_Tool::timeConfigWorker(std::unique_ptr<CONFIG_INFO> job) {
    DEVICE_TASK_INFO task = deviceTaskOf(*job);
    task.body = std::move(job->body);
    job.reset();
    m_hooks.runOperation(qyn::DeviceOperation::SetDateAndTime, std::move(task));
}

void Velmora_Tool::osdConfigWorker(std::unique_ptr<CONFIG_INFO> job) {
    DEVICE_TASK_INFO task = deviceTaskOf(*job);
    task.body = std::move(job->body);
    job.reset();
    m_hooks.runOperation(qyn::DeviceOperation::SetImageOsdConfig, std::move(task));
}

// Same order of checks as beginSettingsBatch, plus the password rules, the admin user and two
// bodies per device. The work goes to the single password thread, which serves the checked devices
// one after another.
void Velmora_Tool::slot_pwdParamConfig() {
    QYN_DCHECK_GUI_THREAD();
    clearRowStatus();
    int count = 0;
    int level = 3;
    // level starts at 3 and is passed to countCheckedRows by pointer before checkPassword reads
    // it.
    countCheckedRows(&count, true, &level);
    if (count == 0) {
        showErrorKey("IDCS_CHOOSE_DEVICE");
        return;
    }
    // Results 1, 2 and 4 refuse the batch. Every other value, including 3, is kept as the verdict
    // that each device task carries as passwordCheck.
    const int check = m_pPwdDlg->checkPassword(level);
    if (check == 1) {
        showErrorKey("IDCS_INCOMPLETE_INFO");
        return;
    }
    if (check == 2) {
        showErrorKey("IDCS_PWD_NOT_EQUAL");
        return;
    }
    if (check == 4) {
        // Too long for the device's field: cutting it would lock the user out.
        const CTranslator& tr = CTranslator::Instance();
        showMessage(tr.Translate("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"),
                    tr.Translate("IDCS_PWD_TOO_LONG") + QLatin1Char(' ') +
                        tr.Translate("IDCS_DEVICE_PWD_RULE"));
        return;
    }
    m_nPwdVerdict = check;
    QString user, password;
    if (!getPanelCredentials(user, password)) {
        showErrorKey("IDCS_USER_PWD_EMPTY");
        return;
    }
    // Only the user named admin may go on; any other name is refused before any job is prepared.
    if (user != QLatin1String("admin")) {
        showErrorKey("IDCS_USER_NO_PERMISSION");
        return;
    }
    prepareDeviceJobs(user, password, 4);
    TaskBody integrateUser, cameraUser;
    int length = 0;
    m_pPwdDlg->getPasswordData(integrateUser, length, true);
    m_pPwdDlg->getPasswordData(cameraUser, length, false);
    {
        // The field holds the UTF-8 form, zero-padded.
        const auto bytes = cameraUser.bytes();
        const auto* text = reinterpret_cast<const char*>(bytes.data());
        // strnlen stops at the body's end, so a body with no zero byte is read only within its
        // bytes. For example, a 5-byte body holding abc and two zeros gives a 3-character text.
        // The byte rule is tested only when the verdict is 3.
        m_bPwdBreaksByteRule =
            check == 3 && qyn::breaksDeviceByteRule({text, ::strnlen(text, bytes.size())});
    }
    // The jobs and both bodies sit behind shared pointers so the closure stays copyable for
    // postTask. The thread still moves them out when it runs.
    auto jobs = std::make_shared<std::vector<CONFIG_INFO>>();
    for (const CONFIG_INFO& job : m_updateInfo) jobs->push_back(copyJob(job));
    auto buffers = std::make_shared<std::pair<TaskBody, TaskBody>>(std::move(integrateUser),
                                                                   std::move(cameraUser));
    // Refused only once the window closed and stopped the thread: the work goes too.
    (void)m_pwdThread.postTask([this, jobs, buffers, verdict = check] {
        pwdConfigWorker(std::move(*jobs), verdict, std::move(buffers->first),
                        std::move(buffers->second));
    });
}

// Runs on the password thread. For each job, the integrate-user change goes before the password
// change. Closing is checked before each device and again between the two changes, so a close can
// stop a device after the first of its pair. Rows that the activation rule refuses are marked on
// the GUI thread through postClosure.
void Velmora_Tool::pwdConfigWorker(std::vector<CONFIG_INFO> jobs, int verdict,
                                   TaskBody integrateUser, TaskBody cameraUser) {
    for (const CONFIG_INFO& job : jobs) {
        if (m_bClosing) return;
        if (activationRefuses(job.softwareVer, job.activated != 0)) {
            const QString mac = QString::fromStdString(std::string(qyn::fieldText(job.mac)));
            postClosure([this, mac] { markNotActivated(mac); });
            continue;
        }
        DEVICE_TASK_INFO task = deviceTaskOf(job);
        task.passwordCheck = verdict;
        qyn::setField(task.softwareVer, qyn::fieldText(job.softwareVer));
        // The second task is copied from the first before the first gets a body, so it starts
        // without one. integrateUser and cameraUser are never moved from, so every device in the
        // loop builds its bodies from them.
        DEVICE_TASK_INFO second = task.copyWithoutBody();
        task.body = TaskBody(integrateUser.bytes());
        m_hooks.runOperation(qyn::DeviceOperation::ModifyIntegrateUser, std::move(task));
        if (m_bClosing) return;
        second.body = TaskBody(cameraUser.bytes());
        m_hooks.runOperation(qyn::DeviceOperation::ModifyPassword, std::move(second));
    }
    // The two buffers are wiped as they go.
}

// Picks the first checked row whose MAC names an online device, skipping checked rows that have no
// record. Its configuration is then fetched on the fetch thread.
void Velmora_Tool::fetchDeviceConfig() {
    QYN_DCHECK_GUI_THREAD();
    DeviceOnlivePtr record;
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        if ((*it)->checkState(COL_CHECK) != Qt::Checked) continue;
        record = findOnlineDevice((*it)->data(COL_CHECK, Qt::UserRole).toString());
        if (record) break;
    }
    if (!record) {
        // Nothing to fetch: the tree a check-box click disabled comes back.
        m_pTreeWidget->setEnabled(true);
        return;
    }
    // For example, 4.2.1 gives true and 5.0.3 gives false. slot_codeParamConfig later passes this
    // flag to the panel's check.
    m_bFetchedVersion4 = record->softwareVer.startsWith(QLatin1String("4."));
    auto job = std::make_unique<CONFIG_INFO>();
    qyn::setField(job->ip, record->ip.toUtf8().toStdString());
    qyn::setField(job->ip2, record->ip2.toUtf8().toStdString());
    QString user, password;
    deviceCredentials(user, password);
    qyn::setField(job->user, user.toUtf8().toStdString());
    qyn::setField(job->password, password.toUtf8().toStdString());
    qyn::setField(job->mac, record->mac.toUtf8().toStdString());
    job->dataPort = record->dataPort;
    job->httpPort = record->httpPort;
    job->version4 = m_bFetchedVersion4 ? 1 : 0;
    job->owner = this;
    // The rule needs these two; the encoding panel's copy does not use them.
    qyn::setField(job->softwareVer, record->softwareVer.toUtf8().toStdString());
    job->activated = record->activated ? 1 : 0;
    // The encoding panel is given the record here, on the GUI thread, before the job moves into
    // the closure.
    m_pCodeDlg->setDeviceItem(*job);
    // Refused only once the window closed and stopped the thread: the work goes too.
    (void)m_fetchThread.postTask([this, held = share(std::move(job))] {
        std::unique_ptr<CONFIG_INFO> job = std::move(*held);
        if (m_bClosing) return;
        // A refused device gets its row marked and the tree re-enabled on the GUI thread, since no
        // fetch follows.
        if (activationRefuses(job->softwareVer, job->activated != 0)) {
            const QString mac = QString::fromStdString(std::string(qyn::fieldText(job->mac)));
            postClosure([this, mac] {
                QYN_DCHECK_GUI_THREAD();
                markNotActivated(mac);
                m_pTreeWidget->setEnabled(true);
            });
            return;
        }
        getConfigWorker(std::move(job));
    });
}

void Velmora_Tool::getConfigWorker(std::unique_ptr<CONFIG_INFO> job) {
    // The other way round from the other workers: the fetch connects to the
    // first address first, and its result names that address.
    DEVICE_TASK_INFO task = deviceTaskOf(*job);
    qyn::setField(task.ip, qyn::fieldText(job->ip2));
    qyn::setField(task.ip2, qyn::fieldText(job->ip));
    job.reset();
    m_hooks.runOperation(qyn::DeviceOperation::GetDeviceConfig, std::move(task));
}
