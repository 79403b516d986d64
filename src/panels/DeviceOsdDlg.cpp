/*
 * Builds the on-screen-display tab and turns it into a request body. Each check box enables its
 * own setting, either the date-format combo or the name edit. Set only emits sig_setOsd, leaving
 * isNameValid, getUserPassword and buildOsdXml to the receiver. buildOsdXml reads the widgets on
 * the GUI thread and writes a version "1.7" document that declares its enum types first and then
 * the imageOsd settings.
 */
#include "panels/DeviceOsdDlg.h"

#include "device/http/CMarkupSTL.h"
#include "device/http/DeviceXml.h"
#include "foundation/settings/Translator.h"
#include "panels/ConfigDocument.h"
#include "panels/CredentialRow.h"
#include "panels/DocumentBuffer.h"
#include "panels/PanelButtonStyle.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNComboBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace {

QString lang(const char* key) {
    return CTranslator::Instance().Translate(key);
}

// One list feeds both the combo's items, untranslated, and the dateFormat enum in the document, so
// the chosen text is always a declared value.
const char* const kDateFormats[] = {"year-month-day", "month-day-year", "day-month-year"};

const char* boolText(bool on) {
    return on ? "true" : "false";
}

}  // namespace

DeviceOsdDlg::DeviceOsdDlg(QWidget* parent) : QWidget(parent) {
    resize(1000, 207);

    m_checkTimeStamp = new QYNCheckBox(lang("IDCS_TIMESTAMP"), this);
    m_checkTimeStamp->setObjectName(QStringLiteral("checkTimeStamp"));
    m_labelDateFormat = new QYNLabel(lang("IDCS_TIMESTAMP_DATEFORMAT"), this);
    m_labelDateFormat->setObjectName(QStringLiteral("labelDateFormat"));
    m_comboDateFormat = new QYNComboBox(this);
    m_comboDateFormat->setObjectName(QStringLiteral("comboDateFormat"));
    for (const char* format : kDateFormats) m_comboDateFormat->addItem(QLatin1String(format));
    m_comboDateFormat->setCurrentIndex(0);
    // Disabled to match the unchecked boxes: clicked is not emitted by setChecked, so the slots
    // cannot set this starting state.
    m_comboDateFormat->setEnabled(false);
    m_labelDateFormat->setEnabled(false);

    m_checkName = new QYNCheckBox(lang("IDCS_DEVICENAME_SHOW"), this);
    m_checkName->setObjectName(QStringLiteral("checkName"));
    m_labelName = new QYNLabel(this);
    m_labelName->setObjectName(QStringLiteral("labelName"));
    m_labelName->setText(lang("IDCS_DEVICENAME"));
    m_editName = new QYNLineEdit(this);
    m_editName->setObjectName(QStringLiteral("editName"));
    m_editName->setEnabled(false);
    m_labelName->setEnabled(false);

    qyn::createCredentialRow(this, m_labelUser, m_labelPassword, m_editUser, m_editPassword);
    m_editUser->setObjectName(QStringLiteral("editUser"));
    m_editPassword->setObjectName(QStringLiteral("editPassword"));

    m_btnSet = new QYNButton(lang("IDCS_DEVICE_MUL_SET"), this);
    m_btnSet->setObjectName(QStringLiteral("btnSet"));
    m_btnSet->setStyleSheet(qyn::panelButtonStyleSheet());

    connect(m_btnSet, &QPushButton::clicked, this, &DeviceOsdDlg::slot_btnSetClicked);
    connect(m_checkTimeStamp, &QAbstractButton::clicked, this, &DeviceOsdDlg::slot_checkTSClicked);
    connect(m_checkName, &QAbstractButton::clicked, this, &DeviceOsdDlg::slot_checkDNClicked);
}

DeviceOsdDlg::~DeviceOsdDlg() = default;

void DeviceOsdDlg::slot_btnSetClicked() {
    // Emits without checking anything.
    Q_EMIT sig_setOsd();
}

void DeviceOsdDlg::slot_checkTSClicked() {
    QYN_DCHECK_GUI_THREAD();
    const bool on = m_checkTimeStamp->checkState() == Qt::Checked;
    m_comboDateFormat->setEnabled(on);
    m_labelDateFormat->setEnabled(on);
}

void DeviceOsdDlg::slot_checkDNClicked() {
    QYN_DCHECK_GUI_THREAD();
    const bool on = m_checkName->checkState() == Qt::Checked;
    m_editName->setEnabled(on);
    m_labelName->setEnabled(on);
}

bool DeviceOsdDlg::getUserPassword(QString& user, QString& password) const {
    QYN_DCHECK_GUI_THREAD();
    return qyn::readCredentials(m_editUser, m_editPassword, user, password);
}

bool DeviceOsdDlg::isNameValid() const {
    QYN_DCHECK_GUI_THREAD();
    // The date format always has a current item, so only the name can be missing.
    return !(m_checkName->checkState() == Qt::Checked && m_editName->text().isEmpty());
}

void DeviceOsdDlg::buildOsdXml(std::unique_ptr<char[]>& buffer, int& length) const {
    QYN_DCHECK_GUI_THREAD();
    const bool timeStamp = m_checkTimeStamp->checkState() == Qt::Checked;
    const bool name = m_checkName->checkState() == Qt::Checked;

    qyn::CMarkupSTL xml;
    qyn::openConfigDocument(xml, "1.7");

    // The types block comes first so the elements below can name dateFormat as their type.
    xml.AddElem("types");
    xml.IntoElem();
    qyn::addEnumType(xml, "dateFormat", kDateFormats);
    qyn::addEnumType(xml, "osdOverlayType", {"TEXT", "IMAGE"});
    xml.OutOfElem();

    xml.AddElem("imageOsd");
    xml.IntoElem();
    xml.AddElem("time");
    xml.IntoElem();
    xml.AddElem("switch", boolText(timeStamp));
    xml.SetAttrib("type", "boolean");
    // The switch is always written, the format only when the stamp is on; the name below follows
    // the same rule.
    if (timeStamp) {
        xml.AddElem("dateFormat", m_comboDateFormat->currentText().toStdString());
        xml.SetAttrib("type", "dateFormat");
    }
    xml.OutOfElem();
    xml.AddElem("channelName");
    xml.IntoElem();
    xml.AddElem("switch", boolText(name));
    xml.SetAttrib("type", "boolean");
    if (name) {
        // The writer splits a "]]>" in the name, so any text survives.
        xml.AddElem("name", m_editName->text().toStdString(), true);
        xml.SetAttrib("type", "string");
    }
    xml.OutOfElem();
    xml.OutOfElem();
    xml.OutOfElem();

    qyn::toDocumentBuffer(xml.GetDoc(), buffer, length);
}

void DeviceOsdDlg::resizeEvent(QResizeEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QWidget::resizeEvent(event);
    m_checkTimeStamp->setGeometry(47, 10, 300, 30);
    // Captions end where their field begins.
    m_labelDateFormat->setGeometry(47, 40, 125, 30);
    m_comboDateFormat->setGeometry(172, 40, 200, 30);
    m_checkName->setGeometry(47, 75, 300, 30);
    m_labelName->setGeometry(47, 105, 125, 30);
    m_editName->setGeometry(172, 105, 200, 30);
    // The credential row sits 42 pixels above the bottom edge, so it follows the tab's height.
    qyn::placeCredentialRow(height() - 42, 125, 172, m_labelUser, m_editUser, m_labelPassword,
                            m_editPassword, m_btnSet);
}
