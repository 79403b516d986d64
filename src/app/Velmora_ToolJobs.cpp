// The batch frame's shared steps that the activation, upgrade and export
// roads use: the current tab's credentials, the common type of the checked
// rows and the job list.
#include <QTabWidget>
#include <QTreeWidgetItemIterator>

#include "app/DeviceColumns.h"
#include "app/Velmora_Tool.h"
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
#include "widgets/VistaTreeWidget.h"

// Asks the panel on the current tab for the user and password. Tabs 0 to 8 map to the update, net,
// code, password, picture, zone, OSD, date-time and activate panels. A panel's getUserPassword
// returns true when something is missing, so the result is inverted. The result is false when
// there is no tab widget or the index is outside 0 to 8.
bool Velmora_Tool::getPanelCredentials(QString& user, QString& password) {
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
            break;  // no tab: nothing to log in with
    }
    return !missing;
}

// type is both input and output. If it is empty on entry, the first checked row that has an online
// record sets it. Unchecked rows and rows without a record are skipped. For example, checked DVR,
// DVR, IPC rows return false at the IPC row. With no checked rows, the result is true and type is
// unchanged.
bool Velmora_Tool::checkedRowsSameType(QString& type) {
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        if ((*it)->checkState(COL_CHECK) != Qt::Checked) continue;
        const DeviceOnlivePtr record =
            findOnlineDevice((*it)->data(COL_CHECK, Qt::UserRole).toString());
        if (!record) continue;
        if (type.isEmpty()) {
            type = record->type;
        } else if (record->type != type) {
            return false;
        }
    }
    return true;
}

// Rebuilds m_jobs from the checked rows that have an online record, always skipping ONVIF devices.
// kind 0 marks each row as ready to update. Kinds 1 to 8 also skip DVR and NVR rows and mark the
// rest as being set. Any other kind adds the job without touching the row.
void Velmora_Tool::prepareDeviceJobs(const QString& user, const QString& password, int kind) {
    m_jobs.clear();
    const CTranslator& tr = CTranslator::Instance();
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        QTreeWidgetItem* row = *it;
        if (row->checkState(COL_CHECK) != Qt::Checked) continue;
        const DeviceOnlivePtr record =
            findOnlineDevice(row->data(COL_CHECK, Qt::UserRole).toString());
        if (!record || record->type == QLatin1String("ONVIF")) continue;
        const bool recorder =
            record->type == QLatin1String("DVR") || record->type == QLatin1String("NVR");
        if (kind == 0) {
            row->setData(COL_STATUS, Qt::UserRole, QStringLiteral(":/skin/update.png"));
            row->setText(COL_EXPLAIN, tr.Translate("IDCS_UPDATE_READY"));
        } else if (kind >= 1 && kind <= 8) {
            if (recorder) continue;
            row->setText(COL_EXPLAIN, tr.Translate("IDCS_SETTING"));
        }
        CONFIG_INFO job;
        qyn::setField(job.mac, record->mac.toUtf8().toStdString());
        // Recorders use their ip for ip2 as well; other devices send their own ip2.
        qyn::setField(job.ip2, (recorder ? record->ip : record->ip2).toUtf8().toStdString());
        qyn::setField(job.ip, record->ip.toUtf8().toStdString());
        qyn::setField(job.mask, record->mask.toUtf8().toStdString());
        qyn::setField(job.gateway, record->gateway.toUtf8().toStdString());
        job.dataPort = record->dataPort;
        job.httpPort = record->httpPort;
        qyn::setField(job.user, user.toUtf8().toStdString());
        qyn::setField(job.password, password.toUtf8().toStdString());
        job.dhcp = record->dhcp ? 1 : 0;
        // "4.1.2" gives 1, while "14.0" and "40" give 0.
        job.version4 = record->softwareVer.startsWith(QLatin1String("4.")) ? 1 : 0;
        // Each job points back to this window.
        job.owner = this;
        qyn::setField(job.softwareVer, record->softwareVer.toUtf8().toStdString());
        job.activated = record->activated ? 1 : 0;
        m_jobs.push_back(std::move(job));
    }
}
