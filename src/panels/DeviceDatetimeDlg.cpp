/*
 * Builds the date-and-time tab's widgets, starts a one-second timer that copies the injected clock
 * into the read-only date and time fields, and clicks the manual radio so the tab opens in mode 2.
 * Each radio's slot sets m_mode and, through setModeFields, decides which edits take input. Set
 * only asks for confirmation and emits sig_setDatetime. buildDatetimeXml reads m_mode to choose
 * the synchronizeType, adds the server and checked interval, and adds a current time in PC and
 * manual modes. resizeEvent places every widget at fixed coordinates.
 */
#include "panels/DeviceDatetimeDlg.h"

#include <QDateTimeEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>

#include "device/http/CMarkupSTL.h"
#include "device/http/DeviceXml.h"
#include "foundation/settings/Translator.h"
#include "panels/ConfigDocument.h"
#include "panels/CredentialRow.h"
#include "panels/DocumentBuffer.h"
#include "panels/NumberField.h"
#include "panels/PanelButtonStyle.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/QYNRadioButton.h"

namespace {

// Every visible text on the tab goes through the translator singleton by key.
QString lang(const char* key) {
    return CTranslator::Instance().Translate(key);
}

// The label is parented to the tab, so Qt deletes it with the tab.
QYNLabel* caption(QWidget* parent, const char* key) {
    return new QYNLabel(lang(key), parent);
}

// 9 to 15 characters, each an ASCII letter or digit, '_' or a non-word
// character. Unicode properties make "é" a word character, so it is refused.
const QString kPasswordPattern = QStringLiteral("[a-zA-Z0-9\\W_!@#$%^&*`~()-+=]{9,15}");

}  // namespace

DeviceDatetimeDlg::DeviceDatetimeDlg(QWidget* parent)
    : QWidget(parent), m_clock([] { return QDateTime::currentDateTime(); }) {
    m_labelTitle = caption(this, "IDCS_TIMESET");
    m_radioNtp = new QYNRadioButton(lang("IDCS_SYNCHRONIZENTP"), this);
    m_radioNtp->setObjectName(QStringLiteral("radioNtp"));
    m_labelServer = caption(this, "IDCS_NTPSERVER");
    m_editServer = new QYNLineEdit(this);
    m_editServer->setObjectName(QStringLiteral("editServer"));
    m_editServer->setMaxLength(50);
    m_editServer->setText(QString::fromStdString(qyn::DefaultNtpServer()));
    m_labelInterval = caption(this, "IDCS_NTPINTERVAL");
    m_editInterval = new QYNLineEdit(this);
    m_editInterval->setObjectName(QStringLiteral("editInterval"));
    m_editInterval->setMaxLength(20);
    // 1440 minutes lies between kMinInterval 30 and kMaxInterval 10080, so the default text passes
    // checkedInterval.
    m_editInterval->setText(QStringLiteral("1440"));
    m_labelUnit = caption(this, "IDCS_MINUTES");

    m_radioPc = new QYNRadioButton(lang("IDCS_SYNCCOMPUTERTIME"), this);
    m_radioPc->setObjectName(QStringLiteral("radioPc"));
    m_labelDate = caption(this, "IDCS_DATE");
    m_editDate = new QYNLineEdit(this);
    m_editDate->setObjectName(QStringLiteral("editDate"));
    m_labelTime = caption(this, "IDCS_TIME");
    m_editTime = new QYNLineEdit(this);
    m_editTime->setObjectName(QStringLiteral("editTime"));

    m_radioManual = new QYNRadioButton(lang("IDCS_HANDLESET"), this);
    m_radioManual->setObjectName(QStringLiteral("radioManual"));
    m_labelDateTime = caption(this, "IDCS_DATETIME");
    // Starts at the clock's time at construction; the timer never updates it afterwards.
    m_editDateTime = new QDateTimeEdit(m_clock(), this);
    m_editDateTime->setObjectName(QStringLiteral("editDateTime"));

    qyn::createCredentialRow(this, m_labelUser, m_labelPassword, m_editUser, m_editPassword);
    m_editUser->setObjectName(QStringLiteral("editUser"));
    m_editPassword->setObjectName(QStringLiteral("editPassword"));
    // The validator refuses characters outside the set and anything past 15 characters; a shorter
    // text counts as a partial match, so it can stay in the edit.
    m_editPassword->setValidator(new QRegularExpressionValidator(
        QRegularExpression(kPasswordPattern, QRegularExpression::UseUnicodePropertiesOption),
        this));

    m_btnSet = new QYNButton(lang("IDCS_DEVICE_MUL_SET"), this);
    m_btnSet->setObjectName(QStringLiteral("btnSet"));
    m_btnSet->setStyleSheet(qyn::panelButtonStyleSheet());

    resize(1000, 250);
    connect(m_btnSet, &QPushButton::clicked, this, &DeviceDatetimeDlg::slot_btnSetClicked);

    // Runs from construction on, also while the tab is hidden.
    m_clockTimer = new QTimer(this);
    connect(m_clockTimer, &QTimer::timeout, this, &DeviceDatetimeDlg::slot_updateCurrentTime);
    // The first tick comes one second after construction, so the date and time fields stay empty
    // until then.
    m_clockTimer->start(1000);

    connect(m_radioNtp, &QAbstractButton::clicked, this,
            &DeviceDatetimeDlg::slot_synchronizeNTPClicked);
    connect(m_radioPc, &QAbstractButton::clicked, this,
            &DeviceDatetimeDlg::slot_syncComputerTimeClicked);
    connect(m_radioManual, &QAbstractButton::clicked, this,
            &DeviceDatetimeDlg::slot_handleSetClicked);
    m_mode = 2;
    // click() checks the radio and emits clicked, so slot_handleSetClicked applies manual mode's
    // read-only states; without it every edit would start editable.
    m_radioManual->click();
}

DeviceDatetimeDlg::~DeviceDatetimeDlg() = default;

void DeviceDatetimeDlg::setClock(Clock clock) {
    QYN_DCHECK_GUI_THREAD();
    m_clock = std::move(clock);
}

void DeviceDatetimeDlg::slot_btnSetClicked() {
    QYN_DCHECK_GUI_THREAD();
    // The prompt differs only for NTP mode (m_mode 0). exec() blocks until answered, and No or
    // closing the box emits nothing.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                    lang(m_mode == 0 ? "IDCS_NTPTIMEPROMPT" : "IDCS_TIMEPROMPT"),
                    QMessageBox::Yes | QMessageBox::No, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (box.exec() == QMessageBox::Yes) Q_EMIT sig_setDatetime();
}

void DeviceDatetimeDlg::slot_updateCurrentTime() {
    QYN_DCHECK_GUI_THREAD();
    const QDateTime now = m_clock();
    m_editTime->setText(now.time().toString(QStringLiteral("hh:mm:ss")));
    m_editDate->setText(now.date().toString(QStringLiteral("yyyy-MM-dd")));
}

// The date and time fields are always read-only because the timer writes them; for example, NTP
// mode leaves server and interval editable and the date-time edit read-only.
void DeviceDatetimeDlg::setModeFields(bool ntpEditable, bool manualEditable) {
    QYN_DCHECK_GUI_THREAD();
    m_editServer->setReadOnly(!ntpEditable);
    m_editInterval->setReadOnly(!ntpEditable);
    m_editDate->setReadOnly(true);
    m_editTime->setReadOnly(true);
    m_editDateTime->setReadOnly(!manualEditable);
}

void DeviceDatetimeDlg::slot_synchronizeNTPClicked() {
    QYN_DCHECK_GUI_THREAD();
    m_mode = 0;
    setModeFields(true, false);
}

void DeviceDatetimeDlg::slot_syncComputerTimeClicked() {
    QYN_DCHECK_GUI_THREAD();
    m_mode = 1;
    setModeFields(false, false);
}

void DeviceDatetimeDlg::slot_handleSetClicked() {
    QYN_DCHECK_GUI_THREAD();
    m_mode = 2;
    setModeFields(false, true);
}

bool DeviceDatetimeDlg::getUserPassword(QString& user, QString& password) const {
    QYN_DCHECK_GUI_THREAD();
    return qyn::readCredentials(m_editUser, m_editPassword, user, password);
}

std::optional<std::int64_t> DeviceDatetimeDlg::checkedInterval() const {
    QYN_DCHECK_GUI_THREAD();
    // For example, "1440" gives 1440, while "20", being below 30, gives none.
    return qyn::checkedNumber(m_editInterval->text(), kMinInterval, kMaxInterval);
}

void DeviceDatetimeDlg::buildDatetimeXml(std::unique_ptr<char[]>& buffer, int& length) const {
    QYN_DCHECK_GUI_THREAD();
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    // Mode 2, and any other value, goes out as "manually".
    const char* type = "manually";
    QString currentTime;
    if (m_mode == 0) {
        type = "NTP";
    } else if (m_mode == 1) {
        type = "PC";
        // PC mode reads the clock at build time rather than the last shown text, so the time sent
        // can be up to a second later than the one displayed.
        currentTime = m_clock().toString(format);
    } else {
        currentTime = m_editDateTime->dateTime().toString(format);
    }

    qyn::CMarkupSTL xml;
    qyn::openConfigDocument(xml, "1.7");
    xml.AddElem("types");
    xml.IntoElem();
    // Declares the three values the type element may carry; each mode's string above is one of
    // them.
    qyn::addEnumType(xml, "synchronizeType", {"manually", "PC", "NTP"});
    xml.OutOfElem();

    xml.AddElem("time");
    xml.IntoElem();
    xml.AddElem("synchronizeInfo");
    xml.IntoElem();
    xml.AddElem("type", type);
    xml.SetAttrib("type", "synchronizeType");
    // Server and interval go out in every mode: the server as typed, the
    // interval as the number checked.
    xml.AddElem("ntpServer", m_editServer->text().toStdString(), true);
    xml.SetAttrib("type", "string");
    xml.SetAttrib("maxLen", "127");
    const std::optional<std::int64_t> interval = checkedInterval();
    // Without a checked interval the element is empty, but its bounds attributes are still
    // written.
    xml.AddElem("ntpSyncInterval", interval ? std::to_string(*interval) : std::string());
    xml.SetAttrib("type", "uint32");
    xml.SetAttrib("max", std::to_string(kMaxInterval));
    xml.SetAttrib("min", std::to_string(kMinInterval));
    // In NTP mode currentTime was never set, so this element goes out empty.
    xml.AddElem("currentTime", currentTime.toStdString(), true);
    xml.SetAttrib("type", "string");
    xml.OutOfElem();
    xml.OutOfElem();
    xml.OutOfElem();

    qyn::toDocumentBuffer(xml.GetDoc(), buffer, length);
}

void DeviceDatetimeDlg::resizeEvent(QResizeEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QWidget::resizeEvent(event);
    m_labelTitle->setGeometry(47, 5, 100, 30);
    m_radioNtp->setGeometry(77, 36, 300, 30);
    m_labelServer->setGeometry(378, 36, 120, 30);
    // Each edit starts one pixel right of its label: 378 + 120 + 1 = 499, the same x as
    // m_editDateTime, so the three rows' edits line up.
    m_editServer->setGeometry(378 + m_labelServer->width() + 1, 36, 200, 30);
    m_labelInterval->setGeometry(709, 36, 150, 30);
    m_editInterval->setGeometry(709 + m_labelInterval->width() + 1, 36, 100, 30);
    // 709 + 150 + 101 + 1 = 961 puts the unit one pixel past the interval edit's end at 960.
    m_labelUnit->setGeometry(709 + m_labelInterval->width() + 101 + 1, 36, 100, 30);
    m_radioPc->setGeometry(77, 76, 300, 30);
    m_labelDate->setGeometry(378, 76, 120, 30);
    m_editDate->setGeometry(378 + m_labelDate->width() + 1, 76, 200, 30);
    // 378 + 120 + 211 = 709 aligns the time label with the interval label above it, and its edit
    // then lands at 860 like the interval edit.
    m_labelTime->setGeometry(378 + m_labelDate->width() + 211, 76, 150, 30);
    m_editTime->setGeometry(m_labelTime->x() + m_labelTime->width() + 1, 76, 100, 30);
    m_radioManual->setGeometry(77, 116, 300, 30);
    m_labelDateTime->setGeometry(378, 116, 120, 30);
    m_editDateTime->setGeometry(499, 116, 200, 30);
    // The credential row sits 38 pixels above the bottom edge, at y 212 for the 250-pixel start
    // height, so it follows the tab's height.
    qyn::placeCredentialRow(height() - 38, 120, 197, m_labelUser, m_editUser, m_labelPassword,
                            m_editPassword, m_btnSet);
}
