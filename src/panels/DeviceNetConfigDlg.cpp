/*
 * Lays out the network tab and checks its input in two stages. Typing in the begin field fills
 * end, mask and gateway from the first part's address class. Set either stores a DHCP-only
 * snapshot or checks that begin and end have four non-empty parts, then emits sig_netParamConfig.
 * checkParams copies the four texts into a NetConfigSnapshot, stores it under m_snapshotLock
 * before any rule runs, then applies the range, per-address and local-address rules. getAddress
 * and buildConfigBlock read only the stored snapshot, so they fail until one exists; m_dhcp is
 * atomic, so isDhcp can be read off the GUI thread.
 */
#include "panels/DeviceNetConfigDlg.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "foundation/settings/Translator.h"
#include "foundation/system/DebugTrace.h"
#include "foundation/text/Ipv4Value.h"
#include "panels/CredentialRow.h"
#include "panels/PanelButtonStyle.h"
#include "services/TaskRecords.h"
#include "widgets/IpAddrEdit.h"
#include "widgets/MessageDlg.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/QYNRadioButton.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

int firstOctet(std::uint32_t hostOrder) {
    return static_cast<int>(hostOrder >> 24);
}

// Least significant byte first, whatever the host order: 48 is written as the hex bytes 30 00 00
// 00.
void putLe32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putLe16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

DeviceNetConfigDlg::DeviceNetConfigDlg(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    m_auto = new QYNRadioButton(translated("IDCS_IP_AUTO"), this);
    m_manual = new QYNRadioButton(translated("IDCS_IP_MANUAL"), this);
    // Manual starts checked, which matches m_dhcp's false and the address fields enabled at the
    // end of the constructor.
    m_manual->setChecked(true);
    m_rangeLabel = new QYNLabel(translated("IDCS_IP_ADDRESS_RANGE"), this);
    m_beginLabel = new QYNLabel(translated("IDCS_IP_ADDRESS_BEGIN"), this);
    m_beginLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_endLabel = new QYNLabel(translated("IDCS_IP_ADDRESS_END"), this);
    m_endLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_maskLabel = new QYNLabel(translated("IDCS_DEVICE_MASK"), this);
    m_gatewayLabel = new QYNLabel(translated("IDCS_DEVICE_GETWAY"), this);
    m_begin = new IpAddrEdit(this);
    m_begin->setObjectName(QStringLiteral("begin"));
    m_end = new IpAddrEdit(this);
    m_end->setObjectName(QStringLiteral("end"));
    m_mask = new IpAddrEdit(this);
    m_mask->setObjectName(QStringLiteral("mask"));
    m_gateway = new IpAddrEdit(this);
    m_gateway->setObjectName(QStringLiteral("gateway"));
    qyn::createCredentialRow(this, m_userLabel, m_passwordLabel, m_user, m_password);
    m_set = new QYNButton(translated("IDCS_DEVICE_MUL_SET"), this);
    m_set->setObjectName(QStringLiteral("set"));
    m_set->setStyleSheet(qyn::panelButtonStyleSheet());

    resize(1000, 207);
    connect(m_set, &QAbstractButton::clicked, this, &DeviceNetConfigDlg::slot_btnSetClicked);
    connect(m_auto, &QAbstractButton::clicked, this, &DeviceNetConfigDlg::slot_autoClicked);
    connect(m_manual, &QAbstractButton::clicked, this, &DeviceNetConfigDlg::slot_manualClicked);
    // Only the begin field drives the autofill; edits in end, mask or gateway trigger nothing.
    connect(m_begin, &AddrEditBase::textedited, this, &DeviceNetConfigDlg::slot_textedited);
    setAddressEnabled(true);
}

DeviceNetConfigDlg::~DeviceNetConfigDlg() = default;

void DeviceNetConfigDlg::resizeEvent(QResizeEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QWidget::resizeEvent(event);
    const int h = height();
    // The choices take the width their translations need; nothing stands
    // to their right.
    m_auto->setGeometry(45, 10, std::max(300, m_auto->sizeHint().width()), 30);
    m_manual->setGeometry(45, 40, std::max(300, m_manual->sizeHint().width()), 30);
    m_rangeLabel->setGeometry(75, 75, 100, 30);
    m_beginLabel->setGeometry(175, 75, 50, 30);
    m_begin->setGeometry(235, 75, 152, 30);
    m_maskLabel->setGeometry(437, 75, 100, 30);
    m_mask->setGeometry(537, 75, 152, 30);
    m_endLabel->setGeometry(177, 115, 45, 30);
    m_end->setGeometry(232, 115, 152, 30);
    m_gatewayLabel->setGeometry(434, 115, 100, 30);
    m_gateway->setGeometry(534, 115, 152, 30);
    qyn::placeCredentialRow(h - 38, 85, 132, m_userLabel, m_user, m_passwordLabel, m_password,
                            m_set);
}

std::uint32_t DeviceNetConfigDlg::addressValue(const QString& text) {
    // An unreadable text maps to all ones, which the address rules reject: as address or mask it
    // makes (a | m) all ones, and as gateway its first octet 255 fails the route rule.
    return qyn::ipv4Value(QStringView(text)).value_or(0xFFFFFFFFu);
}

void DeviceNetConfigDlg::showError(const char* key, const QString& prefix) {
    // Modal: exec blocks until the box closes, so an autofill or Set that errs stops there.
    CMessageDlg box(parentWidget());
    box.setMessage(translated("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"),
                   prefix + translated(key));
    box.exec();
}

void DeviceNetConfigDlg::keepSnapshot(std::shared_ptr<const NetConfigSnapshot> snapshot) {
    // snapshot() may be called from another thread at any time; swapping the pointer under the
    // lock hands a reader either the old snapshot or the new one, whole.
    qyn::LockGuard lock(m_snapshotLock);
    m_snapshot = std::move(snapshot);
}

std::shared_ptr<const NetConfigSnapshot> DeviceNetConfigDlg::snapshot() const {
    qyn::LockGuard lock(m_snapshotLock);
    return m_snapshot;
}

void DeviceNetConfigDlg::slot_textedited(const QString&) {
    QYN_DCHECK_GUI_THREAD();
    // The slot's argument is ignored; the begin field's current text is read and split, and
    // nothing happens until it has exactly four parts.
    const QString text = m_begin->text();
    const QStringList pieces = text.split(QLatin1Char('.'));
    if (pieces.size() == 4) {
        QString mask;
        bool decided = true;
        if (!pieces[0].isEmpty()) {
            const int first = pieces[0].toInt();
            if (first <= 126) {
                mask = QStringLiteral("255.0.0.0");
            } else if (first == 127) {
                showError("IDCS_ERROR_USE_LOOPBACK");
                decided = false;
            } else if (first <= 191) {
                mask = QStringLiteral("255.255.0.0");
            } else if (first <= 223) {
                mask = QStringLiteral("255.255.255.0");
            } else {
                // The text goes on from the number, as the range check's does.
                showError("IDCS_ERROR_IP_ROUTE_INVALID", QString::number(first));
                decided = false;
            }
        }
        if (!decided || pieces[0].isEmpty() || pieces[1].isEmpty() || pieces[2].isEmpty() ||
            pieces[3].isEmpty()) {
            return;
        }
        const QString net = pieces[0] + QLatin1Char('.') + pieces[1] + QLatin1Char('.') + pieces[2];
        // Whole addresses: the begin address's parts each hold 0 to 255.
        (void)m_end->setText(net + QStringLiteral(".254"));
        (void)m_mask->setText(mask);
        (void)m_gateway->setText(net + QStringLiteral(".1"));
    }
    // Reached only when the text had other than four parts or the fields were just filled.
    TracePrint("\r\n---->ip:%s cout:%d\r\n", text.toUtf8().constData(),
               static_cast<int>(pieces.size()));
}

void DeviceNetConfigDlg::slot_btnSetClicked() {
    QYN_DCHECK_GUI_THREAD();
    // DHCP needs no addresses: the snapshot carries only the mode, and getAddress refuses it.
    if (m_dhcp.load()) {
        auto taken = std::make_shared<NetConfigSnapshot>();
        taken->dhcp = true;
        keepSnapshot(std::move(taken));
        Q_EMIT sig_netParamConfig();
        return;
    }
    // Only begin and end are checked here, and only as text: four non-empty parts and a last part
    // other than the literal "255". Mask and gateway are left to checkParams, and this path does
    // not touch the snapshot.
    const QStringList begin = m_begin->text().split(QLatin1Char('.'));
    const QStringList end = m_end->text().split(QLatin1Char('.'));
    IpAddrEdit* failed = nullptr;
    if (!isCompleteAddress(begin)) {
        failed = m_begin;
    } else if (!isCompleteAddress(end)) {
        failed = m_end;
    } else if (begin[3] == QLatin1String("255")) {
        failed = m_begin;
    } else if (end[3] == QLatin1String("255")) {
        failed = m_end;
    }
    if (failed) {
        showError("IDCS_ERROR_IP_INVALID");
        // Focus goes to the first failing field, begin before end.
        failed->setFocus();
        return;
    }
    Q_EMIT sig_netParamConfig();
}

void DeviceNetConfigDlg::slot_autoClicked() {
    m_dhcp.store(true);
    setAddressEnabled(false);
}

void DeviceNetConfigDlg::slot_manualClicked() {
    m_dhcp.store(false);
    setAddressEnabled(true);
}

// Returns at the first failing rule, in this order: empty field, reversed range, range smaller
// than count, the per-address rules on begin then end, a network or broadcast address inside the
// handed-out span, and the PC's own address inside the range.
int DeviceNetConfigDlg::checkParams(int count, QString& message) {
    QYN_DCHECK_GUI_THREAD();
    m_keptBegin = m_begin->text();
    m_keptEnd = m_end->text();
    m_keptMask = m_mask->text();
    m_keptGateway = m_gateway->text();

    // Stored before any rule runs, so even a check that returns 2 replaces what getAddress and
    // buildConfigBlock read.
    auto taken = std::make_shared<NetConfigSnapshot>();
    taken->dhcp = m_dhcp.load();
    taken->begin = addressValue(m_keptBegin);
    taken->end = addressValue(m_keptEnd);
    taken->mask = addressValue(m_keptMask);
    taken->gateway = addressValue(m_keptGateway);
    taken->count = count;
    // s stays valid because taken still owns the snapshot, which m_snapshot now shares.
    const NetConfigSnapshot& s = *taken;
    keepSnapshot(taken);

    if (m_keptBegin.isEmpty() || m_keptEnd.isEmpty() || m_keptMask.isEmpty() ||
        m_keptGateway.isEmpty()) {
        message = translated("IDCS_INCOMPLETE_INFO");
        return 2;
    }
    if (s.end < s.begin) {
        message = translated("IDCS_IP_RANGE_ERROR");
        return 2;
    }
    if (std::uint64_t{s.end} - s.begin + 1 < static_cast<std::uint64_t>(std::max(count, 0))) {
        message = translated("IDCS_IP_RANGE_OVER");
        return 2;
    }
    // checkAddress takes network order and converts back inside. The end is checked only when
    // begin gave 0, so a begin warning keeps its message and the end goes unchecked.
    int result = checkAddress(htonl(s.begin), htonl(s.mask), htonl(s.gateway), message);
    if (result == 0) result = checkAddress(htonl(s.end), htonl(s.mask), htonl(s.gateway), message);
    if (result != 2 && count > 0) {
        // The addresses handed out lie between the ends: none may be the
        // network's own address or its broadcast. The mask is contiguous here.
        const std::uint64_t hostBits = ~s.mask;
        const std::uint64_t last = std::uint64_t{s.begin} + static_cast<std::uint64_t>(count) - 1;
        const std::uint64_t firstNetwork = (s.begin + hostBits) & ~hostBits;
        const std::uint64_t firstBroadcast = s.begin | hostBits;
        if (firstBroadcast <= last && firstBroadcast <= firstNetwork) {
            message = translated("IDCS_ERROR_IP_MASK_ALL1");
            return 2;
        }
        // A span that runs past its block's broadcast into the next block reaches that block's
        // network address.
        if (firstNetwork <= last) {
            message = translated("IDCS_ERROR_IP_MASK_ALL0");
            return 2;
        }
    }
    if (result == 0) {
        const std::uint32_t reserved = addressValue(m_localAddress);
        if (s.begin <= reserved && reserved <= s.end) {
            message = translated("IDCS_IP_CONFLICT_PRE") + m_localAddress +
                      translated("IDCS_IP_CONFLICT_POST");
            result = 2;
        }
    }
    // A 1 keeps the different-segment warning as the message.
    return result;
}

// The rules run in order: host part all ones, host part all zeros, loopback in address or gateway,
// route class of address or gateway, mask bound and contiguity, then different segment. Only the
// last one is a mere warning.
int DeviceNetConfigDlg::checkAddress(std::uint32_t address, std::uint32_t mask,
                                     std::uint32_t gateway, QString& message) {
    const std::uint32_t a = ntohl(address);
    const std::uint32_t m = ntohl(mask);
    const std::uint32_t g = ntohl(gateway);
    if ((a | m) == 0xFFFFFFFFu) {
        message = translated("IDCS_ERROR_IP_MASK_ALL1");
        return 2;
    }
    if ((a & ~m) == 0) {
        message = translated("IDCS_ERROR_IP_MASK_ALL0");
        return 2;
    }
    const int fa = firstOctet(a);
    const int fg = firstOctet(g);
    if (fa == 127 || fg == 127) {
        message = translated("IDCS_ERROR_USE_LOOPBACK");
        return 2;
    }
    // Both tests may write, and the gateway's message then replaces the address's. A message that
    // was not empty on entry would also end here with 2.
    if (fa == 0 || fa > 223)
        message = QString::number(fa) + translated("IDCS_ERROR_IP_ROUTE_INVALID");
    if (fg == 0 || fg > 223)
        message = QString::number(fg) + translated("IDCS_ERROR_IP_ROUTE_INVALID");
    if (!message.isEmpty()) return 2;
    std::uint32_t minimum = 0;
    if ((fa >= 1 && fa <= 126) || (fa >= 128 && fa <= 191)) {
        minimum = 0xC0;
    } else if (fa >= 192 && fa <= 223) {
        minimum = 0xE0;
    }
    bool contiguous = true;
    bool zeroSeen = false;
    for (int bit = 31; bit >= 0; --bit) {
        const bool one = (m >> bit) & 1u;
        if (one && zeroSeen) contiguous = false;
        if (!one) zeroSeen = true;
    }
    if (m < minimum || !contiguous) {
        message = translated("IDCS_ERROR_MASK_NOT_CONTINE");
        return 2;
    }
    // A gateway outside the address's network is a warning (1), not an error.
    if ((a & m) != (g & m)) {
        message = translated("IDCS_ERROR_DIFFERENT_SEGMENT");
        return 1;
    }
    return 0;
}

bool DeviceNetConfigDlg::getAddress(std::uint32_t& address, std::uint32_t& mask,
                                    std::uint32_t& gateway, int n) const {
    // A local copy of the pointer keeps this snapshot alive even if a new check replaces it
    // meanwhile.
    const std::shared_ptr<const NetConfigSnapshot> s = snapshot();
    if (!s || s->dhcp || n < 0 || n >= s->count) return false;
    address = htonl(s->begin + static_cast<std::uint32_t>(n));
    mask = htonl(s->mask);
    gateway = htonl(s->gateway);
    return true;
}

bool DeviceNetConfigDlg::buildConfigBlock(TaskBody& buffer, int& length, int n) const {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;
    if (!getAddress(address, mask, gateway, n)) return false;
    // Layout, all little-endian. Bytes 0 to 11 hold 48, 3 and 1. Three 8-byte headers at 12, 20
    // and 28 each hold a 16-bit id, then 1, 4 and 4. The values start at 36 in header order:
    // address (1522), mask (1524), gateway (1523).
    std::uint8_t block[48] = {};
    putLe32(block + 0, 48);
    putLe32(block + 4, 3);
    putLe32(block + 8, 1);
    const std::uint16_t ids[3] = {1522, 1524, 1523};
    for (int i = 0; i < 3; ++i) {
        std::uint8_t* item = block + 12 + 8 * i;
        putLe16(item + 0, ids[i]);
        putLe16(item + 2, 1);
        putLe16(item + 4, 4);
        putLe16(item + 6, 4);
    }
    // Already in network order: the bytes go as they lie in memory.
    std::memcpy(block + 36, &address, 4);
    std::memcpy(block + 40, &mask, 4);
    std::memcpy(block + 44, &gateway, 4);
    buffer = TaskBody(std::span<const std::uint8_t>(block, sizeof block));
    length = buffer.size();
    return true;
}

bool DeviceNetConfigDlg::getUserPassword(QString& user, QString& password) const {
    QYN_DCHECK_GUI_THREAD();
    return qyn::readCredentials(m_user, m_password, user, password);
}

void DeviceNetConfigDlg::setUserName(const QString& user) {
    QYN_DCHECK_GUI_THREAD();
    m_user->setText(user);
}

void DeviceNetConfigDlg::setLocalAddress(const QString& address) {
    QYN_DCHECK_GUI_THREAD();
    m_localAddress = address;
}

void DeviceNetConfigDlg::setAddressEnabled(bool enabled) {
    QYN_DCHECK_GUI_THREAD();
    // Only the captions and address fields change; the credential row and Set stay enabled in both
    // modes.
    for (QWidget* w : {static_cast<QWidget*>(m_rangeLabel), static_cast<QWidget*>(m_beginLabel),
                       static_cast<QWidget*>(m_endLabel), static_cast<QWidget*>(m_maskLabel),
                       static_cast<QWidget*>(m_gatewayLabel), static_cast<QWidget*>(m_begin),
                       static_cast<QWidget*>(m_end), static_cast<QWidget*>(m_mask),
                       static_cast<QWidget*>(m_gateway)}) {
        w->setEnabled(enabled);
    }
}

bool DeviceNetConfigDlg::isCompleteAddress(const QStringList& pieces) {
    // Parts past the fourth are not looked at, so "1.2.3.4.5" passes.
    if (pieces.size() < 4) return false;
    for (int i = 0; i < 4; ++i) {
        if (pieces[i].isEmpty()) return false;
    }
    return true;
}
