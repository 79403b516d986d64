#include "panels/DevicePwdConfigDlg.h"

#include <QByteArray>

#include <algorithm>
#include <array>

#include "foundation/crypto/SecureWipe.h"
#include "foundation/settings/Translator.h"
#include "foundation/text/PasswordRules.h"
#include "panels/PanelButtonStyle.h"
#include "services/TaskRecords.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

void wipe(QString& text) {
    if (!text.isEmpty()) qyn::secureWipe(text.data(), static_cast<std::size_t>(text.size()) * 2);
    text.clear();
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) qyn::secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

// A password fits its buffer when a closing zero byte still follows it.
bool fits(const QString& password) {
    QByteArray utf8 = password.toUtf8();
    const bool ok = utf8.size() < DevicePwdConfigDlg::kPasswordBufferSize;
    wipe(utf8);
    return ok;
}

QYNLineEdit* passwordEdit(QWidget* parent) {
    auto* e = new QYNLineEdit(parent);
    e->setMaxLength(19);
    e->setEchoMode(QLineEdit::Password);
    return e;
}

QYNLabel* lowerLabel(const QString& text, QWidget* parent) {
    auto* l = new QYNLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("QYNLabel { font: 15px;}"));
    return l;
}

}  // namespace

DevicePwdConfigDlg::DevicePwdConfigDlg(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    m_newLabel = new QYNLabel(translated("IDCS_DEVICE_MUL_PWD_NEW"), this);
    m_newLabel->setAlignment(Qt::AlignCenter);
    m_confirmLabel = new QYNLabel(translated("IDCS_DEVICE_MUL_PWD_NEW_CFG"), this);
    m_confirmLabel->setAlignment(Qt::AlignCenter);
    m_new = passwordEdit(this);
    m_new->setObjectName(QStringLiteral("newPassword"));
    m_confirm = passwordEdit(this);
    m_confirm->setObjectName(QStringLiteral("confirmPassword"));
    m_userLabel = lowerLabel(QStringLiteral("IPC ") + translated("IDCS_DEVICE_USER"), this);
    m_passwordLabel = lowerLabel(translated("IDCS_DEVICE_PWD"), this);
    m_user = new QYNLineEdit(this);
    m_user->setObjectName(QStringLiteral("user"));
    m_user->setMaxLength(19);
    m_user->setText(QStringLiteral("admin"));
    m_password = passwordEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_set = new QYNButton(translated("IDCS_DEVICE_MUL_SET"), this);
    m_set->setObjectName(QStringLiteral("set"));
    m_set->setStyleSheet(qyn::panelButtonStyleSheet());
    m_onvifUserLabel = lowerLabel(QStringLiteral("Onvif ") + translated("IDCS_DEVICE_USER"), this);
    m_onvifPasswordLabel = lowerLabel(translated("IDCS_DEVICE_PWD"), this);
    const QString disabledSheet = QStringLiteral(
        "QYNLineEdit:disabled{ border: 1px solid #9da7b4; border-radius: 5px; "
        "background:rgb(192,198,206); }");
    m_onvifUser = new QYNLineEdit(this);
    m_onvifUser->setObjectName(QStringLiteral("onvifUser"));
    m_onvifUser->setMaxLength(19);
    m_onvifUser->setText(QStringLiteral("admin"));
    m_onvifUser->setEnabled(false);
    m_onvifUser->setStyleSheet(disabledSheet);
    m_onvifPassword = passwordEdit(this);
    m_onvifPassword->setObjectName(QStringLiteral("onvifPassword"));
    m_onvifPassword->setEnabled(false);
    m_onvifPassword->setStyleSheet(disabledSheet);
    m_same = new QYNCheckBox(translated("IDCS_SET_ONVIF_PASSWORD_WITH_IPC"), this);
    m_same->setObjectName(QStringLiteral("same"));
    m_same->setChecked(true);

    resize(1000, 207);
    connect(m_set, &QAbstractButton::clicked, this, &DevicePwdConfigDlg::slot_btnSetClicked);
    connect(m_same, &QCheckBox::stateChanged, this, &DevicePwdConfigDlg::slot_onvifEnabledClicked);
}

DevicePwdConfigDlg::~DevicePwdConfigDlg() {
    wipe(m_keptPassword);
    wipe(m_keptOnvifPassword);
}

void DevicePwdConfigDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_newLabel->setGeometry(47, 35, 85, 30);
    m_new->setGeometry(132, 35, 150, 30);
    m_confirmLabel->setGeometry(292, 35, 110, 30);
    m_confirm->setGeometry(402, 35, 150, 30);
    m_userLabel->setGeometry(47, 85, 85, 30);
    m_user->setGeometry(132, 85, 150, 30);
    m_passwordLabel->setGeometry(292, 85, 110, 30);
    m_password->setGeometry(402, 85, 150, 30);
    m_same->move(572, 85);
    m_same->setFixedHeight(30);
    m_onvifUserLabel->setGeometry(47, 135, 85, 30);
    m_onvifUser->setGeometry(132, 135, 150, 30);
    m_onvifPasswordLabel->setGeometry(292, 135, 110, 30);
    m_onvifPassword->setGeometry(402, 135, 150, 30);
    m_set->setGeometry(572, 135, 84, 30);
}

void DevicePwdConfigDlg::slot_btnSetClicked() {
    Q_EMIT sig_pwdParamConfig();
}

void DevicePwdConfigDlg::slot_onvifEnabledClicked(int state) {
    const bool own = state == Qt::Unchecked;
    m_onvifUser->setEnabled(own);
    m_onvifPassword->setEnabled(own);
}

int DevicePwdConfigDlg::checkPassword(int level) {
    wipe(m_keptPassword);
    m_keptPassword = m_new->text();
    if (m_keptPassword.isEmpty()) return 1;
    if (m_keptPassword != m_confirm->text()) return 2;
    if (!fits(m_keptPassword)) return 4;
    if (!m_same->isChecked()) {
        // An ONVIF password of its own: an empty one would leave the ONVIF
        // user unprotected.
        const QString onvif = m_onvifPassword->text();
        if (onvif.isEmpty()) return 1;
        if (!fits(onvif)) return 4;
    }
    qyn::WipedString utf8(m_keptPassword.toUtf8().toStdString());
    bool accepted = false;
    if (level == 1) {
        accepted = IsWeakPassword(utf8.str(), 6, 15);
    } else if (level == 2) {
        accepted = IsMediumPassword(utf8.str(), 6, 15);
    } else {
        accepted = IsStrongPassword(utf8.str(), 9, 15);
    }
    return accepted ? 0 : 3;
}

void DevicePwdConfigDlg::getPasswordData(TaskBody& buffer, int& length, bool onvif) {
    const QString* source = &m_keptPassword;
    if (onvif && !m_same->isChecked()) {
        wipe(m_keptOnvifPassword);
        m_keptOnvifPassword = m_onvifPassword->text();
        source = &m_keptOnvifPassword;
    }
    std::array<std::uint8_t, kPasswordBufferSize> bytes{};
    QByteArray utf8 = source->toUtf8();
    // A password that does not fit (checkPassword refuses it) is cut at a
    // character boundary, so that a closing zero byte always follows.
    qsizetype n = std::min<qsizetype>(utf8.size(), kPasswordBufferSize - 1);
    while (n > 0 && n < utf8.size() && (static_cast<std::uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
    std::copy(utf8.constBegin(), utf8.constBegin() + n, bytes.begin());
    wipe(utf8);
    buffer = TaskBody(bytes);
    qyn::secureWipe(std::span<std::uint8_t>(bytes));
    length = buffer.size();
}

bool DevicePwdConfigDlg::getUserPassword(QString& user, QString& password) const {
    user = m_user->text();
    password = m_password->text();
    return user.isEmpty() || password.isEmpty();
}

void DevicePwdConfigDlg::setUserName(const QString& user) {
    m_user->setText(user);
}
