/*
 * Builds the export-password dialog on the shared frame: three password fields (old, new, confirm)
 * with their labels, a wrapping tips text, and OK and Cancel buttons. OK accepts only when every
 * field is filled; otherwise it shows the incomplete-information box and the dialog stays open.
 * getPasswords hands out the three texts in field order.
 */
#include "app/dialogs/ModExportPwdDlg.h"

#include <QMouseEvent>

#include "foundation/settings/Translator.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

CModExportPwdDlg::CModExportPwdDlg(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags) {
    const CTranslator& tr = CTranslator::Instance();
    m_frame = qyn::tooldlg::buildFrame(this, tr.Translate("IDCS_MODIFY_EXPORT_USERPWD"));
    // Label keys and field object names go by index: 0 is old, 1 is new, 2 is confirm, the same
    // order getPasswords reads.
    const char* keys[3] = {"IDCS_DEVICE_PWD", "IDCS_DEVICE_MUL_PWD_NEW",
                           "IDCS_DEVICE_MUL_PWD_NEW_CFG"};
    const char* names[3] = {"old", "new", "confirm"};
    for (int i = 0; i < 3; ++i) {
        m_labels[i] = new QYNLabel(tr.Translate(keys[i]), this);
        m_labels[i]->setStyleSheet(qyn::tooldlg::labelSheet());
        m_fields[i] = new QYNLineEdit(this);
        m_fields[i]->setObjectName(QLatin1String(names[i]));
        m_fields[i]->setMaxLength(16);
        m_fields[i]->setEchoMode(QLineEdit::Password);
    }
    m_tips = new QYNLabel(tr.Translate("IDCS_EXPORT_PWD_TIPS"), this);
    m_tips->setObjectName(QStringLiteral("tips"));
    m_tips->setWordWrap(true);
    m_tips->setStyleSheet(qyn::tooldlg::labelSheet());
    m_ok = qyn::tooldlg::makeButton(this, tr.Translate("IDCS_OK"));
    m_ok->setObjectName(QStringLiteral("ok"));
    // Enter in a field confirms, as OK does; no other button is pressed by a key.
    m_ok->setDefault(true);
    connect(m_ok, &QYNButton::clicked, this, &CModExportPwdDlg::slot_OK);
    m_cancel = qyn::tooldlg::makeButton(this, tr.Translate("IDCS_CANCEL"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_cancel, &QYNButton::clicked, this, &QDialog::reject);
    resize(400, 300);
}

CModExportPwdDlg::~CModExportPwdDlg() = default;

// Copies the raw texts; nothing here compares the new password with its confirmation.
void CModExportPwdDlg::getPasswords(QString& oldPassword, QString& newPassword,
                                    QString& confirm) const {
    oldPassword = m_fields[0]->text();
    newPassword = m_fields[1]->text();
    confirm = m_fields[2]->text();
}

// The first empty field stops the check and shows the box; only when all three are filled does the
// dialog reach accept.
void CModExportPwdDlg::slot_OK() {
    for (const QYNLineEdit* field : m_fields) {
        if (field->text().isEmpty()) {
            qyn::tooldlg::showIncompleteInfo(this);
            return;
        }
    }
    accept();
}

void CModExportPwdDlg::mousePressEvent(QMouseEvent* event) {
    qyn::tooldlg::dragPress(this, event, m_bDragging, m_dragOffset);
    QWidget::mousePressEvent(event);
}

void CModExportPwdDlg::mouseReleaseEvent(QMouseEvent* event) {
    qyn::tooldlg::dragRelease(m_bDragging);
    QWidget::mouseReleaseEvent(event);
}

void CModExportPwdDlg::mouseMoveEvent(QMouseEvent* event) {
    qyn::tooldlg::dragMove(this, event, m_bDragging, m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

void CModExportPwdDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int w = width(), h = height();
    qyn::tooldlg::layoutFrame(m_frame, w, h);
    for (int i = 0; i < 3; ++i) {
        // Rows are 50 px apart starting at y 65; placeLabel widens a label to the left when its
        // translation needs more than 60 px.
        qyn::tooldlg::placeLabel(m_labels[i], 60, 65 + 50 * i, 60, 30);
        m_fields[i]->setGeometry(130, 65 + 50 * i, 200, 30);
    }
    m_tips->setGeometry(60, 195, 300, 60);
    // Both buttons sit 43 px above the bottom, with OK 94 px left of Cancel, so they follow the
    // right edge on resize.
    m_ok->setGeometry(w - 191, h - 43, 84, 30);
    m_cancel->setGeometry(w - 97, h - 43, 84, 30);
}
