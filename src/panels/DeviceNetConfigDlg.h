// The network tab: DHCP, or fixed addresses handed out one per device from a
// range, with one mask and one gateway for all. It checks its own input; the
// window's network worker then reads the addresses from the snapshot that the
// last check took, never from the live widgets.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/concurrency/GuiThread.h"
#include "foundation/concurrency/Mutex.h"

class IpAddrEdit;
class QYNButton;
class QYNLabel;
class QYNLineEdit;
class QYNRadioButton;
class TaskBody;

// What a network batch uses, taken on the GUI thread and never changed after:
// the mode and, for fixed addresses, the range and its shared mask and
// gateway (host order; an address that did not read is 255.255.255.255).
struct NetConfigSnapshot {
    bool dhcp = false;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;
    int count = 0;  // devices the check was asked for
};

class DeviceNetConfigDlg : public QWidget {
    Q_OBJECT
public:
    explicit DeviceNetConfigDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~DeviceNetConfigDlg() override;

    // The mode the user chose (any thread).
    bool isDhcp() const { return m_dhcp.load(); }
    // 0 valid, 1 valid with a warning, 2 error; `message` (empty on entry)
    // then holds the text of the rule that decided. Takes the snapshot.
    [[nodiscard]] int checkParams(int count, QString& message);
    // The n-th address of the last checked range with its mask and gateway,
    // in network byte order. False (nothing written) for an n outside the
    // device count of that check, or before any check.
    [[nodiscard]] bool getAddress(std::uint32_t& address, std::uint32_t& mask,
                                  std::uint32_t& gateway, int n) const;
    // The last snapshot (any thread); null before the first Set or check.
    std::shared_ptr<const NetConfigSnapshot> snapshot() const;

    [[nodiscard]] bool getUserPassword(QString& user, QString& password) const;
    void setUserName(const QString& user);
    // The PC's own address, which no range may contain.
    void setLocalAddress(const QString& address);
    void setAddressEnabled(bool enabled);
    static bool isCompleteAddress(const QStringList& pieces);
    // Rules 1 to 6 over one address (network byte order); 0, 1 (warning) or 2.
    // `message` must be empty on entry.
    [[nodiscard]] static int checkAddress(std::uint32_t address, std::uint32_t mask,
                                          std::uint32_t gateway, QString& message);
    // The 48-byte configuration block of the n-th address; false without a
    // checked range holding n.
    [[nodiscard]] bool buildConfigBlock(TaskBody& buffer, int& length, int n) const;

    // Host-order value of an address text; 255.255.255.255 when the text is
    // not four decimal parts of 0 to 255.
    static std::uint32_t addressValue(const QString& text);

Q_SIGNALS:
    void sig_netParamConfig();

public Q_SLOTS:
    void slot_btnSetClicked();
    void slot_autoClicked();
    void slot_manualClicked();
    void slot_textedited(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showError(const char* key, const QString& prefix = QString());
    void keepSnapshot(std::shared_ptr<const NetConfigSnapshot> snapshot);

    QYNRadioButton* m_auto QYN_GUARDED_BY_GUI;
    QYNRadioButton* m_manual QYN_GUARDED_BY_GUI;
    QYNLabel* m_rangeLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_beginLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_endLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_maskLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_gatewayLabel QYN_GUARDED_BY_GUI;
    IpAddrEdit* m_begin QYN_GUARDED_BY_GUI;
    IpAddrEdit* m_end QYN_GUARDED_BY_GUI;
    IpAddrEdit* m_mask QYN_GUARDED_BY_GUI;
    IpAddrEdit* m_gateway QYN_GUARDED_BY_GUI;
    QYNLabel* m_userLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_passwordLabel QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_user QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_password QYN_GUARDED_BY_GUI;
    QYNButton* m_set QYN_GUARDED_BY_GUI;
    QString m_keptBegin QYN_GUARDED_BY_GUI;
    QString m_keptEnd QYN_GUARDED_BY_GUI;
    QString m_keptMask QYN_GUARDED_BY_GUI;
    QString m_keptGateway QYN_GUARDED_BY_GUI;
    std::atomic<bool> m_dhcp{false};
    QString m_localAddress QYN_GUARDED_BY_GUI;

    mutable qyn::Mutex m_snapshotLock;
    std::shared_ptr<const NetConfigSnapshot> m_snapshot QYN_GUARDED_BY(m_snapshotLock);
};
