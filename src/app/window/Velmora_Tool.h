// The tool's one window. Its members are built in the order below, and
// destroy() stops, in a fixed order, everything the window started; later
// parts of the window add members and steps, never reorder them, and stop
// in destroy() every thread they start.
//
// Threads: the window lives on the GUI thread. Any thread may call
// postClosure (or emit sig_executeClosure), the observer Updates,
// findOnlineDevice and deviceCredentials; every other member is for the GUI
// thread. The device-information, device-time and preview threads only read
// records and post closures. No device wait runs on the GUI thread: the
// window's own device calls (special products, bit rates, activation and its
// security questions, factory restore) run on its device-call thread and
// apply their results through closures.
#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QSet>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/devicelist/DeviceColumns.h"
#include "app/devicelist/DeviceOnliveInfo.h"
#include "app/devicelist/DeviceRowFilter.h"
#include "app/devicelist/OnlineDeviceList.h"
#include "app/devicelist/SearchRowBatch.h"
#include "app/dialogs/StoredCredentialsSource.h"
#include "app/window/Closure.h"
#include "app/window/LazyPanel.h"
#include "app/window/WindowHooks.h"
#include "app/window/WindowTimings.h"
#include "device/search/SearchInfo.h"
#include "foundation/concurrency/GuiThread.h"
#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/MessageThread.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/Observer.h"
#include "foundation/concurrency/SyncList.h"
#include "foundation/concurrency/ThreadPool.h"
#include "foundation/settings/SettingsWriter.h"
#include "services/CfgBlockData.h"
#include "services/TaskRecords.h"

class QAction;
class QActionGroup;
class QCloseEvent;
class QFrame;
class QMenu;
class QTabWidget;
class QTimer;
class QTreeWidgetItem;
class CDeviceManager;
class CFindraManage;
class UpgradeListener;
class UpgradeTask;
class BorderImage;
class CDeviceActivateDlg;
class CWaitDlg;
class DeviceCodeConfigDlg;
class DeviceDatetimeDlg;
class DeviceNetConfigDlg;
class DeviceOsdDlg;
class DevicePicParamDlg;
class DevicePwdConfigDlg;
class DeviceUpdateDlg;
class DeviceZoneDlg;
struct NetConfigSnapshot;
class DeviceNameFilterMenu;
class DeviceTreeHeaderView;
class DeviceTypeFilterMenu;
class HeaderButton;
class IPFilterMenu;
class MacAddrEdit;
class MacFilterMenu;
class NcFramelessHelper;
class PreviewWidget;
class QYNButton;
class QYNComboBox;
class QYNLabel;
class QYNLineEdit;
class ToolButton;
class VistaTreeWidget;

namespace qyn {
struct DeviceInfo;
}

Q_DECLARE_METATYPE(VELMORA::CFG_BLOCK_DATA)

class Velmora_Tool : public QDialog,
                     public CObserver<SEARCH_INFO>,
                     public CObserver<VELMORA::CFG_BLOCK_DATA>,
                     public StoredCredentialsSource {
    Q_OBJECT
public:
    explicit Velmora_Tool(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    // Tests hand in their own services and shorter timings.
    explicit Velmora_Tool(qyn::WindowHooks hooks, QWidget* parent = nullptr,
                          Qt::WindowFlags flags = {});
    Velmora_Tool(qyn::WindowHooks hooks, const WindowTimings& timings, QWidget* parent = nullptr,
                 Qt::WindowFlags flags = {});
    ~Velmora_Tool() override;

    // One pending network change: what was asked, what the device had
    // before, and the batch that sent it.
    struct CONFIG_NET_INFO {
        explicit CONFIG_NET_INFO(std::string macText) : mac(std::move(macText)) {}

        std::string mac;
        uint8_t dhcp = 0;
        std::string ip;
        std::string mask;
        std::string gateway;
        uint8_t prevDhcp = 0;
        std::string prevIp;
        std::string prevMask;
        std::string prevGateway;
        int32_t result = -1;  // -1 pending; 4 once the device reports the settings
        std::uint64_t batch = 0;
    };
    using ConfigNetInfoPtr = std::shared_ptr<CONFIG_NET_INFO>;

    // Search library's thread / the thread that ran a device operation.
    void Update(SEARCH_INFO message, CObservable<SEARCH_INFO>* subject) override;
    void Update(VELMORA::CFG_BLOCK_DATA message,
                CObservable<VELMORA::CFG_BLOCK_DATA>* subject) override;

    // Any thread: runs the closure on the GUI thread (at once when called
    // there, else queued behind what the GUI thread has already).
    void postClosure(const Closure& closure);

    // A modal message box over the window; true when it was accepted.
    bool showMessage(const QString& title, const QString& iconPath, const QString& text);

    // Stops everything the window started; later calls do nothing.
    void destroy();
    // Any thread: set once destroy() began.
    bool isClosing() const { return m_bClosing.load(); }

    // ---- rows ----
    // Removes every row and stops the preview; silent: the counters are not shown.
    void clearRows(bool silent);
    // The record's row, added or refilled; none when filtered out. A new row
    // goes on top of the list, or, given fresh, at the front of it for the
    // caller to insert (in one step for a batch of rows).
    QTreeWidgetItem* addDeviceRow(const _DEVICE_ONLIVE_INFO_* record,
                                  QList<QTreeWidgetItem*>* fresh = nullptr);
    bool fillDeviceRow(QTreeWidgetItem* item, const _DEVICE_ONLIVE_INFO_* record);
    QTreeWidgetItem* findDeviceRow(const QString& mac) const;
    void setRowStatus(const QString& mac, const QString& iconPath, const QString& text);
    void forEachRow(const std::function<bool(const QString& mac, QTreeWidgetItem* item)>& visitor);
    void forEachCheckedDevice(
        const std::function<bool(std::shared_ptr<qyn::DeviceInfo>, QTreeWidgetItem*)>& visitor);
    void reloadRows();

    // ---- filters ----
    bool isFilteredOut(const _DEVICE_ONLIVE_INFO_& record) const;
    // Any thread. Case-insensitive; empty for an empty MAC.
    DeviceOnlivePtr findOnlineDevice(const QString& mac);
    const DeviceRowFilter& rowFilter() const {
        QYN_DCHECK_GUI_THREAD();
        return m_filter;
    }

    // ---- selection, preview, device bar ----
    void setCheckedCounts(int checked, int total);
    void setPreviewMessage(const QString& text, bool keepRepainting);
    void showWaitDialog(bool show, const QPoint& position);
    void layoutDeviceBar(bool visible);
    void fillAdapterList();
    // The current UTC time as a Windows file time (100 ns since 1601).
    static qint64 currentFileTime();

    // ---- background reads ----
    void refreshDeviceInfo(const QString& mac);
    void readDeviceTime(DeviceOnlivePtr record, const QString& ipcName);
    static QString formatRunningTime(const QString& seconds);

    // ---- batch frame ----
    static QString resultText(int code);
    void clearRowStatus();
    void countCheckedRows(int* count, bool remember, int* passwordLevel);
    bool IsSameType();
    void setOperationsDisabled(bool disabled);
    // Enables the operations unless a firmware upgrade runs; false when refused.
    bool unlockOperations();
    bool operationsLocked() const {
        QYN_DCHECK_GUI_THREAD();
        return m_bOperationsLocked;
    }
    void fetchDeviceConfig();
    bool checkNetInfoConfigSucceed(bool dhcp, const QString& mac, const QString& ip,
                                   const QString& mask, const QString& gateway);
    // Batch frame: the jobs of the checked rows and the rules they share.
    [[nodiscard]] bool getPanelCredentials(QString& user, QString& password);
    void prepareDeviceJobs(const QString& user, const QString& password, int kind);
    bool checkedRowsSameType(QString& type);
    // Refused: a version text at or above "5.1." (byte-wise) not activated.
    static bool activationRefuses(const char* softwareVer, bool activated);
    static CONFIG_INFO copyJob(const CONFIG_INFO& job);
    const std::vector<CONFIG_INFO>& deviceJobs() const {
        QYN_DCHECK_GUI_THREAD();
        return m_updateInfo;
    }
    void markNotActivated(const QString& mac);
    // Network change road.
    static bool matchNetInfoMac(const std::string& mac, const ConfigNetInfoPtr& entry);
    bool netConfigResultVisitor(ConfigNetInfoPtr& entry);
    std::vector<ConfigNetInfoPtr> pendingNetChanges();
    bool netConfigTimerActive() const;
    // Settings batches.
    void pwdConfigWorker(std::vector<CONFIG_INFO> jobs, int verdict, TaskBody integrateUser,
                         TaskBody cameraUser);
    void codeConfigWorker(std::unique_ptr<CONFIG_INFO> job);
    void picConfigWorker(std::unique_ptr<CONFIG_INFO> job);
    void timeConfigWorker(std::unique_ptr<CONFIG_INFO> job);
    void osdConfigWorker(std::unique_ptr<CONFIG_INFO> job);
    void getConfigWorker(std::unique_ptr<CONFIG_INFO> job);
    // Each batch's per-device work, at most kBatchThreads at once.
    static constexpr int kBatchThreads = 32;

    // ---- credentials: any thread, under their lock ----
    void deviceCredentials(QString& user, QString& password) const;
    // A request to the listed device with the stored credentials.
    DEVICE_TASK_INFO storedCredentialsTask(const _DEVICE_ONLIVE_INFO_& record) const;
    void setDeviceCredentials(const QString& user, const QString& password);

    // ---- activation and security questions (GUI thread) ----
    struct ActivationRun {
        int visited = 0;
        std::vector<std::shared_ptr<qyn::DeviceInfo>> toActivate;
        std::vector<std::shared_ptr<qyn::DeviceInfo>> activated;
        QString user;
        QString password;
        bool onvif = false;
    };
    bool activationRowVisitor(ActivationRun& run, std::shared_ptr<qyn::DeviceInfo> device,
                              QTreeWidgetItem* item);
    // Reads, asks and answers device by device; returns at once, the run
    // goes on through the device-call thread and ends with its summary box.
    void handleSecurityQuestions(const std::vector<std::shared_ptr<qyn::DeviceInfo>>& devices,
                                 const QString& user, const QString& password);
    // GUI thread: true while an activation run (activation and its
    // security questions) goes on.
    bool activationRunning() const {
        QYN_DCHECK_GUI_THREAD();
        return m_bActivationRunning;
    }
    // Request 531 over the binary protocol with the job's body; the device's
    // answer code, 400 without a connection, greeting or device object.
    [[nodiscard]] int sendBinaryRequest(const CONFIG_INFO& job);
    // Its connection's event callback: every event ignored, 0.
    static int ignoreDeviceEvent(void* user, CNetDevice* device, int kind, int argument,
                                 const void* data);

    // ---- firmware upgrade road (GUI thread) ----
    bool upgradeRowVisitor(const QString& user, const QString& password, int kind,
                           const QString& mac, QTreeWidgetItem* item);
    bool upgradeStartFailedVisitor(int result, const std::shared_ptr<UpgradeTask>& task);
    void markUpgrading(const QString& mac);
    void showUpgradeResult(const QString& mac, int state);

    // ---- stored credentials, export password, CSV export (GUI thread) ----
    void getStoredCredentials(QString& user, QString& password) const override;
    [[nodiscard]] bool exportAllRows(const QString& path);
    // False when no row is checked.
    [[nodiscard]] bool exportCheckedRows(const QString& path);

    // ---- for the tests and the later parts of the window ----
    VistaTreeWidget* deviceTree() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pTreeWidget;
    }
    DeviceTreeHeaderView* treeHeader() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pHeader;
    }
    QTabWidget* settingsTabs() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pTabWidget;
    }
    PreviewWidget* previewWidget() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pPreview;
    }
    QYNLabel* previewMessageLabel() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pPreviewMsg;
    }
    CWaitDlg* waitIndicator() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pWaitDlg;
    }
    QYNButton* deviceBarButton() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pBtnDeviceBar;
    }
    QYNButton* maxButton() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pBtnMax;
    }
    QYNButton* allButton() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pBtnAll;
    }
    QYNButton* clearButton() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pBtnClear;
    }
    QYNButton* sameButton() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pBtnSame;
    }
    QYNButton* restoreButton() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pBtnRestore;
    }
    QYNButton* exportButton() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pBtnExport;
    }
    ToolButton* refreshButton() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pBtnRefresh;
    }
    QMenu* refreshMenu() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pRefreshMenu;
    }
    QMenu* helpMenu() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pHelpMenu;
    }
    QYNLabel* titleLabel() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pTitle;
    }
    QYNLabel* infoText() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pInfoText;
    }
    QYNLabel* checkedCountLabel() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pCheckedCount;
    }
    QYNLabel* totalCountLabel() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pTotalCount;
    }
    MacAddrEdit* currentMacEdit() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pCurrentMac;
    }
    MacAddrEdit* restoreMacEdit() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pRestoreMac;
    }
    QYNLineEdit* exportPasswordEdit() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pExportPwd;
    }
    QYNComboBox* adapterBox() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pAdapterBox;
    }
    DeviceTypeFilterMenu* typeFilterMenu() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pTypeMenu;
    }
    DeviceNameFilterMenu* nameFilterMenu() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pNameMenu;
    }
    IPFilterMenu* ipFilterMenu() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pIpMenu;
    }
    MacFilterMenu* macFilterMenu() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pMacMenu;
    }
    QActionGroup* typeActionGroup() const {
        QYN_DCHECK_GUI_THREAD();
        return m_pTypeGroup;
    }
    QWidget* settingsPanel(int tab) const;
    const ColumnWidthMap& columnWidths() const {
        QYN_DCHECK_GUI_THREAD();
        return m_columnWidths;
    }
    const ColumnVisibleMap& columnVisible() const {
        QYN_DCHECK_GUI_THREAD();
        return m_columnVisible;
    }
    bool isMaximised() const {
        QYN_DCHECK_GUI_THREAD();
        return m_bMaximised;
    }
    QRect normalGeometryKept() const {
        QYN_DCHECK_GUI_THREAD();
        return m_normalGeometry;
    }
    QString previewedMac() const {
        QYN_DCHECK_GUI_THREAD();
        return m_previewMac;
    }
    int totalRows() const {
        QYN_DCHECK_GUI_THREAD();
        return m_nTotal;
    }
    int checkedRows() const {
        QYN_DCHECK_GUI_THREAD();
        return m_nChecked;
    }
    // The batches of search row changes applied so far.
    int searchRowBatches() const {
        QYN_DCHECK_GUI_THREAD();
        return m_nSearchRowBatches;
    }
    // No search row change waits to be applied.
    bool searchRowsIdle() const {
        QYN_DCHECK_GUI_THREAD();
        return m_searchRowsTaken.empty() && m_searchRows.idle();
    }
    const WindowTimings& timings() const { return m_timings; }
    // Waits until the settings the window handed to its writer are in the
    // file; false when one could not be written.
    bool flushUserSettings() { return m_settingsWriter.flush(); }
    QWidget* previewArea() const;
    // The preview area's top-left corner within the window: the wait
    // indicator's offset.
    QPoint previewOffset() const;
    // GUI thread: the window's own device calls not yet applied.
    int deviceCallsRunning() const {
        QYN_DCHECK_GUI_THREAD();
        return m_nDeviceCalls;
    }

Q_SIGNALS:
    void sig_executeClosure(const Closure& closure);
    void sig_configNetInfoResult(const QString& mac, int result);

public Q_SLOTS:
    void slot_executeClosure(const Closure& closure);

    void slot_recvOnlineDeviceInfo(DeviceOnlivePtr record, int type);
    // Applies the search's row changes gathered since the last batch, when
    // the batch is due; else waits for it. Repaints the list once.
    void slot_applySearchRows();
    void slot_recvManagerInfo(VELMORA::CFG_BLOCK_DATA message);

    void slot_btnMaxClicked();
    void slot_sectionResized(int column, int oldSize, int newSize);
    void slot_columnVisibleChanged(int column, bool visible);

    void slot_deviceNameMenuTriggered(const QString& name);
    void slot_deviceTypeMenuTriggered(QAction* action);
    void slot_ipaddressMenuTriggered(const QString& from, const QString& to);
    void slot_macMenuTriggered(const QString& from, const QString& to);
    void slot_filterCleared(int kind);

    void slot_btnAllClicked();
    void slot_btnClearCliceked();
    void slot_btnSameClicked();
    void slot_itemClicked(QTreeWidgetItem* item, int column);
    void slot_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void slot_itemDoubleClicked(QTreeWidgetItem* item, int column);
    void slot_visibleDeviceBar(bool visible);
    void slot_btnRestoreClicked();
    void slot_refresh();
    void slot_refreshMenuTriggered(QAction* action);
    void slot_networkAdapterChanged(int index);
    void slot_waitTimeout();

    void slot_timeout();
    void slot_handleDevTimeTimer();

    // Filled by later parts of the window.
    void slot_helpMenuTriggered(QAction* action);
    void slot_btnExportClicked();
    void slot_configNetInfoResult(const QString& mac, int result);
    void slot_configNetInfoTimeout();
    void slot_update();
    void slot_netParamConfig();
    void slot_codeParamConfig();
    void slot_pwdParamConfig();
    void slot_picParamConfig();
    void slot_setZoneConfig();
    void slot_setOsd();
    void slot_setDatetimeConfig();
    void slot_btnActivatedClicked();
    // The encoding panel's bit-rate query, answered off the GUI thread.
    void slot_queryBitRates(int row, quint64 serial);
    // Same as markUpgrading; nothing connects to it.
    void slot_updated(const QString& mac);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void initManagers(int seconds);
    QTabWidget* createSettingsTabs();

private Q_SLOTS:
    // Log-in test of one device (the network worker calls it); the message
    // is the result text of a failed log-in, empty on success.
    [[nodiscard]] bool verifyDevicePassword(const CONFIG_INFO& job, QString& message);

private:
    // Runs work on the device-call thread and what it returns on the GUI
    // thread; the wait indicator shows (modal or not) until the last of
    // these calls has been applied. Nothing runs once the window closes.
    void callDevice(std::function<Closure()> work, bool modal);
    void showWaitIndicator(bool show, const QPoint& position, bool modal);
    struct QuestionRun;
    void askSecurityQuestion(const std::shared_ptr<QuestionRun>& run);
    void answerSecurityQuestion(const std::shared_ptr<QuestionRun>& run, int status,
                                const std::string& document);
    void endActivationRun();
    void buildWidgets();
    // The steps of buildWidgets, top of the window to bottom.
    void buildTitleBar();
    void buildHelpMenu();
    void buildToolBar();
    void buildDeviceTree();
    void buildColumnFilters();
    void buildTreeColumns();
    void buildListCounts();
    void buildTabsAndPreview();
    void buildBottomBar();
    void connectWidgets();
    void readCredentials();
    // Preview thread: stops the running preview and starts the task's.
    void startPreview(const CONFIG_INFO& request);
    void previewThreadMain(std::shared_ptr<CONFIG_INFO> request, quint64 choice);
    // Stops the preview for the list's newest choice: a start still under
    // way then reports nothing, and the video area is cleared, picture and
    // text, for the caller's own text. The list's stops (no row, a refused
    // device, a row that left, an upgrade) come through here.
    void stopPreviewNow();
    // Whether a preview notice of the device belongs to the list's newest
    // choice; answered: the notice is the start's result, its last one.
    // lost: set when the start's stream ended before its result came.
    bool previewNoticeCurrent(const QString& mac, bool answered, bool* lost = nullptr);
    // The manager stopped the preview of mac, whose stream ended by itself.
    // Only the preview the list still shows, or the newest start whose
    // result is still to come, is told: a newer choice has its own.
    void previewLost(const QString& mac, int result);
    // The current row left the list (its device went, the list was emptied
    // or filtered): its preview ends, the video area is emptied and says
    // text, the MAC field is cleared. No other row is made current.
    void currentRowLeft(const QString& text);
    // Drops the last picture of the video area.
    void clearPreviewPicture();
    // A row for mac was added: the video area's text that the chosen
    // device does not exist goes when it is that device's.
    void goneDeviceListed(const QString& mac);
    // Takes the row out of the list and deletes it, the counters following
    // (shown unless silent); a row not yet inserted is taken from fresh.
    // The current row's leaving is no choice of another row: see
    // currentRowLeft, which is given leftText.
    void removeRow(QTreeWidgetItem* item, bool silent, QList<QTreeWidgetItem*>* fresh,
                   const QString& leftText);
    // Removes the row and the record; silent: the counters and the type
    // menu are left to the caller.
    void removeGoneDevice(const DeviceOnlivePtr& record, bool silent = false);
    // One MAC's changes of a batch, as the events would have applied them one
    // by one; new rows go to fresh, the types of removed rows to goneTypes.
    void applySearchRow(const SearchRowChange& change, QList<QTreeWidgetItem*>& fresh,
                        QSet<QString>& goneTypes);
    void applyListedRecord(const DeviceOnlivePtr& record, QList<QTreeWidgetItem*>* fresh);
    // Drops the type menu's entries for types no listed device has.
    void dropUnlistedTypes(const QSet<QString>& types);
    // The online-device list's predicates and visitors.
    static bool matchSameType(const DeviceOnlivePtr& entry, const QString& type);
    bool addRowVisitor(const DeviceOnlivePtr& record);
    void updateUpgradeRecord(const QString& mac);
    // The encoding panel's streams emptied and locked.
    void clearEncodingStreams();
    void setImageSetEnabled(bool enabled);
    void resetImageDefaultsApplied();
    // Batch frame, network and settings roads.
    void fillPanelsFromAnswer(const VELMORA::CFG_BLOCK_DATA& message, const QString& mac,
                              const DeviceOnlivePtr& record);
    void configNetWorker(std::vector<CONFIG_INFO> jobs,
                         std::shared_ptr<const NetConfigSnapshot> settings, std::uint64_t batch);
    // Waits the pause unless the window closes meanwhile; false when it does.
    bool pauseUnlessClosing(int milliseconds);
    // Begins a settings batch: status cleared, rows counted, the member's
    // checks passed, credentials read; false when an error box ended it.
    [[nodiscard]] bool beginSettingsBatch(
        int kind, const std::function<bool()>& beforeCredentials,
        const std::function<bool(const QString& user)>& afterCredentials);
    using BatchWorker = void (Velmora_Tool::*)(std::unique_ptr<CONFIG_INFO>);
    using BodyBuilder = std::function<void(CONFIG_INFO& job)>;
    void runPerDeviceBatch(bool activationRule, const BodyBuilder& build, BatchWorker worker);
    void showErrorKey(const char* key);

    // ---- Set while the window is built; read-only afterwards, any thread ----
    const qyn::WindowHooks m_hooks;
    const WindowTimings m_timings;

    CFindraManage* m_pFindraManage = nullptr;
    CDeviceManager* m_pDeviceManager = nullptr;

    // ---- Any thread, each under its own lock or atomic ----
    qyn::Mutex m_deviceNameLock;
    QMap<QString, QString> m_deviceNames QYN_GUARDED_BY(m_deviceNameLock);  // MAC -> name

    OnlineDeviceList m_onlineDevices;
    // The search's row changes on their way to the GUI thread.
    SearchRowBatch m_searchRows;

    mutable qyn::Mutex m_credentialsLock;
    QString m_strUserName QYN_GUARDED_BY(m_credentialsLock);
    QString m_strPassword QYN_GUARDED_BY(m_credentialsLock);

    CSyncList<ConfigNetInfoPtr> m_netChanges;
    std::atomic<std::uint64_t> m_nNetBatchSent{0};  // the last batch that finished sending
    std::atomic<int> m_nDevTimeJobs{0};
    // Per encoding row, the newest bit-rate query; an older one still queued
    // asks the device nothing.
    std::array<std::atomic<quint64>, 4> m_bitRateNewest{};

    // ---- GUI thread ----
    bool m_bMaximised QYN_GUARDED_BY_GUI = false;
    QRect m_normalGeometry QYN_GUARDED_BY_GUI;
    bool m_bDragging QYN_GUARDED_BY_GUI = false;
    QPoint m_dragOffset QYN_GUARDED_BY_GUI;

    int m_nTotal QYN_GUARDED_BY_GUI = 0;
    int m_nSearchRowBatches QYN_GUARDED_BY_GUI = 0;
    // The batch being applied, slice by slice, and the next change in it.
    static constexpr size_t kSearchRowsSlice = 128;
    std::vector<SearchRowChange> m_searchRowsTaken QYN_GUARDED_BY_GUI;
    size_t m_searchRowsNext QYN_GUARDED_BY_GUI = 0;
    bool m_searchRowsUpdates QYN_GUARDED_BY_GUI = true;  // the rows area's updates before the batch
    // While a slice is applied, what it hands to the name-read thread, which
    // takes the same locks per read: the list's changes, the name reads to
    // post and the saved names as the slice began. Handed over once per
    // slice, so the GUI thread never waits for that thread once per row.
    struct SearchRowsSlice {
        std::vector<QString> gone;
        std::vector<DeviceOnlivePtr> listed;
        QStringList reads;
        QMap<QString, QString> names;
    };
    std::optional<SearchRowsSlice> m_searchRowsSlice QYN_GUARDED_BY_GUI;
    int m_nChecked QYN_GUARDED_BY_GUI = 0;
    QString m_previewMac QYN_GUARDED_BY_GUI;
    // The chosen device whose row went with "the device does not exist"
    // over the video area: listed again, that text is no longer true.
    QString m_goneMac QYN_GUARDED_BY_GUI;
    // Each stop or start of a preview the list asks for is a new choice; the
    // starts posted and not yet answered, oldest first, with the choice each
    // was made for. A start's notices come in that order.
    struct PendingPreviewStart {
        quint64 choice = 0;
        QString mac;
        bool began = false;  // its starting notice came
        bool lost = false;   // its stream ended before its result came
    };
    quint64 m_previewChoice QYN_GUARDED_BY_GUI = 0;
    // The newest choice, for the preview thread to see a start overtaken.
    std::atomic<quint64> m_latestPreviewChoice{0};
    // Set while the window itself takes rows out or rebuilds them: the
    // current row Qt moves meanwhile is nobody's choice.
    bool m_bRowsLeaving QYN_GUARDED_BY_GUI = false;
    std::deque<PendingPreviewStart> m_previewStarts QYN_GUARDED_BY_GUI;

    // Recursive: a signal of the tree while it is cleared may lead back to a
    // rebuild.
    CLock m_rebuildLock;
    // The rows by upper-case MAC, so that a search event finds its row at once.
    QHash<QString, QTreeWidgetItem*> m_rowIndex QYN_GUARDED_BY_GUI;
    ColumnWidthMap m_columnWidths QYN_GUARDED_BY_GUI;
    ColumnVisibleMap m_columnVisible QYN_GUARDED_BY_GUI;
    QActionGroup* m_pTypeGroup QYN_GUARDED_BY_GUI = nullptr;
    DeviceRowFilter m_filter QYN_GUARDED_BY_GUI;

    // Batch frame.
    int m_nBatchTotal QYN_GUARDED_BY_GUI = 0;
    int m_nBatchDone QYN_GUARDED_BY_GUI = 0;
    bool m_bOperationsLocked QYN_GUARDED_BY_GUI = false;
    QString m_commonModel QYN_GUARDED_BY_GUI;
    bool m_bCommonVersion4 QYN_GUARDED_BY_GUI = false;
    bool m_bAutoSearchOff QYN_GUARDED_BY_GUI = false;
    std::vector<_update_Info> m_updateInfo QYN_GUARDED_BY_GUI;  // the job list of the last batch
    bool m_bFetchedVersion4 QYN_GUARDED_BY_GUI = false;
    int m_nPwdVerdict QYN_GUARDED_BY_GUI = 0;
    // The last password batch's password is too long for the device's byte
    // rule: a device that refuses it is told with the rule.
    bool m_bPwdBreaksByteRule QYN_GUARDED_BY_GUI = false;
    std::uint64_t m_nNetBatches QYN_GUARDED_BY_GUI = 0;  // the last batch's id
    int m_nRunTimeTick QYN_GUARDED_BY_GUI = 0;

    // Widgets, owned by the Qt tree.
    QWidget* m_pMainFrame QYN_GUARDED_BY_GUI = nullptr;
    QWidget* m_pBarUpper QYN_GUARDED_BY_GUI = nullptr;
    QWidget* m_pBarLower QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pLogo QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pTitleStrip QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pTitle QYN_GUARDED_BY_GUI = nullptr;
    QYNButton* m_pBtnMin QYN_GUARDED_BY_GUI = nullptr;
    QYNButton* m_pBtnMax QYN_GUARDED_BY_GUI = nullptr;
    QYNButton* m_pBtnClose QYN_GUARDED_BY_GUI = nullptr;
    QYNButton* m_pBtnHelp QYN_GUARDED_BY_GUI = nullptr;
    QMenu* m_pHelpMenu QYN_GUARDED_BY_GUI = nullptr;
    QFrame* m_pToolBar QYN_GUARDED_BY_GUI = nullptr;
    ToolButton* m_pBtnRefresh QYN_GUARDED_BY_GUI = nullptr;
    QMenu* m_pRefreshMenu QYN_GUARDED_BY_GUI = nullptr;
    QYNButton* m_pBtnDeviceBar QYN_GUARDED_BY_GUI = nullptr;
    VistaTreeWidget* m_pTreeWidget QYN_GUARDED_BY_GUI = nullptr;
    DeviceTreeHeaderView* m_pHeader QYN_GUARDED_BY_GUI = nullptr;
    QMap<int, HeaderButton*> m_headerButtons QYN_GUARDED_BY_GUI;
    DeviceNameFilterMenu* m_pNameMenu QYN_GUARDED_BY_GUI = nullptr;
    DeviceTypeFilterMenu* m_pTypeMenu QYN_GUARDED_BY_GUI = nullptr;
    IPFilterMenu* m_pIpMenu QYN_GUARDED_BY_GUI = nullptr;
    MacFilterMenu* m_pMacMenu QYN_GUARDED_BY_GUI = nullptr;
    QAction* m_pAllDeviceAction QYN_GUARDED_BY_GUI = nullptr;
    QYNButton* m_pBtnAll QYN_GUARDED_BY_GUI = nullptr;
    QYNButton* m_pBtnClear QYN_GUARDED_BY_GUI = nullptr;
    QYNButton* m_pBtnSame QYN_GUARDED_BY_GUI = nullptr;
    QFrame* m_pListSeparator QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pHaveChoose QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pCheckedCount QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pSlash QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pTotalCount QYN_GUARDED_BY_GUI = nullptr;
    QFrame* m_pTabBackground QYN_GUARDED_BY_GUI = nullptr;
    QTabWidget* m_pTabWidget QYN_GUARDED_BY_GUI = nullptr;
    PreviewWidget* m_pPreview QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pPreviewMsg QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pMacCaption QYN_GUARDED_BY_GUI = nullptr;
    MacAddrEdit* m_pCurrentMac QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pBarSeparator1 QYN_GUARDED_BY_GUI = nullptr;
    MacAddrEdit* m_pRestoreMac QYN_GUARDED_BY_GUI = nullptr;
    QYNButton* m_pBtnRestore QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pExportPwdCaption QYN_GUARDED_BY_GUI = nullptr;
    QYNLineEdit* m_pExportPwd QYN_GUARDED_BY_GUI = nullptr;
    QYNButton* m_pBtnExport QYN_GUARDED_BY_GUI = nullptr;
    BorderImage* m_pInfoIcon QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pInfoText QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pBarSeparator2 QYN_GUARDED_BY_GUI = nullptr;
    QYNLabel* m_pAdapterCaption QYN_GUARDED_BY_GUI = nullptr;
    QYNComboBox* m_pAdapterBox QYN_GUARDED_BY_GUI = nullptr;
    CWaitDlg* m_pWaitDlg QYN_GUARDED_BY_GUI = nullptr;
    // The settings panels, each built when its tab is first shown or the
    // window first uses it.
    LazyPanel<DeviceUpdateDlg> m_pUpdateDlg QYN_GUARDED_BY_GUI;
    LazyPanel<DeviceNetConfigDlg> m_pNetDlg QYN_GUARDED_BY_GUI;
    LazyPanel<DeviceCodeConfigDlg> m_pCodeDlg QYN_GUARDED_BY_GUI;
    LazyPanel<DevicePwdConfigDlg> m_pPwdDlg QYN_GUARDED_BY_GUI;
    LazyPanel<DevicePicParamDlg> m_pPicDlg QYN_GUARDED_BY_GUI;
    LazyPanel<DeviceZoneDlg> m_pZoneDlg QYN_GUARDED_BY_GUI;
    LazyPanel<DeviceOsdDlg> m_pOsdDlg QYN_GUARDED_BY_GUI;
    LazyPanel<DeviceDatetimeDlg> m_pDatetimeDlg QYN_GUARDED_BY_GUI;
    LazyPanel<CDeviceActivateDlg> m_pActivateDlg QYN_GUARDED_BY_GUI;
    QString m_localAddress QYN_GUARDED_BY_GUI;  // for the network panel
    NcFramelessHelper* m_pFrameless QYN_GUARDED_BY_GUI = nullptr;

    QPointer<QTimer> m_configNetInfoTimer QYN_GUARDED_BY_GUI;  // network confirmation
    QPointer<QTimer> m_searchRowsTimer QYN_GUARDED_BY_GUI;     // the next batch's time
    QPointer<QTimer> m_runTimeTimer QYN_GUARDED_BY_GUI;        // running time
    QPointer<QTimer> m_waitTimer QYN_GUARDED_BY_GUI;           // the wait indicator's guard
    QPointer<QTimer> m_devTimeTimer QYN_GUARDED_BY_GUI;        // device time

    bool m_destroyed QYN_GUARDED_BY_GUI = false;
    int m_nDeviceCalls QYN_GUARDED_BY_GUI = 0;  // the window's own device calls not yet applied
    // The panels' fill from a configuration answer; a special read whose
    // fill a newer answer or a clear replaced applies nothing.
    std::uint64_t m_nFillSerial QYN_GUARDED_BY_GUI = 0;
    std::uint64_t m_nSpecialRead QYN_GUARDED_BY_GUI = 0;
    bool m_bSpecialReading QYN_GUARDED_BY_GUI = false;
    bool m_bActivationRunning QYN_GUARDED_BY_GUI = false;
    // Set from an upgrade's start until its own end; the MACs (upper case) it queued.
    bool m_bUpgradeLocked QYN_GUARDED_BY_GUI = false;
    QSet<QString> m_upgradeMacs QYN_GUARDED_BY_GUI;

    // ---- The window's threads: started on the GUI thread, stopped by destroy() ----
    qyn::MessageThread m_devTimeThread;
    std::atomic<bool> m_bClosing{false};
    qyn::MessageThread m_devInfoThread;
    qyn::MessageThread m_idleThread;  // receives no work
    // Preview jobs, one after another in the order the rows were chosen.
    qyn::MessageThread m_previewThread;

    // Batch roads: the network worker (one batch after another), the
    // password batches, the configuration fetches and the per-device pool.
    qyn::MessageThread m_netThread;
    qyn::MessageThread m_pwdThread;
    qyn::MessageThread m_fetchThread;
    qyn::ThreadPool m_batchPool{0, kBatchThreads, 10000, true};
    qyn::Mutex m_closeLock;  // pairs with m_closeChanged; m_bClosing is atomic
    std::condition_variable m_closeChanged;

    // The window's own device calls, one after another.
    qyn::MessageThread m_deviceCallThread;

    // The window's size reaches the per-user settings file from here: a
    // settings write syncs the disk, which the GUI thread must not wait on
    // at every resize event. destroy() waits for what is left.
    qyn::SettingsWriter m_settingsWriter{m_hooks.writeUserSetting};

    // Last member, so released first.
    std::unique_ptr<UpgradeListener> m_upgradeListener;
};
