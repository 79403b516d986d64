// The tool's one window. Its members are built in the order below, and
// destroy() stops, in a fixed order, everything the window started; later
// parts of the window add members and steps, never reorder them, and stop
// in destroy() every thread they start.
//
// Threads: the window lives on the GUI thread. Any thread may call
// postClosure (or emit sig_executeClosure) and the observer Updates; every
// other member is for the GUI thread.
#pragma once

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "app/Closure.h"
#include "app/DeviceOnliveInfo.h"
#include "app/WindowHooks.h"
#include "device/search/SearchInfo.h"
#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/MessageThread.h"
#include "foundation/concurrency/Observer.h"
#include "foundation/concurrency/SyncList.h"
#include "services/CfgBlockData.h"

class QCloseEvent;
class QTimer;
class CDeviceManager;
class CFindraManage;
class UpgradeListener;

class Velmora_Tool : public QDialog,
                     public CObserver<SEARCH_INFO>,
                     public CObserver<VELMORA::CFG_BLOCK_DATA> {
    Q_OBJECT
public:
    explicit Velmora_Tool(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    // Tests hand in their own services.
    explicit Velmora_Tool(qyn::WindowHooks hooks, QWidget* parent = nullptr,
                          Qt::WindowFlags flags = {});
    ~Velmora_Tool() override;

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

    // Removes every row; silent: the counters are left as they are.
    void clearRows(bool silent);

Q_SIGNALS:
    void sig_executeClosure(const Closure& closure);

public Q_SLOTS:
    void slot_executeClosure(const Closure& closure);

protected:
    void closeEvent(QCloseEvent* event) override;
    void initManagers(int seconds);

private:
    const qyn::WindowHooks m_hooks;

    CFindraManage* m_pFindraManage = nullptr;
    CDeviceManager* m_pDeviceManager = nullptr;

    CLock m_deviceNameLock;
    std::map<std::string, std::string> m_deviceNames;  // MAC -> name, under m_deviceNameLock

    CSyncList<std::shared_ptr<_DEVICE_ONLIVE_INFO_>> m_onlineDevices;

    QPointer<QTimer> m_configNetInfoTimer;  // network confirmation
    QPointer<QTimer> m_devTimeTimer;        // device time

    qyn::MessageThread m_devTimeThread;
    std::atomic<bool> m_bClosing{false};
    qyn::MessageThread m_devInfoThread;
    qyn::MessageThread m_idleThread;  // receives no work

    bool m_destroyed = false;  // GUI thread

    // Last member, so released first.
    std::unique_ptr<UpgradeListener> m_upgradeListener;
};
