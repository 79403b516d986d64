/*
 * Builds the device-credentials dialog on the shared frame: a user field filled from the parent's
 * stored user name, an empty password field with a show-password box, and OK and Cancel buttons.
 * OK accepts only when both texts are filled and each fits a device field; otherwise the
 * incomplete-information box shows. getCredentials hands out the two texts.
 */
#include "app/dialogs/ModifyDlg.h"

#include <QMouseEvent>

#include "app/dialogs/StoredCredentialsSource.h"
#include "foundation/settings/Translator.h"
#include "panels/CredentialRow.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

CModifyDlg::CModifyDlg(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    const CTranslator& tr = CTranslator::Instance();
    m_frame = qyn::tooldlg::buildFrame(this, tr.Translate("IDCS_MODIFY_VIDEO_USERPWD"));
    QString user, password;
    // Only a parent that implements StoredCredentialsSource supplies the starting user name; any
    // other parent, or none, leaves the field empty. The stored password is fetched but never put
    // in a field.
    if (auto* window = dynamic_cast<const StoredCredentialsSource*>(parent)) {
        window->getStoredCredentials(user, password);
    }
    m_userLabel = new QYNLabel(tr.Translate("IDCS_DEVICE_USER"), this);
    m_userLabel->setStyleSheet(qyn::tooldlg::labelSheet());
    m_user = new QYNLineEdit(user, this);
    m_user->setObjectName(QStringLiteral("user"));
    m_passwordLabel = new QYNLabel(tr.Translate("IDCS_DEVICE_PWD"), this);
    m_passwordLabel->setStyleSheet(qyn::tooldlg::labelSheet());
    // Empty at the start: the show box must not reveal the stored password.
    m_password = new QYNLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setMaxLength(16);
    m_password->setEchoMode(QLineEdit::Password);
    m_show = new QYNCheckBox(QStringLiteral("show password"), this);
    m_show->setObjectName(QStringLiteral("show"));
    m_show->setChecked(false);
    // Checking the box shows the password as plain text, and unchecking hides it again.
    connect(m_show, &QCheckBox::stateChanged, this, &CModifyDlg::slot_checkboxShowPassword);
    m_ok = qyn::tooldlg::makeButton(this, tr.Translate("IDCS_OK"));
    m_ok->setObjectName(QStringLiteral("ok"));
    // Enter in a field confirms, as OK does; no other button is pressed by a key.
    m_ok->setDefault(true);
    connect(m_ok, &QYNButton::clicked, this, &CModifyDlg::slot_OK);
    m_cancel = qyn::tooldlg::makeButton(this, tr.Translate("IDCS_CANCEL"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_cancel, &QYNButton::clicked, this, &QDialog::reject);
    resize(400, 250);
}

CModifyDlg::~CModifyDlg() = default;

void CModifyDlg::getCredentials(QString& user, QString& password) const {
    user = m_user->text();
    password = m_password->text();
}

void CModifyDlg::slot_OK() {
    // Texts a device request cannot carry whole are refused, not cut.
    if (m_user->text().isEmpty() || m_password->text().isEmpty() ||
        !qyn::fitsDeviceField(m_user->text()) || !qyn::fitsDeviceField(m_password->text())) {
        // On refusal the dialog stays open, so the user can correct the fields.
        qyn::tooldlg::showIncompleteInfo(this);
        return;
    }
    accept();
}

void CModifyDlg::slot_checkboxShowPassword(int state) {
    // Every state other than Checked hides the text, a partly checked state included.
    m_password->setEchoMode(state == Qt::Checked ? QLineEdit::Normal : QLineEdit::Password);
}

void CModifyDlg::mousePressEvent(QMouseEvent* event) {
    qyn::tooldlg::dragPress(this, event, m_bDragging, m_dragOffset);
    QWidget::mousePressEvent(event);
}

void CModifyDlg::mouseReleaseEvent(QMouseEvent* event) {
    qyn::tooldlg::dragRelease(m_bDragging);
    QWidget::mouseReleaseEvent(event);
}

void CModifyDlg::mouseMoveEvent(QMouseEvent* event) {
    qyn::tooldlg::dragMove(this, event, m_bDragging, m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

void CModifyDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int w = width(), h = height();
    qyn::tooldlg::layoutFrame(m_frame, w, h);
    // Labels end at x 130, where the fields start; placeLabel widens a long translation to the
    // left.
    qyn::tooldlg::placeLabel(m_userLabel, 70, 75, 60, 30);
    m_user->setGeometry(130, 75, 200, 30);
    qyn::tooldlg::placeLabel(m_passwordLabel, 70, 125, 60, 30);
    m_password->setGeometry(130, 125, 200, 30);
    // The checkbox sits under the password field, 40 px below the field's top.
    m_show->setGeometry(130, 165, 200, 20);
    // These buttons sit 53 px above the bottom, 10 px higher than in the export-password dialog.
    m_ok->setGeometry(w - 191, h - 53, 84, 30);
    m_cancel->setGeometry(w - 97, h - 53, 84, 30);
}
