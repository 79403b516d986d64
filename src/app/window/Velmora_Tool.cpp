#include "app/window/Velmora_Tool.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>

#include <utility>

#include "app/Edition.h"
#include "app/window/GuiThreadGuard.h"
#include "app/window/StoredPassword.h"
#include "app/window/VelmoraUpgradeListener.h"
#include "app/window/WindowLog.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/settings/IniFile.h"
#include "foundation/settings/Translator.h"
#include "panels/DeviceNetConfigDlg.h"
#include "panels/WaitDlg.h"
#include "services/UpgradeListener.h"
#include "widgets/MessageDlg.h"
#include "widgets/NcFramelessHelper.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNComboBox.h"

Velmora_Tool::Velmora_Tool(QWidget* parent, Qt::WindowFlags flags)
    : Velmora_Tool(qyn::WindowHooks{}, WindowTimings{}, parent, flags) {}

Velmora_Tool::Velmora_Tool(qyn::WindowHooks hooks, QWidget* parent, Qt::WindowFlags flags)
    : Velmora_Tool(std::move(hooks), WindowTimings{}, parent, flags) {}

Velmora_Tool::Velmora_Tool(qyn::WindowHooks hooks, const WindowTimings& timings, QWidget* parent,
                           Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::FramelessWindowHint),
      m_hooks(qyn::completeWindowHooks(std::move(hooks))),
      m_timings(timings),
      m_searchRows(timings.searchRowsMs, m_hooks.searchRowsClockMs) {
    // From here on a device wait on the GUI thread is caught.
    qyn::installGuiThreadGuard();
    setWindowTitle(QCoreApplication::applicationName());
    // Attached while the window has no children: the window flags it sets
    // re-parent the window, which would restyle every child made before.
    m_pFrameless = new NcFramelessHelper(this);
    m_pFrameless->setRubberBandOnResize(true);
    m_pFrameless->attachWidget(this);
    qRegisterMetaType<DeviceOnlivePtr>("DeviceOnlivePtr");
    qRegisterMetaType<VELMORA::CFG_BLOCK_DATA>("VELMORA::CFG_BLOCK_DATA");

    loadColumnSettings(m_columnWidths, m_columnVisible);

    CIniFile& userIni = GetUserIni();
    int width = userIni.GetInt(L"DialogWidth", 1120, L"CONFIG");
    int height = userIni.GetInt(L"DialogHeight", 800, L"CONFIG");
    if (width < 1) width = 1120;
    if (height < 1) height = 800;
    resize(width, height);
    setMinimumSize(850, 800);

    buildWidgets();
    connectWidgets();

    // Auto connection: a closure emitted on the GUI thread runs inside the
    // emit; from any other thread it is queued, in emitting order.
    qRegisterMetaType<Closure>("Closure");
    connect(this, &Velmora_Tool::sig_executeClosure, this, &Velmora_Tool::slot_executeClosure,
            Qt::AutoConnection);
    // Before the list is filled, so that filling it chooses its first entry.
    connect(m_pAdapterBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &Velmora_Tool::slot_networkAdapterChanged);

    readCredentials();

    // Before the search starts: its first row changes may come at once.
    m_searchRowsTimer = new QTimer(this);
    m_searchRowsTimer->setSingleShot(true);
    connect(m_searchRowsTimer, &QTimer::timeout, this, &Velmora_Tool::slot_applySearchRows);

    initManagers(m_hooks.autoSearchTime());

    m_runTimeTimer = new QTimer(this);
    connect(m_runTimeTimer, &QTimer::timeout, this, &Velmora_Tool::slot_timeout);
    m_runTimeTimer->start(m_timings.runningTimeTickMs);

    m_pWaitDlg = new CWaitDlg(this);
    m_pWaitDlg->setModal(false);
    m_pWaitDlg->hide();
    m_waitTimer = new QTimer(this);
    connect(m_waitTimer, &QTimer::timeout, this, &Velmora_Tool::slot_waitTimeout);

    m_nTotal = 0;
    m_nChecked = 0;
    m_filter = {};
    m_nRunTimeTick = 0;
    m_nDevTimeJobs = 0;

    m_devTimeTimer = new QTimer(this);
    connect(m_devTimeTimer, &QTimer::timeout, this, &Velmora_Tool::slot_handleDevTimeTimer);
    m_devTimeTimer->start(m_timings.deviceTimeMs);

    m_upgradeListener = std::make_unique<VelmoraUpgradeListener>(this);
    m_hooks.addUpgradeListener(m_upgradeListener.get());
}

Velmora_Tool::~Velmora_Tool() {
    destroy();
    qyn::removeGuiThreadGuard();
    // The members then go in reverse order: the message threads are joined
    // (the preview one first, the device-time one last) before the rest.
}

void Velmora_Tool::readCredentials() {
    // The edition's default device password, unless the program settings name another.
    const std::string defaultPassword = GetAppIni().GetStringA(
        "DefaultDevicePassword", qyn::edition::kDefaultDevicePassword, "CONFIG");
    CIniFile& userIni = GetUserIni();
    QString user = QStringLiteral("admin");
    QString password = QString::fromUtf8(defaultPassword);
    user = QString::fromStdWString(userIni.GetString(L"Username", user.toStdWString(), L"CONFIG"));
    const std::string stored = userIni.GetStringA("Password", "", "CONFIG");
    if (!stored.empty()) {
        // A text that does not decipher keeps the default, and is not logged.
        qyn::WipedString plain;
        if (decryptStoredPassword(stored, plain.str())) password = QString::fromUtf8(plain.str());
    }
    setDeviceCredentials(user, password);
}

void Velmora_Tool::deviceCredentials(QString& user, QString& password) const {
    qyn::LockGuard guard(m_credentialsLock);
    user = m_strUserName;
    password = m_strPassword;
}

DEVICE_TASK_INFO Velmora_Tool::storedCredentialsTask(const _DEVICE_ONLIVE_INFO_& record) const {
    QString user, password;
    deviceCredentials(user, password);
    DEVICE_TASK_INFO task;
    qyn::setField(task.mac, record.mac.toUtf8().toStdString());
    qyn::setField(task.ip, record.ip.toUtf8().toStdString());
    qyn::setField(task.ip2, record.ip2.toUtf8().toStdString());
    task.dataPort = record.dataPort;
    task.httpPort = record.httpPort;
    qyn::setField(task.user, user.toUtf8().toStdString());
    qyn::setField(task.password, password.toUtf8().toStdString());
    return task;
}

void Velmora_Tool::setDeviceCredentials(const QString& user, const QString& password) {
    qyn::LockGuard guard(m_credentialsLock);
    m_strUserName = user;
    m_strPassword = password;
}

void Velmora_Tool::initManagers(int seconds) {
    QYN_DCHECK_GUI_THREAD();
    m_pFindraManage = m_hooks.searchManager();
    m_hooks.attachSearch(this);
    m_hooks.initSearch();
    m_hooks.startAutoSearch(seconds);

    std::string ip, mask, gateway, dns;
    m_hooks.getLocalNetInfo(ip, mask, gateway, dns);
    // The network panel keeps this address out of the devices' ranges.
    m_localAddress = QString::fromLocal8Bit(ip);
    if (DeviceNetConfigDlg* net = m_pNetDlg.built()) net->setLocalAddress(m_localAddress);

    m_pDeviceManager = m_hooks.deviceManager();
    m_hooks.attachResults(this);

    m_hooks.setPlayWindow(m_pPreview->target(), qyn::Rect{0, 0, 309, 214});

    fillAdapterList();
}

void Velmora_Tool::postClosure(const Closure& closure) {
    Q_EMIT sig_executeClosure(closure);
}

void Velmora_Tool::slot_executeClosure(const Closure& closure) {
    if (closure) closure();
}

bool Velmora_Tool::showMessage(const QString& title, const QString& iconPath, const QString& text) {
    CMessageDlg dialog(this);
    dialog.setMessage(title, iconPath, text);
    return dialog.exec() == QDialog::Accepted;
}

void Velmora_Tool::closeEvent(QCloseEvent* event) {
    if (m_hooks.isUpgrading()) {
        const CTranslator& tr = CTranslator::Instance();
        showMessage(tr.Translate("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"),
                    tr.Translate("IDCS_UPDATING"));
        event->ignore();
        return;
    }
    destroy();
    QDialog::closeEvent(event);
    event->accept();
    // Leave the loop; main then deletes the window, which joins its threads.
    QCoreApplication::exit(0);
}

void Velmora_Tool::destroy() {
    QYN_DCHECK_GUI_THREAD();
    if (m_destroyed) return;
    m_destroyed = true;
    QYN_WINDOW_LOG(2144, "destroy", 1, "destroy");
    m_bClosing = true;

    if (m_devTimeTimer && m_devTimeTimer->isActive()) m_devTimeTimer->stop();
    if (m_configNetInfoTimer && m_configNetInfoTimer->isActive()) m_configNetInfoTimer->stop();
    if (m_runTimeTimer) m_runTimeTimer->stop();
    if (m_searchRowsTimer) m_searchRowsTimer->stop();
    if (m_waitTimer) m_waitTimer->stop();

    // Asked first, joined by the destructor: their jobs see the closing flag.
    m_idleThread.requestStop();
    m_devTimeThread.requestStop();
    m_devInfoThread.requestStop();
    m_previewThread.requestStop();
    m_hooks.requestUpgradeStop();
    // The batch roads: queued jobs are dropped, running ones see the flag
    // between devices and a pause ends at once.
    { qyn::LockGuard guard(m_closeLock); }
    m_closeChanged.notify_all();
    m_batchPool.clearTasks();
    m_batchPool.requestStop();
    m_netThread.requestStop();
    m_pwdThread.requestStop();
    m_fetchThread.requestStop();
    m_deviceCallThread.requestStop();

    // No observer call after these; calls already running may still post.
    m_hooks.detachSearch(this);
    m_hooks.detachResults(this);
    // Each running device operation ends within its own connection bounds.
    m_batchPool.stop();
    m_netThread.stop();
    m_pwdThread.stop();
    m_fetchThread.stop();
    m_deviceCallThread.stop();

    m_hooks.stopUpgrade();
    // Its pool is joined: from here on the service calls no listener of ours.
    if (m_upgradeListener) m_hooks.removeUpgradeListener(m_upgradeListener.get());
    m_hooks.quitSearch();
    // A start still under way ends first, so that the stop below is the last word.
    m_previewThread.stop();
    m_hooks.stopPreview();
    m_hooks.stopPlay();
    if (m_pFrameless) m_pFrameless->detachWidget(this);

    {
        qyn::LockGuard guard(m_deviceNameLock);
        m_deviceNames.clear();
    }
    clearRows(true);
    m_onlineDevices.Clear();
    // The last size is in the file when the window has closed.
    (void)m_settingsWriter.flush();
    QYN_WINDOW_LOG(2186, "destroy", 1, "destroyed");
}
