// Search events, the rows of the device list, the column settings and the
// row filters.
#include <QAction>
#include <QActionGroup>
#include <QScopedValueRollback>
#include <QTimer>

#include <QTreeWidgetItemIterator>
#include <algorithm>

#include "app/devicelist/DeviceTreeHeaderView.h"
#include "app/devicelist/DeviceTypeFilterMenu.h"
#include "app/devicelist/RunningTime.h"
#include "app/devicelist/VistaTreeWidgetItem.h"
#include "app/window/Velmora_Tool.h"
#include "app/window/WindowLog.h"
#include "device/search/DeviceInfo.h"
#include "device/search/FindraManage.h"
#include "foundation/settings/Translator.h"
#include "widgets/GuiPost.h"
#include "widgets/VistaTreeWidget.h"

namespace {

QString rowMac(const QTreeWidgetItem* item) {
    return item->data(COL_CHECK, Qt::UserRole).toString();
}

}  // namespace

void Velmora_Tool::Update(SEARCH_INFO message, CObservable<SEARCH_INFO>*) {
    if (!message.info) return;
    SearchRowBatch::Event event = SearchRowBatch::Event::kChanged;
    switch (message.type) {
        case SEARCH_DEVICE_FOUND:
            event = SearchRowBatch::Event::kFound;
            break;
        case SEARCH_DEVICE_GONE:
            event = SearchRowBatch::Event::kGone;
            break;
        case SEARCH_DEVICE_CHANGED:
            break;
        default:
            return;
    }
    DeviceOnlivePtr record = makeDeviceOnliveInfo(*message.info);
    if (record->mac.isEmpty()) {
        QYN_WINDOW_LOG(938, "slot_recvOnlineDeviceInfo", 2, "invalid device mac");
        return;
    }
    // The changes wait here, latest per MAC; the first since the last
    // batch asks the GUI thread for one.
    if (m_searchRows.add(event, record)) {
        qyn::postToGui(this, [this] {
            QYN_DCHECK_GUI_THREAD();
            // Behind a batch still being applied, this one waits for it.
            if (m_searchRowsTaken.empty()) slot_applySearchRows();
        });
    }
}

void Velmora_Tool::slot_applySearchRows() {
    QYN_DCHECK_GUI_THREAD();
    if (m_bClosing) {
        m_searchRowsTaken.clear();
        return;
    }
    if (m_searchRowsTaken.empty()) {
        m_searchRowsTaken = m_searchRows.take();
        m_searchRowsNext = 0;
        if (m_searchRowsTaken.empty()) {
            // Not due yet: the period since the last batch runs out first.
            if (!m_searchRows.idle()) {
                m_searchRowsTimer->start(static_cast<int>(m_searchRows.dueInMs()));
            }
            return;
        }
        ++m_nSearchRowBatches;
        // One repaint of the rows and no re-sorting for the whole batch.
        // Only the rows' area waits: enabling the whole list again would
        // paint its bars, header and frame anew at every batch, and a tall
        // bar's fills make the GUI thread wait for Qt's painting threads.
        m_searchRowsUpdates = m_pTreeWidget->viewport()->updatesEnabled();
        m_pTreeWidget->viewport()->setUpdatesEnabled(false);
        m_pTreeWidget->setSortingEnabled(false);
    }
    // A large batch goes in slices, other events between them, so that no
    // batch holds the GUI thread long; the next batch waits for its end.
    const size_t end = std::min(m_searchRowsTaken.size(), m_searchRowsNext + kSearchRowsSlice);
    QList<QTreeWidgetItem*> fresh;
    QSet<QString> goneTypes;
    m_searchRowsSlice.emplace();
    {
        // The names saved so far, shared rather than copied.
        qyn::LockGuard guard(m_deviceNameLock);
        m_searchRowsSlice->names = m_deviceNames;
    }
    for (; m_searchRowsNext < end; ++m_searchRowsNext) {
        applySearchRow(m_searchRowsTaken[m_searchRowsNext], fresh, goneTypes);
    }
    SearchRowsSlice slice = std::move(*m_searchRowsSlice);
    m_searchRowsSlice.reset();
    m_onlineDevices.Apply(slice.gone, slice.listed);
    // The new rows' name reads, after their records are in the list.
    if (!slice.reads.isEmpty()) {
        // Refused only once the window closed and stopped the thread: the work goes too.
        (void)m_devInfoThread.postTask(
            [this, reads = std::move(slice.reads)] {
                for (const QString& mac : reads) refreshDeviceInfo(mac);
            },
            true);
    }
    // New rows go in together.
    if (!fresh.isEmpty()) m_pTreeWidget->insertTopLevelItems(0, fresh);
    if (!goneTypes.isEmpty()) dropUnlistedTypes(goneTypes);
    setCheckedCounts(m_nChecked, m_nTotal);
    if (m_searchRowsNext < m_searchRowsTaken.size()) {
        QMetaObject::invokeMethod(this, &Velmora_Tool::slot_applySearchRows, Qt::QueuedConnection);
        return;
    }
    m_searchRowsTaken.clear();
    // Laid out before its paint: a layout left to the paint asks for a
    // second paint of the whole list, and a paint of a full list is most
    // of a batch's time on the GUI thread.
    m_pTreeWidget->layoutChangedRows();
    m_pTreeWidget->viewport()->setUpdatesEnabled(m_searchRowsUpdates);
    // Changes that came meanwhile wait for their period.
    if (!m_searchRows.idle()) m_searchRowsTimer->start(static_cast<int>(m_searchRows.dueInMs()));
}

void Velmora_Tool::applySearchRow(const SearchRowChange& change, QList<QTreeWidgetItem*>& fresh,
                                  QSet<QString>& goneTypes) {
    const std::string mac = change.record->mac.toStdString();
    if (change.gone) {
        // Found and gone again within the batch: the upgrade still hears of
        // the sighting.
        if (change.found) m_hooks.upgradeDeviceOnline(mac);
        m_hooks.upgradeDeviceOffline(mac);
        // The row and the record stay while the device is being upgraded.
        if (m_hooks.upgradeHasTask(mac)) return;
        goneTypes.insert(change.record->type);
        removeGoneDevice(change.record, true);
        return;
    }
    if (change.goneRecord) {
        // Gone and back within the batch: the row goes and comes anew, as
        // the events one by one would have left it.
        m_hooks.upgradeDeviceOffline(mac);
        if (!m_hooks.upgradeHasTask(mac)) {
            goneTypes.insert(change.goneRecord->type);
            removeGoneDevice(change.goneRecord, true);
        }
    }
    applyListedRecord(change.record, &fresh);
    // The upgrade waits for a device found again after its restart.
    if (change.found) m_hooks.upgradeDeviceOnline(mac);
}

void Velmora_Tool::slot_recvOnlineDeviceInfo(DeviceOnlivePtr record, int type) {
    if (!record) {
        QYN_WINDOW_LOG(930, "slot_recvOnlineDeviceInfo", 2, "invalid device info");
        return;
    }
    if (record->mac.isEmpty()) {
        QYN_WINDOW_LOG(938, "slot_recvOnlineDeviceInfo", 2, "invalid device mac");
        return;
    }
    if (m_bClosing) return;
    const std::string mac = record->mac.toStdString();
    if (type == SEARCH_DEVICE_FOUND || type == SEARCH_DEVICE_CHANGED) {
        applyListedRecord(record, nullptr);
        if (type == SEARCH_DEVICE_FOUND) m_hooks.upgradeDeviceOnline(mac);
    } else if (type == SEARCH_DEVICE_GONE) {
        m_hooks.upgradeDeviceOffline(mac);
        // The row and the record stay while the device is being upgraded.
        if (m_hooks.upgradeHasTask(mac)) return;
        removeGoneDevice(record);
    }
}

void Velmora_Tool::applyListedRecord(const DeviceOnlivePtr& record,
                                     QList<QTreeWidgetItem*>* fresh) {
    QYN_DCHECK_GUI_THREAD();
    // The saved name is taken here, not where the event was made: a name
    // read stores it before it posts its row update, so a record applied
    // after that update still carries the name.
    if (m_searchRowsSlice) {
        const auto it = m_searchRowsSlice->names.constFind(record->mac);
        if (it != m_searchRowsSlice->names.cend()) record->name = it.value();
    } else {
        qyn::LockGuard guard(m_deviceNameLock);
        const auto it = m_deviceNames.constFind(record->mac);
        if (it != m_deviceNames.cend()) record->name = it.value();
    }
    // The new record replaces the old one in one step: a name read
    // looking the device up meanwhile must find it, or it ends and the
    // row, which stays, is never read again. A slice's records go in at
    // its end, before its name reads are posted.
    if (m_searchRowsSlice) {
        m_searchRowsSlice->listed.push_back(record);
    } else {
        m_onlineDevices.Put(record);
    }
    addDeviceRow(record.get(), fresh);
    if (checkNetInfoConfigSucceed(record->dhcp, record->mac, record->ip, record->mask,
                                  record->gateway)) {
        Q_EMIT sig_configNetInfoResult(record->mac, 4);
    }
    updateUpgradeRecord(record->mac);
}

void Velmora_Tool::updateUpgradeRecord(const QString& mac) {
    const std::string key = mac.toStdString();
    // Only a device being upgraded has a record there to update. Asking the
    // search's table for every row would have the GUI thread wait under a
    // flood for the lock the search thread takes on each datagram.
    if (!m_hooks.upgradeHasTask(key)) return;
    const auto found = m_hooks.getDeviceByMac(key);
    if (!found) return;
    auto device = std::make_shared<qyn::DeviceInfo>();
    CFindraManage::CopyToDeviceInfo(*found, *device);
    m_hooks.upgradeUpdateDeviceInfo(std::move(device));
}

void Velmora_Tool::removeRow(QTreeWidgetItem* item, bool silent, QList<QTreeWidgetItem*>* fresh,
                             const QString& leftText) {
    QYN_DCHECK_GUI_THREAD();
    const QString mac = rowMac(item);
    const bool current = item == m_pTreeWidget->currentItem();
    if (item->checkState(COL_CHECK) == Qt::Checked) --m_nChecked;
    {
        // Qt makes a neighbour of the current row current as it goes: the
        // user chose none of them, so no row stays current.
        const QScopedValueRollback leaving(m_bRowsLeaving, true);
        const int index = m_pTreeWidget->indexOfTopLevelItem(item);
        if (index >= 0) {
            m_pTreeWidget->takeTopLevelItem(index);
        } else if (fresh != nullptr) {
            fresh->removeOne(item);
        }
        if (current) m_pTreeWidget->selectionModel()->clear();
    }
    m_rowIndex.remove(mac.toUpper());
    --m_nTotal;
    if (!silent) setCheckedCounts(m_nChecked, m_nTotal);
    delete item;
    if (current) {
        currentRowLeft(leftText);
        if (!leftText.isEmpty()) m_goneMac = mac;
    } else if (mac == m_previewMac && m_previewStarts.empty()) {
        // Previewed while the device bar was hidden and another row was
        // chosen: nothing else plays meanwhile. A start under way replaces it.
        stopPreviewNow();
    }
}

void Velmora_Tool::removeGoneDevice(const DeviceOnlivePtr& record, bool silent) {
    QYN_DCHECK_GUI_THREAD();
    if (QTreeWidgetItem* item = findDeviceRow(record->mac)) {
        removeRow(item, silent, nullptr,
                  CTranslator::Instance().Translate("IDCS_DEVICE_NOT_EXIST"));
    }
    if (m_searchRowsSlice) {
        m_searchRowsSlice->gone.push_back(record->mac);
    } else {
        m_onlineDevices.Remove(record->mac);
    }
    if (!silent) dropUnlistedTypes({record->type});
}

void Velmora_Tool::dropUnlistedTypes(const QSet<QString>& types) {
    QYN_DCHECK_GUI_THREAD();
    // One walk of the list for the whole batch.
    QSet<QString> left;
    m_onlineDevices.ForEach([&](DeviceOnlivePtr& p) {
        if (p && types.contains(p->type)) left.insert(p->type);
        return left.size() < types.size();
    });
    for (QAction* action : m_pTypeMenu->actions()) {
        if (types.contains(action->text()) && !left.contains(action->text())) {
            m_pTypeGroup->removeAction(action);
            m_pTypeMenu->removeAction(action);
            delete action;
        }
    }
}

QTreeWidgetItem* Velmora_Tool::addDeviceRow(const _DEVICE_ONLIVE_INFO_* record,
                                            QList<QTreeWidgetItem*>* fresh) {
    QYN_DCHECK_GUI_THREAD();
    if (!record) return nullptr;
    if (isFilteredOut(*record)) {
        // A listed device that no longer passes the filters (its address
        // changed out of the range, say) leaves the list, as one that never
        // passed gets no row: a row must not show what the device no longer
        // has, nor take a batch to it.
        if (QTreeWidgetItem* listed = findDeviceRow(record->mac)) {
            removeRow(listed, fresh != nullptr, fresh, QString());
        }
        return nullptr;
    }
    m_pTreeWidget->setSortingEnabled(false);
    if (QTreeWidgetItem* existing = findDeviceRow(record->mac)) {
        fillDeviceRow(existing, record);
        return existing;
    }
    auto* item = new VistaTreeWidgetItem(static_cast<QTreeWidget*>(nullptr));
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    for (int c = 0; c < COL_COUNT; ++c) item->setTextAlignment(c, Qt::AlignCenter);
    item->setCheckState(COL_CHECK, Qt::Unchecked);
    item->setData(COL_CHECK, Qt::UserRole, record->mac);
    fillDeviceRow(item, record);
    if (fresh != nullptr) {
        // Each new row on top of the ones before it, as one by one.
        fresh->prepend(item);
    } else {
        m_pTreeWidget->insertTopLevelItem(0, item);
    }
    m_rowIndex.insert(record->mac.toUpper(), item);
    ++m_nTotal;
    if (fresh == nullptr) setCheckedCounts(m_nChecked, m_nTotal);
    goneDeviceListed(record->mac);

    bool typeKnown = false;
    for (const QAction* action : m_pTypeMenu->actions()) {
        if (action->text() == record->type) {
            typeKnown = true;
            break;
        }
    }
    if (!typeKnown) {
        QAction* action = m_pTypeMenu->addAction(record->type);
        action->setCheckable(true);
        m_pTypeGroup->addAction(action);
    }

    const QString mac = record->mac;
    if (m_searchRowsSlice) {
        m_searchRowsSlice->reads << mac;  // posted with the slice's others
    } else {
        // Refused only once the window closed and stopped the thread: the work goes too.
        (void)m_devInfoThread.postTask([this, mac] { refreshDeviceInfo(mac); }, true);
    }

    if (m_hooks.isUpgrading()) item->setDisabled(true);
    return item;
}

bool Velmora_Tool::fillDeviceRow(QTreeWidgetItem* item, const _DEVICE_ONLIVE_INFO_* record) {
    if (!item || !record) return true;
    item->setText(COL_NAME, record->name);
    item->setText(COL_TYPE, record->type);
    item->setText(COL_MODEL, record->productModel);
    item->setText(COL_IP, record->ip);
    item->setText(COL_HTTP_PORT, QString::number(record->httpPort));
    item->setText(COL_DATA_PORT, QString::number(record->dataPort));
    item->setText(COL_MASK, record->mask);
    item->setText(COL_GATEWAY, record->gateway);
    item->setText(COL_SOFTWARE_VER, record->softwareVer);
    item->setText(COL_BUILD_DATE, record->softwareBuildDate);
    item->setText(COL_MAC, record->mac);
    item->setText(COL_KERNEL_VER, record->kernelVer);
    item->setText(COL_RUNNING_TIME, formatRunningTime(record->runningTime));
    bool ok = false;
    const qlonglong seconds = record->runningTime.toLongLong(&ok, 10);
    item->setData(COL_RUNNING_TIME, Qt::UserRole, ok ? seconds : 0);
    const CTranslator& tr = CTranslator::Instance();
    item->setText(COL_ACTIVATED, tr.Translate(record->activated ? "IDCS_DEV_YES_ACTIVATED"
                                                                : "IDCS_DEV_NOT_ACTIVATED"));
    return true;
}

QTreeWidgetItem* Velmora_Tool::findDeviceRow(const QString& mac) const {
    QYN_DCHECK_GUI_THREAD();
    // Keys are unique, so the index gives the row a walk in tree order finds.
    return m_rowIndex.value(mac.toUpper(), nullptr);
}

void Velmora_Tool::setRowStatus(const QString& mac, const QString& iconPath, const QString& text) {
    if (QTreeWidgetItem* item = findDeviceRow(mac)) {
        item->setData(COL_STATUS, Qt::UserRole, iconPath);
        item->setText(COL_EXPLAIN, text);
    }
}

void Velmora_Tool::forEachRow(
    const std::function<bool(const QString& mac, QTreeWidgetItem* item)>& visitor) {
    QYN_DCHECK_GUI_THREAD();
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        if (!visitor(rowMac(*it), *it)) break;
    }
}

void Velmora_Tool::forEachCheckedDevice(
    const std::function<bool(std::shared_ptr<qyn::DeviceInfo>, QTreeWidgetItem*)>& visitor) {
    QYN_DCHECK_GUI_THREAD();
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        if ((*it)->checkState(COL_CHECK) != Qt::Checked) continue;
        const auto found = m_hooks.getDeviceByMac(rowMac(*it).toStdString());
        if (!found) continue;
        auto device = std::make_shared<qyn::DeviceInfo>();
        CFindraManage::CopyToDeviceInfo(*found, *device);
        if (!visitor(std::move(device), *it)) break;
    }
}

void Velmora_Tool::reloadRows() {
    QYN_DCHECK_GUI_THREAD();
    qyn::LockGuard guard(m_rebuildLock);
    const QTreeWidgetItem* current = m_pTreeWidget->currentItem();
    const QString currentMac = current ? rowMac(current) : QString();
    {
        const QScopedValueRollback leaving(m_bRowsLeaving, true);
        m_pTreeWidget->clear();
    }
    m_rowIndex.clear();
    m_nTotal = 0;
    m_nChecked = 0;
    // A copy: adding a row posts work that reads the list on another thread.
    std::vector<DeviceOnlivePtr> records;
    m_onlineDevices.ForEach([&records](DeviceOnlivePtr& p) {
        records.push_back(p);
        return true;
    });
    for (const DeviceOnlivePtr& record : records) {
        if (!addRowVisitor(record)) break;
    }
    setCheckedCounts(m_nChecked, m_nTotal);
    if (currentMac.isEmpty()) return;
    // The chosen device keeps its place as current, and its preview, when
    // it still passes the filters; the rebuild chose nothing.
    if (QTreeWidgetItem* again = findDeviceRow(currentMac)) {
        const QScopedValueRollback leaving(m_bRowsLeaving, true);
        m_pTreeWidget->setCurrentItem(again);
    } else {
        currentRowLeft(QString());
    }
}

void Velmora_Tool::clearRows(bool silent) {
    QYN_DCHECK_GUI_THREAD();
    const bool hadCurrent = m_pTreeWidget && m_pTreeWidget->currentItem();
    const QString currentMac = hadCurrent ? rowMac(m_pTreeWidget->currentItem()) : QString();
    {
        qyn::LockGuard guard(m_rebuildLock);
        if (m_pTreeWidget) {
            const QScopedValueRollback leaving(m_bRowsLeaving, true);
            m_pTreeWidget->clear();
        }
        m_rowIndex.clear();
        m_nTotal = 0;
        m_nChecked = 0;
        if (!silent) setCheckedCounts(0, 0);
    }
    // At shut-down destroy() has stopped the preview already, in its order.
    if (m_bClosing) return;
    if (hadCurrent) {
        currentRowLeft(CTranslator::Instance().Translate("IDCS_DEVICE_NOT_EXIST"));
        m_goneMac = currentMac;
    } else {
        stopPreviewNow();
    }
}

// ---- columns ----

void Velmora_Tool::slot_sectionResized(int column, int, int newSize) {
    QYN_DCHECK_GUI_THREAD();
    if (newSize == 0) return;  // hidden: the stored width stays
    m_columnWidths[column] = newSize;
    // Best effort: a width the settings file does not take lasts this run.
    (void)saveColumnWidth(column, newSize);
}

void Velmora_Tool::slot_columnVisibleChanged(int column, bool visible) {
    QYN_DCHECK_GUI_THREAD();
    m_columnVisible[column] = visible;
    // Best effort: a choice the settings file does not take lasts this run.
    (void)saveColumnVisible(column, visible);
}

// ---- filters ----

bool Velmora_Tool::isFilteredOut(const _DEVICE_ONLIVE_INFO_& record) const {
    QYN_DCHECK_GUI_THREAD();
    return m_filter.filteredOut(record);
}

DeviceOnlivePtr Velmora_Tool::findOnlineDevice(const QString& mac) {
    return m_onlineDevices.Find(mac);
}

bool Velmora_Tool::matchSameType(const DeviceOnlivePtr& entry, const QString& type) {
    return entry && entry->type == type;
}

bool Velmora_Tool::addRowVisitor(const DeviceOnlivePtr& record) {
    addDeviceRow(record.get());
    return true;
}

void Velmora_Tool::slot_deviceNameMenuTriggered(const QString& name) {
    QYN_DCHECK_GUI_THREAD();
    m_filter.name = name;
    reloadRows();
}

void Velmora_Tool::slot_deviceTypeMenuTriggered(QAction* action) {
    QYN_DCHECK_GUI_THREAD();
    if (!action) return;
    if (action->text() == CTranslator::Instance().Translate("IDCS_ALL_DEVICE")) {
        slot_filterCleared(2);
        return;
    }
    m_filter.type = action->text();
    reloadRows();
}

void Velmora_Tool::slot_ipaddressMenuTriggered(const QString& from, const QString& to) {
    QYN_DCHECK_GUI_THREAD();
    m_filter.ipFrom = filterAddressValue(from);
    m_filter.ipTo = filterAddressValue(to);
    reloadRows();
}

void Velmora_Tool::slot_macMenuTriggered(const QString& from, const QString& to) {
    QYN_DCHECK_GUI_THREAD();
    m_filter.macFrom = filterMacValue(from);
    m_filter.macTo = filterMacValue(to);
    reloadRows();
}

void Velmora_Tool::slot_filterCleared(int kind) {
    QYN_DCHECK_GUI_THREAD();
    switch (kind) {
        case 1:
            m_filter.name.clear();
            break;
        case 2:
            m_filter.type.clear();
            break;
        case 3:
            m_filter.ipFrom = 0;
            m_filter.ipTo = 0;
            break;
        case 4:
            m_filter.macFrom = 0;
            m_filter.macTo = 0;
            break;
        default:
            break;
    }
    reloadRows();
}
