// The batch frame: the jobs of the checked rows, the credentials of the
// current tab, the activation rule and the configuration answer that fills
// the encoding and image panels.
#include <QTabWidget>
#include <QTreeWidgetItemIterator>

#include <cstring>

#include "app/window/Velmora_Tool.h"
#include "app/window/WindowLog.h"
#include "foundation/settings/Translator.h"
#include "panels/DeviceActivateDlg.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DeviceDatetimeDlg.h"
#include "panels/DeviceNetConfigDlg.h"
#include "panels/DeviceOsdDlg.h"
#include "panels/DevicePicParamDlg.h"
#include "panels/DevicePwdConfigDlg.h"
#include "panels/DeviceUpdateDlg.h"
#include "panels/DeviceZoneDlg.h"
#include "widgets/MessageDlg.h"
#include "widgets/VistaTreeWidget.h"

namespace {

// The check column's UserRole holds the row's MAC, the key findOnlineDevice looks records up by.
QString rowMac(const QTreeWidgetItem* item) {
    return item->data(COL_CHECK, Qt::UserRole).toString();
}

// Exact, case-sensitive match on the two recorder types.
bool isRecorder(const QString& type) {
    return type == QLatin1String("DVR") || type == QLatin1String("NVR");
}

}  // namespace

bool Velmora_Tool::getPanelCredentials(QString& user, QString& password) {
    QYN_DCHECK_GUI_THREAD();
    // Each tab index from 0 to 8 maps to one panel, and that panel's getUserPassword result is
    // returned inverted.
    bool missing = true;
    switch (m_pTabWidget ? m_pTabWidget->currentIndex() : -1) {
        case 0:
            missing = m_pUpdateDlg->getUserPassword(user, password);
            break;
        case 1:
            missing = m_pNetDlg->getUserPassword(user, password);
            break;
        case 2:
            missing = m_pCodeDlg->getUserPassword(user, password);
            break;
        case 3:
            missing = m_pPwdDlg->getUserPassword(user, password);
            break;
        case 4:
            missing = m_pPicDlg->getUserPassword(user, password);
            break;
        case 5:
            missing = m_pZoneDlg->getUserPassword(user, password);
            break;
        case 6:
            missing = m_pOsdDlg->getUserPassword(user, password);
            break;
        case 7:
            missing = m_pDatetimeDlg->getUserPassword(user, password);
            break;
        case 8:
            missing = m_pActivateDlg->getUserPassword(user, password);
            break;
        default:
            return false;  // no current tab: nothing to log in with
    }
    return !missing;
}

bool Velmora_Tool::activationRefuses(const char* softwareVer, bool activated) {
    // Refuses only devices not yet activated whose version string compares byte by byte at or
    // above "5.1.". So "5.1.3" and "5.2" are refused, while "4.8.0" and "5.1" (shorter, same
    // prefix) are not.
    return !activated && std::strcmp(softwareVer, "5.1.") >= 0;
}

CONFIG_INFO Velmora_Tool::copyJob(const CONFIG_INFO& job) {
    CONFIG_INFO copy;
    // copyJobFields fills a fresh job from the given one.
    copyJobFields(copy, job);
    return copy;
}

void Velmora_Tool::prepareDeviceJobs(const QString& user, const QString& password, int kind) {
    QYN_DCHECK_GUI_THREAD();
    // Rebuilds the job list from scratch: one job per checked row that has an online record and is
    // not ONVIF, in tree order.
    m_updateInfo.clear();
    const std::string userText = user.toUtf8().toStdString();
    const std::string passwordText = password.toUtf8().toStdString();
    const CTranslator& tr = CTranslator::Instance();
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        QTreeWidgetItem* item = *it;
        if (item->checkState(COL_CHECK) != Qt::Checked) continue;
        const DeviceOnlivePtr record = findOnlineDevice(rowMac(item));
        if (!record || record->type == QLatin1String("ONVIF")) continue;
        const bool recorder = isRecorder(record->type);
        // kind 0 marks each row ready for update. Kinds 1 to 8 leave recorders out and mark the
        // rest as being set. Any other kind takes every row without touching it.
        if (kind == 0) {
            item->setData(COL_STATUS, Qt::UserRole, QStringLiteral(":/skin/update.png"));
            item->setText(COL_EXPLAIN, tr.Translate("IDCS_UPDATE_READY"));
        } else if (kind >= 1 && kind <= 8) {
            if (recorder) continue;
            item->setText(COL_EXPLAIN, tr.Translate("IDCS_SETTING"));
        }
        CONFIG_INFO job;
        qyn::setField(job.mac, record->mac.toUtf8().toStdString());
        // Recorders get their ip in ip2 as well; other devices get their own ip2.
        qyn::setField(job.ip2, (recorder ? record->ip : record->ip2).toUtf8().toStdString());
        qyn::setField(job.ip, record->ip.toUtf8().toStdString());
        qyn::setField(job.mask, record->mask.toUtf8().toStdString());
        qyn::setField(job.gateway, record->gateway.toUtf8().toStdString());
        job.dataPort = record->dataPort;
        job.httpPort = record->httpPort;
        // Every job carries the same user and password, the ones passed in.
        qyn::setField(job.user, userText);
        qyn::setField(job.password, passwordText);
        job.dhcp = record->dhcp ? 1 : 0;
        // version4 is set for versions starting with "4.", such as "4.2.1", but not for "14.0".
        job.version4 = record->softwareVer.startsWith(QLatin1String("4.")) ? 1 : 0;
        job.owner = this;
        qyn::setField(job.softwareVer, record->softwareVer.toUtf8().toStdString());
        job.activated = record->activated ? 1 : 0;
        m_updateInfo.push_back(std::move(job));
    }
}

bool Velmora_Tool::checkedRowsSameType(QString& type) {
    QYN_DCHECK_GUI_THREAD();
    // type is read and written. Left empty, it takes the first checked row's type; given, every
    // checked row must match it. Rows without an online record are passed over, and no checked
    // rows gives true.
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        if ((*it)->checkState(COL_CHECK) != Qt::Checked) continue;
        const DeviceOnlivePtr record = findOnlineDevice(rowMac(*it));
        if (!record) continue;
        if (type.isEmpty()) type = record->type;
        if (record->type != type) return false;
    }
    return true;
}

void Velmora_Tool::markNotActivated(const QString& mac) {
    setRowStatus(mac, QStringLiteral(":/skin/fail.png"),
                 CTranslator::Instance().Translate("IDCS_DEVICE_NOT_ACTIVATED"));
}

void Velmora_Tool::showErrorKey(const char* key) {
    const CTranslator& tr = CTranslator::Instance();
    showMessage(tr.Translate("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"), tr.Translate(key));
}

void Velmora_Tool::fillPanelsFromAnswer(const VELMORA::CFG_BLOCK_DATA& message, const QString& mac,
                                        const DeviceOnlivePtr& record) {
    QYN_DCHECK_GUI_THREAD();
    // Three documents, each a 32-bit length and its bytes; lengths that
    // overrun the data count as a failed read.
    std::string_view documents[3];
    // A missing data buffer counts as a failed read.
    bool whole = message.data != nullptr;
    if (whole) {
        const auto& bytes = *message.data;
        // Reading starts 4 bytes in, and each length must fit in what follows it. A 20-byte answer
        // with lengths 4, 0 and 0 reads exactly to its end: the first document is bytes 8 to 11,
        // and the other two are empty at 16 and 20.
        std::size_t offset = 4;
        for (auto& document : documents) {
            std::int32_t length = 0;
            if (!message.readI32(offset, length) || length < 0 ||
                static_cast<std::size_t>(length) > bytes.size() - offset - 4) {
                whole = false;
                break;
            }
            offset += 4;
            document = std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset,
                                        static_cast<std::size_t>(length));
            offset += static_cast<std::size_t>(length);
        }
    }
    if (!whole) {
        QYN_WINDOW_LOG(__LINE__, "fillPanelsFromAnswer", 2,
                       "configuration answer overruns its data, mac: %s", mac.toUtf8().constData());
        // On a failed read no device call is made: the streams are cleared, image Set is turned
        // off, and the tree is left as it is.
        clearEncodingStreams();
        setImageSetEnabled(false);
        return;
    }
    // Streams are made editable before parsing, whatever the parse below returns.
    m_pCodeDlg->setStreamEditable(true);
    // Stream documents that do not read leave the rows as a failed read does,
    // not with the previous device's values; the image panel reads on.
    const bool streamsRead =
        m_pCodeDlg->parseStreamCaps(documents[0]) && m_pCodeDlg->parseStreamConfig(documents[1]);
    if (!streamsRead) {
        QYN_WINDOW_LOG(__LINE__, "fillPanelsFromAnswer", 2, "stream documents do not read, mac: %s",
                       mac.toUtf8().constData());
        clearEncodingStreams();
    }

    // The special products come before the image settings, as the panel
    // expects them before the user edits; the device answers on the
    // device-call thread while the tree stays locked.
    const std::uint64_t fill = ++m_nFillSerial;
    const std::uint64_t read = ++m_nSpecialRead;
    // The device is asked with the stored credentials for the record, not a panel's.
    auto task = std::make_shared<DEVICE_TASK_INFO>(storedCredentialsTask(*record));
    // The image document is copied out of the message, so the closure does not rely on the
    // message's bytes.
    auto image = std::make_shared<std::string>(documents[2]);
    m_bSpecialReading = true;
    m_pTreeWidget->setEnabled(false);
    callDevice(
        [this, task, image, fill, read, streamsRead]() -> Closure {
            auto answer = std::make_shared<std::string>();
            std::uint32_t answerLength = 0;
            const bool got = m_hooks.getSpecialProtocolProduct(*task, *answer, answerLength);
            // Trims the answer to the reported length, never growing it. A length of 10 on a
            // 64-byte buffer leaves 10 bytes, and a length beyond the buffer keeps it whole.
            answer->resize(std::min<std::size_t>(answerLength, answer->size()));
            return [this, got, answer, image, fill, read, streamsRead] {
                QYN_DCHECK_GUI_THREAD();
                if (fill == m_nFillSerial) {
                    // Most devices are no special product: then there is nothing to apply.
                    if (got && streamsRead) (void)m_pCodeDlg->parseSpecialProduct(*answer);
                    // An image document that does not read keeps Set off, as a
                    // failed read does: the rows still hold the previous device's.
                    setImageSetEnabled(m_pPicDlg->parseImageConfig(*image));
                }
                if (read == m_nSpecialRead) {
                    m_bSpecialReading = false;
                    m_pTreeWidget->setEnabled(true);
                }
            };
        },
        true);
}
