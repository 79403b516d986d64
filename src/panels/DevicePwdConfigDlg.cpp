/*
 * Collects a new device password with its confirmation, the login credentials, and either the same
 * or a separate ONVIF password. The Set button only emits sig_pwdParamConfig. checkPassword
 * validates the edits and keeps a copy of the new password in m_keptPassword. getPasswordData
 * reads that kept copy, so checkPassword must run first; it packs the copy, or the ONVIF edit's
 * current text, into a zero-terminated UTF-8 buffer. Kept copies and temporary bytes are wiped
 * when replaced, after use and in the destructor.
 */
#include "panels/DevicePwdConfigDlg.h"

#include <QByteArray>

#include <algorithm>
#include <array>

#include "foundation/crypto/SecureWipe.h"
#include "foundation/settings/Translator.h"
#include "foundation/text/PasswordRules.h"
#include "panels/CredentialRow.h"
#include "panels/PanelButtonStyle.h"
#include "panels/WipeQtText.h"
#include "services/TaskRecords.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

// A password fits its buffer when a closing zero byte still follows it.
bool fits(const QString& password) {
    return qyn::utf8Size(password) < DevicePwdConfigDlg::kPasswordBufferSize;
}

QYNLineEdit* passwordEdit(QWidget* parent) {
    auto* e = new QYNLineEdit(parent);
    // This caps characters, not bytes, so fits() still has to check the UTF-8 size: 19 characters
    // of three bytes each make 57 bytes, which checkPassword refuses with 4.
    e->setMaxLength(19);
    e->setEchoMode(QLineEdit::Password);
    return e;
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
    qyn::createCredentialRow(this, QStringLiteral("IPC ") + translated("IDCS_DEVICE_USER"),
                             m_userLabel, m_passwordLabel, m_user, m_password);
    m_user->setObjectName(QStringLiteral("user"));
    m_password->setObjectName(QStringLiteral("password"));
    m_set = new QYNButton(translated("IDCS_DEVICE_MUL_SET"), this);
    m_set->setObjectName(QStringLiteral("set"));
    m_set->setStyleSheet(qyn::panelButtonStyleSheet());
    qyn::createCredentialRow(this, QStringLiteral("Onvif ") + translated("IDCS_DEVICE_USER"),
                             m_onvifUserLabel, m_onvifPasswordLabel, m_onvifUser, m_onvifPassword);
    const QString disabledSheet = QStringLiteral(
        "QYNLineEdit:disabled{ border: 1px solid #9da7b4; border-radius: 5px; "
        "background:rgb(192,198,206); }");
    m_onvifUser->setObjectName(QStringLiteral("onvifUser"));
    m_onvifUser->setEnabled(false);
    m_onvifUser->setStyleSheet(disabledSheet);
    m_onvifPassword->setObjectName(QStringLiteral("onvifPassword"));
    m_onvifPassword->setEnabled(false);
    m_onvifPassword->setStyleSheet(disabledSheet);
    m_same = new QYNCheckBox(translated("IDCS_SET_ONVIF_PASSWORD_WITH_IPC"), this);
    m_same->setObjectName(QStringLiteral("same"));
    // Starts checked, matching the ONVIF edits being disabled above; while checked, the ONVIF
    // request gets the kept new password too.
    m_same->setChecked(true);

    resize(1000, 207);
    connect(m_set, &QAbstractButton::clicked, this, &DevicePwdConfigDlg::slot_btnSetClicked);
    connect(m_same, &QCheckBox::stateChanged, this, &DevicePwdConfigDlg::slot_onvifEnabledClicked);
}

DevicePwdConfigDlg::~DevicePwdConfigDlg() {
    // The kept copies can still hold password text when the widget goes away, so they are
    // overwritten before release.
    qyn::wipeText(m_keptPassword);
    qyn::wipeText(m_keptOnvifPassword);
}

void DevicePwdConfigDlg::resizeEvent(QResizeEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QWidget::resizeEvent(event);
    // New password and confirmation, the login credentials with the ONVIF
    // box, the ONVIF credentials with the button: three rows alike.
    qyn::placeCredentialRow(35, 85, 132, m_newLabel, m_new, m_confirmLabel, m_confirm, nullptr);
    qyn::placeCredentialRow(85, 85, 132, m_userLabel, m_user, m_passwordLabel, m_password, nullptr);
    m_same->move(572, 85);
    m_same->setFixedHeight(30);
    qyn::placeCredentialRow(135, 85, 132, m_onvifUserLabel, m_onvifUser, m_onvifPasswordLabel,
                            m_onvifPassword, m_set);
}

void DevicePwdConfigDlg::slot_btnSetClicked() {
    Q_EMIT sig_pwdParamConfig();
}

void DevicePwdConfigDlg::slot_onvifEnabledClicked(int state) {
    QYN_DCHECK_GUI_THREAD();
    // Only an unchecked box unlocks the ONVIF edits; checked or partially checked keeps them
    // disabled.
    const bool own = state == Qt::Unchecked;
    m_onvifUser->setEnabled(own);
    m_onvifPassword->setEnabled(own);
}

int DevicePwdConfigDlg::checkPassword(int level) {
    QYN_DCHECK_GUI_THREAD();
    // The previous copy is wiped before being overwritten, and the new text stays kept even when a
    // later check fails.
    qyn::wipeText(m_keptPassword);
    m_keptPassword = m_new->text();
    // The checks run in a fixed order and the first failure decides the code, so an empty new
    // password gives 1 even when the confirmation also differs.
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
    // Levels 1 and 2 pick the weak and medium rules with 6 and 15; every other level, including 0
    // or a negative one, falls to the strong rule with 9 and 15.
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
    QYN_DCHECK_GUI_THREAD();
    const QString* source = &m_keptPassword;
    if (onvif && !m_same->isChecked()) {
        qyn::wipeText(m_keptOnvifPassword);
        m_keptOnvifPassword = m_onvifPassword->text();
        source = &m_keptOnvifPassword;
    }
    // Value-initialised to zeros, so every byte after the copied text stays zero.
    std::array<std::uint8_t, kPasswordBufferSize> bytes{};
    QByteArray utf8 = source->toUtf8();
    // A password that does not fit (checkPassword refuses it) is cut at a
    // character boundary, so that a closing zero byte always follows.
    qsizetype n = std::min<qsizetype>(utf8.size(), kPasswordBufferSize - 1);
    while (n > 0 && n < utf8.size() && (static_cast<std::uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
    // Only n bytes are copied, at most 35. With a three-byte character at bytes 34 to 36, n starts
    // at 35, a continuation byte, steps back to 34, its lead byte, and the whole character is
    // dropped.
    std::copy(utf8.constBegin(), utf8.constBegin() + n, bytes.begin());
    // The temporary UTF-8 array and then the stack buffer are wiped once the body has been built
    // from them.
    qyn::wipeText(utf8);
    buffer = TaskBody(bytes);
    qyn::secureWipe(std::span<std::uint8_t>(bytes));
    // The length is taken from the body as built.
    length = buffer.size();
}

bool DevicePwdConfigDlg::getUserPassword(QString& user, QString& password) const {
    QYN_DCHECK_GUI_THREAD();
    return qyn::readCredentials(m_user, m_password, user, password);
}

void DevicePwdConfigDlg::setUserName(const QString& user) {
    QYN_DCHECK_GUI_THREAD();
    m_user->setText(user);
}
