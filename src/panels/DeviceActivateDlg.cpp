/*
 * Shows the activation tab's two password edits, ONVIF box and button, and hands the chosen
 * password to the window. Clicking the button only emits sig_activated. The window then calls
 * checkPassword, which keeps the new text in m_password, and reads it back with getPassword. The
 * kept password is passed to qyn::wipeText each time it is replaced and when the tab is destroyed.
 */
#include "panels/DeviceActivateDlg.h"

#include "foundation/settings/Translator.h"
#include "panels/CredentialRow.h"
#include "panels/PanelButtonStyle.h"
#include "panels/WipeQtText.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

}  // namespace

CDeviceActivateDlg::CDeviceActivateDlg(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    m_tips = new QYNLabel(translated("IDCS_DEVICE_ACTIVATED_TIPS"), this);
    m_tips->setAlignment(Qt::AlignLeft);
    m_newLabel = new QYNLabel(translated("IDCS_DEVICE_MUL_PWD_NEW"), this);
    m_newLabel->setAlignment(Qt::AlignLeft);
    m_confirmLabel = new QYNLabel(translated("IDCS_DEVICE_MUL_PWD_NEW_CFG"), this);
    m_confirmLabel->setAlignment(Qt::AlignLeft);
    m_new = new QYNLineEdit(this);
    m_new->setObjectName(QStringLiteral("newPassword"));
    m_new->setMaxLength(19);
    m_new->setEchoMode(QLineEdit::Password);
    m_confirm = new QYNLineEdit(this);
    m_confirm->setObjectName(QStringLiteral("confirmPassword"));
    m_confirm->setMaxLength(19);
    m_confirm->setEchoMode(QLineEdit::Password);
    m_onvif = new QYNCheckBox(translated("IDCS_DEVICE_ONVIF_PWD"), this);
    m_onvif->setObjectName(QStringLiteral("onvif"));
    m_activate = new QYNButton(translated("IDCS_DEVICE_ACTIVATED"), this);
    m_activate->setObjectName(QStringLiteral("activate"));
    m_activate->setStyleSheet(qyn::panelButtonStyleSheet());
    resize(1000, 207);
    connect(m_activate, &QAbstractButton::clicked, this, &CDeviceActivateDlg::slot_btnSetClicked);
    // Checked by default, so getPassword reports Qt::Checked until the user clears the box.
    m_onvif->setChecked(true);
}

CDeviceActivateDlg::~CDeviceActivateDlg() {
    qyn::wipeText(m_password);
}

void CDeviceActivateDlg::resizeEvent(QResizeEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QWidget::resizeEvent(event);
    // Captions sit 5 pixels below their edits (y 40 against 35, 90 against 85), and the tips line
    // runs under both rows at 135.
    m_newLabel->setGeometry(49, 40, 110, 30);
    m_new->setGeometry(159, 35, 150, 30);
    m_activate->setGeometry(339, 35, 85, 30);
    m_onvif->move(459, 35);
    m_onvif->setFixedHeight(30);
    m_confirmLabel->setGeometry(49, 90, 110, 30);
    m_confirm->setGeometry(159, 85, 150, 30);
    m_tips->setGeometry(49, 135, 1000, 30);
}

void CDeviceActivateDlg::slot_btnSetClicked() {
    Q_EMIT sig_activated();
}

int CDeviceActivateDlg::checkPassword() {
    QYN_DCHECK_GUI_THREAD();
    // The previous password goes to wipeText before the new text replaces it. The new text is kept
    // even when the check then fails.
    qyn::wipeText(m_password);
    m_password = m_new->text();
    // A password the device request cannot carry whole is incomplete too.
    if (m_password.isEmpty() || !qyn::fitsDeviceField(m_password)) return 1;
    // Compared with the kept text, so any difference, including a longer or empty confirmation,
    // gives 2.
    if (m_confirm->text() != m_password) return 2;
    return 0;
}

QString CDeviceActivateDlg::getPassword(Qt::CheckState& onvif) const {
    QYN_DCHECK_GUI_THREAD();
    onvif = m_onvif->checkState();
    return m_password;
}

bool CDeviceActivateDlg::getUserPassword(QString& user, QString& password) const {
    QYN_DCHECK_GUI_THREAD();
    // The user is fixed, and the password is read straight from the new edit rather than from the
    // confirmation or the last check. This works even before checkPassword has run.
    user = QStringLiteral("admin");
    password = m_new->text();
    return user.isEmpty() || password.isEmpty() || !qyn::fitsDeviceField(password);
}

// Any name is ignored because the user stays fixed.
void CDeviceActivateDlg::setUserName(const QString&) {}
