// Device-operation results on the GUI thread and the shared parts of the
// batch frame that the list uses.
#include <QTreeWidgetItemIterator>

#include "app/devicelist/DeviceTreeHeaderView.h"
#include "app/window/PasswordRefusal.h"
#include "app/window/Velmora_Tool.h"
#include "app/window/WindowLog.h"
#include "foundation/settings/Translator.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DevicePicParamDlg.h"
#include "widgets/GuiPost.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNButton.h"
#include "widgets/ToolButton.h"
#include "widgets/VistaTreeWidget.h"

namespace {

// Turns device-manager notices into row and panel changes on the GUI thread. Update copies each
// notice into a closure posted to the GUI thread, where slot_recvManagerInfo handles preview
// notices first and then results by type. Results set each row's status icon path in COL_STATUS's
// UserRole and its text in COL_EXPLAIN. resultText maps result codes to translated texts.
// countCheckedRows sets the batch counters that upgrade results count toward unlocking.
// setOperationsDisabled and unlockOperations lock and free the window's controls, and an upgrade
// keeps the lock.
QString rowMac(const QTreeWidgetItem* item) {
    return item->data(COL_CHECK, Qt::UserRole).toString();
}

QString noticeMac(const VELMORA::CFG_BLOCK_DATA& message) {
    const std::string_view mac = qyn::fieldText(message.mac);
    return QString::fromUtf8(mac.data(), static_cast<qsizetype>(mac.size()));
}

}  // namespace

void Velmora_Tool::Update(VELMORA::CFG_BLOCK_DATA message, CObservable<VELMORA::CFG_BLOCK_DATA>*) {
    // The copy shares its data block; a dropped call frees it.
    qyn::postToGui(this, [this, message] { slot_recvManagerInfo(message); });
}

// A linear search of the table. Any unlisted code, including -1, gives an empty text.
QString Velmora_Tool::resultText(int code) {
    static const struct {
        int code;
        const char* key;
    } kTexts[] = {
        {RESULT_SUCCESS, "IDCS_SUCCESS"},
        {RESULT_START_OK, "IDCS_SUCCESS_START"},
        {RESULT_UPGRADE_OK, "IDCS_SUCCESS_UPDATE"},
        {RESULT_GET_OK, "IDCS_SUCCESS_GET"},
        {RESULT_SET_OK, "IDCS_SUCCESS_SET"},
        {RESULT_CONNECT_FAIL, "IDCS_CONNECT_FAIL"},
        {RESULT_USERPWD_ERROR, "IDCS_USERPWD_ERROR"},
        {RESULT_OVERFLOW, "IDCS_OVERFLOW"},
        {RESULT_REFUSE, "IDCS_REFUSE"},
        {RESULT_START_FAIL, "IDCS_START_FAIL"},
        {RESULT_UPDATE_ERROR, "IDCS_UPDATE_ERROR"},
        {RESULT_UPDATE_FAIL, "IDCS_UPDATE_FAIL"},
        {RESULT_GET_FAIL, "IDCS_CONFIG_GET_FAIL"},
        {RESULT_SET_FAIL, "IDCS_CONFIG_SET_FAIL"},
        {RESULT_FRAME_RATE_OVER, "IDCS_FRAME_RATE_OVER"},
        {RESULT_I_SPACE_RANGE_ERROR, "IDCS_I_SPACE_RANGE_ERROR"},
        {RESULT_PWD_UNSUPPORTED, "IDCS_PWD_NOT_ERROR"},
    };
    for (const auto& t : kTexts) {
        if (t.code == code) return CTranslator::Instance().Translate(t.key);
    }
    return {};
}

void Velmora_Tool::slot_recvManagerInfo(VELMORA::CFG_BLOCK_DATA message) {
    QYN_DCHECK_GUI_THREAD();
    if (m_bClosing) return;
    bool lostEarly = false;
    switch (message.type) {
        // A stop only hides the wait dialog.
        case CFG_TYPE_PREVIEW_STOP:
            // The video area's text is the one the list's choice set.
            showWaitDialog(false, QPoint(0, 0));
            return;
        case CFG_TYPE_PREVIEW_START:
            // The wait dialog appears only for a start that belongs to the current choice.
            if (previewNoticeCurrent(noticeMac(message), false)) {
                showWaitDialog(true, previewOffset());
            }
            return;
        case CFG_TYPE_PREVIEW_LOST:
            previewLost(noticeMac(message), message.result());
            return;
        case CFG_TYPE_PREVIEW:
            if (!previewNoticeCurrent(noticeMac(message), true, &lostEarly)) {
                // A start that a stop or a newer choice overtook shows
                // nothing; the tree waits for the newest start's result.
                QYN_WINDOW_LOG(__LINE__, "slot_recvManagerInfo", 2,
                               "preview result of an older choice, mac: %s",
                               noticeMac(message).toUtf8().constData());
                // The tree is given back only when no start is still waiting and no special read
                // holds it.
                if (m_previewStarts.empty() && !m_bSpecialReading) {
                    m_pTreeWidget->setEnabled(true);
                }
                return;
            }
            [[fallthrough]];
        case CFG_TYPE_GET:
            // A special-product read under way gives the tree back itself.
            if (!m_bSpecialReading) m_pTreeWidget->setEnabled(true);
            break;
        default:
            break;
    }
    // A start whose stream ended before its result: the manager stopped
    // it, and it shows as a start that found no connection.
    const int result =
        lostEarly && message.result() == RESULT_START_OK ? RESULT_CONNECT_FAIL : message.result();
    const QString mac =
        QString::fromUtf8(qyn::fieldText(message.mac).data(),
                          static_cast<qsizetype>(qyn::fieldText(message.mac).size()));
    QTreeWidgetItem* row = findDeviceRow(mac);
    // A row whose stored mac differs in any character, case included, counts as no row.
    if (row && rowMac(row) != mac) row = nullptr;  // the key must match exactly
    DeviceOnlivePtr record = row ? findOnlineDevice(mac) : DeviceOnlivePtr{};
    if (row && !record) {
        QYN_WINDOW_LOG(__LINE__, "slot_recvManagerInfo", 2, "not found device, mac: %s",
                       mac.toUtf8().constData());
    }
    // Without both a row and a record nothing is shown. The window is still unlocked unless an
    // upgrade holds it.
    if (!row || !record) {
        // A lost device never leaves the window locked, unless an upgrade runs.
        unlockOperations();
        return;
    }
    const QString success = QStringLiteral(":/skin/success.png");
    const QString fail = QStringLiteral(":/skin/fail.png");
    const QString text = resultText(result);
    // Connection and log-in failures also show over the video area, except a
    // configuration read's, whose row keeps its state.
    if ((result == RESULT_CONNECT_FAIL || result == RESULT_USERPWD_ERROR) &&
        message.type != CFG_TYPE_GET) {
        setPreviewMessage(text, false);
    }
    switch (message.type) {
        case CFG_TYPE_PREVIEW:
            if (result == RESULT_START_OK) {
                row->setData(COL_STATUS, Qt::UserRole, success);
                m_previewMac = mac;
                setPreviewMessage(QString(), false);
            } else {
                row->setData(COL_STATUS, Qt::UserRole, fail);
                m_previewMac.clear();
                setPreviewMessage(text, false);
            }
            row->setText(COL_EXPLAIN, text);
            showWaitDialog(false, QPoint(0, 0));
            break;
        case CFG_TYPE_UPGRADE:
            // Each upgrade result counts toward m_nBatchTotal. With 3 rows checked, the third
            // result unlocks, unless an upgrade still holds the lock.
            row->setData(COL_STATUS, Qt::UserRole, result == RESULT_UPGRADE_OK ? success : fail);
            row->setText(COL_EXPLAIN, text);
            if (++m_nBatchDone == m_nBatchTotal) unlockOperations();
            break;
        case CFG_TYPE_SET:
            row->setData(COL_STATUS, Qt::UserRole, result == RESULT_SET_OK ? success : fail);
            if (result == RESULT_PWD_UNSUPPORTED) {
                // The device's byte rule, where its length refused the
                // password; whole in the tip where the column cuts it.
                const QString shown = qyn::weakPasswordRowText(text, m_bPwdBreaksByteRule);
                row->setText(COL_EXPLAIN, shown);
                row->setToolTip(COL_EXPLAIN, shown);
            } else {
                row->setText(COL_EXPLAIN, text);
            }
            break;
        case CFG_TYPE_GET:
            if (result == RESULT_GET_OK) {
                fillPanelsFromAnswer(message, mac, record);
            } else {
                // A failed read empties the encoding streams and disables the image panel's set
                // button.
                clearEncodingStreams();
                setImageSetEnabled(false);
            }
            break;
        case CFG_TYPE_ACTIVATE:
            if (result == RESULT_SET_OK) {
                // Only a successful activation changes the activated column; a failure changes
                // only the icon and the text.
                row->setText(COL_ACTIVATED,
                             CTranslator::Instance().Translate("IDCS_DEV_YES_ACTIVATED"));
                row->setData(COL_STATUS, Qt::UserRole, success);
            } else {
                row->setData(COL_STATUS, Qt::UserRole, fail);
            }
            row->setText(COL_EXPLAIN, text);
            break;
        default:
            break;
    }
}

void Velmora_Tool::clearRowStatus() {
    QYN_DCHECK_GUI_THREAD();
    // Clears the icon path, the text and the tip of every row, checked or not.
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        (*it)->setData(COL_STATUS, Qt::UserRole, QString());
        (*it)->setText(COL_EXPLAIN, QString());
        (*it)->setToolTip(COL_EXPLAIN, QString());
    }
}

void Velmora_Tool::countCheckedRows(int* count, bool remember, int* passwordLevel) {
    QYN_DCHECK_GUI_THREAD();
    bool level3 = false, level2 = false, level1 = false;
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        if ((*it)->checkState(COL_CHECK) != Qt::Checked) continue;
        if (count) ++*count;
        if (passwordLevel) {
            if (const DeviceOnlivePtr record = findOnlineDevice(rowMac(*it))) {
                level3 |= record->passwordLevel == 3;
                level2 |= record->passwordLevel == 2;
                level1 |= record->passwordLevel == 1;
            }
        }
    }
    // Without a count pointer the batch counters stay as they were.
    if (remember && count) {
        m_nBatchTotal = *count;
        m_nBatchDone = 0;
    }
    // Gives the highest level found among checked devices the list knows, so levels 1 and 2 give
    // 2. With none found it gives 3.
    if (passwordLevel) *passwordLevel = level3 ? 3 : level2 ? 2 : level1 ? 1 : 3;
}

bool Velmora_Tool::IsSameType() {
    QYN_DCHECK_GUI_THREAD();
    // The model and version taken from the first checked device the list knows become the standard
    // for the others. Unknown devices are skipped.
    m_commonModel.clear();
    bool first = true;
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        if ((*it)->checkState(COL_CHECK) != Qt::Checked) continue;
        const QString mac = rowMac(*it);
        const DeviceOnlivePtr record = findOnlineDevice(mac);
        if (!record) {
            QYN_WINDOW_LOG(__LINE__, "IsSameType", 2, "no found device, mac: %s",
                           mac.toUtf8().constData());
            continue;
        }
        // Any DVR, NVR or ONVIF device among the checked ones makes the answer false.
        if (record->type == QLatin1String("DVR") || record->type == QLatin1String("NVR") ||
            record->type == QLatin1String("ONVIF")) {
            return false;
        }
        // Devices match only if they are all 4.x or all not 4.x and share one product model.
        const bool version4 = record->softwareVer.startsWith(QLatin1String("4."));
        if (first) {
            m_commonModel = record->productModel;
            m_bCommonVersion4 = version4;
            first = false;
        } else if (version4 != m_bCommonVersion4 || record->productModel != m_commonModel) {
            return false;
        }
    }
    // No checked device, or a blank model, gives false.
    return !m_commonModel.trimmed().isEmpty();
}

void Velmora_Tool::setOperationsDisabled(bool disabled) {
    QYN_DCHECK_GUI_THREAD();
    m_pBtnRefresh->setEnabled(!disabled);
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) (*it)->setDisabled(disabled);
    // The firmware, network, encoding, password and image panels.
    for (int tab = 0; tab <= 4; ++tab) {
        if (QWidget* panel = settingsPanel(tab)) panel->setEnabled(!disabled);
    }
    for (QYNButton* b : {m_pBtnAll, m_pBtnClear, m_pBtnSame, m_pBtnRestore, m_pBtnExport}) {
        b->setEnabled(!disabled);
    }
    // The flag follows the controls, so other code can read the lock state.
    m_bOperationsLocked = disabled;
}

bool Velmora_Tool::unlockOperations() {
    QYN_DCHECK_GUI_THREAD();
    // Refuses while the upgrade flag is set or the hooks report an upgrade. The caller learns of
    // this only from the false result.
    if (m_bUpgradeLocked || m_hooks.isUpgrading()) return false;
    setOperationsDisabled(false);
    return true;
}

void Velmora_Tool::clearEncodingStreams() {
    QYN_DCHECK_GUI_THREAD();
    ++m_nFillSerial;  // a special read still under way fills nothing
    m_pCodeDlg->clearStreams();
    m_pCodeDlg->setStreamEditable(false);
}

void Velmora_Tool::setImageSetEnabled(bool enabled) {
    QYN_DCHECK_GUI_THREAD();
    m_pPicDlg->setSetButtonEnabled(enabled);
}

void Velmora_Tool::resetImageDefaultsApplied() {
    QYN_DCHECK_GUI_THREAD();
    // A missing image panel makes this do nothing.
    if (m_pPicDlg) m_pPicDlg->resetDefaultsApplied();
}
