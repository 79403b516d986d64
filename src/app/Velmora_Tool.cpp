#include "app/Velmora_Tool.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

#include <mutex>
#include <utility>

#include "foundation/settings/Translator.h"
#include "platform/log/Log.h"
#include "services/UpgradeListener.h"
#include "widgets/MessageDlg.h"

Velmora_Tool::Velmora_Tool(QWidget* parent, Qt::WindowFlags flags)
    : Velmora_Tool(qyn::WindowHooks{}, parent, flags) {}

Velmora_Tool::Velmora_Tool(qyn::WindowHooks hooks, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_hooks(qyn::completeWindowHooks(std::move(hooks))) {
    setWindowTitle(QCoreApplication::applicationName());
    resize(1120, 800);

    // Auto connection: a closure emitted on the GUI thread runs inside the
    // emit; from any other thread it is queued, in emitting order.
    qRegisterMetaType<Closure>("Closure");
    connect(this, &Velmora_Tool::sig_executeClosure, this, &Velmora_Tool::slot_executeClosure,
            Qt::AutoConnection);

    initManagers(m_hooks.autoSearchTime());
}

Velmora_Tool::~Velmora_Tool() {
    destroy();
    // The upgrade service must not call a listener that is gone.
    if (m_upgradeListener) {
        m_hooks.removeUpgradeListener(m_upgradeListener.get());
        m_upgradeListener.reset();
    }
    // The members then go in reverse order: the message threads are joined
    // (the idle one first, the device-time one last) before the rest.
}

void Velmora_Tool::initManagers(int seconds) {
    m_pFindraManage = m_hooks.searchManager();
    m_hooks.attachSearch(this);
    m_hooks.initSearch();
    m_hooks.startAutoSearch(seconds);

    m_pDeviceManager = m_hooks.deviceManager();
    m_hooks.attachResults(this);
}

void Velmora_Tool::Update(SEARCH_INFO, CObservable<SEARCH_INFO>*) {}

void Velmora_Tool::Update(VELMORA::CFG_BLOCK_DATA, CObservable<VELMORA::CFG_BLOCK_DATA>*) {}

void Velmora_Tool::postClosure(const Closure& closure) {
    Q_EMIT sig_executeClosure(closure);
}

void Velmora_Tool::slot_executeClosure(const Closure& closure) {
    if (closure) closure();
}

bool Velmora_Tool::showMessage(const QString& title, const QString& iconPath,
                               const QString& text) {
    CMessageDlg dialog(this);
    dialog.setMessage(title, iconPath, text);
    return dialog.exec() == QDialog::Accepted;
}

void Velmora_Tool::clearRows(bool silent) {
    (void)silent;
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
    if (m_destroyed) return;
    m_destroyed = true;
    QYN_LOG(1, "destroy");
    m_bClosing = true;

    if (m_devTimeTimer && m_devTimeTimer->isActive()) m_devTimeTimer->stop();
    if (m_configNetInfoTimer && m_configNetInfoTimer->isActive()) m_configNetInfoTimer->stop();

    // Asked first, joined by the destructor: their jobs see the closing flag.
    m_idleThread.requestStop();
    m_devTimeThread.requestStop();
    m_devInfoThread.requestStop();
    m_hooks.requestUpgradeStop();

    // No observer call after these; calls already running may still post.
    m_hooks.detachSearch(this);
    m_hooks.detachResults(this);

    m_hooks.stopUpgrade();
    m_hooks.quitSearch();
    m_hooks.stopPreview();
    m_hooks.stopPlay();

    {
        std::lock_guard<CLock> guard(m_deviceNameLock);
        m_deviceNames.clear();
    }
    clearRows(true);
    m_onlineDevices.Clear();
    QYN_LOG(1, "destroyed");
}
