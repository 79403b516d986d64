/*
 * Shows a time-zone tab whose combos are filled from fixed string tables, and turns their
 * selections into an XML request body. The DST box enables the mode combo and the rule widgets,
 * and the mode combo shows the start and end rule rows and the offset only for its second item.
 * Set only emits sig_setZone. buildZoneXml then writes the zone, both rules, the offset and a
 * daylightSwitch value into a document handed out as a zero-terminated buffer. Combo indices carry
 * meaning, because ruleText turns the position of each table entry directly into the numbers of
 * the rule strings.
 */
#include "panels/DeviceZoneDlg.h"

#include <iterator>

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

// Each is also its own language key and the item's data.
const char* const kTimeZones[] = {
    "GMT+12",
    "GMT+11",
    "HAST10HADT,M3.2.0,M11.1.0",
    "AKST9AKDT,M3.2.0,M11.1.0",
    "PST8PDT,M3.2.0,M11.1.0",
    "MST7MDT,M3.2.0,M11.1.0",
    "CST6CDT,M3.2.0,M11.1.0",
    "CST6CDT,M4.1.0,M10.5.0",
    "CST5CDT,M3.2.0/0,M11.1.0/1",
    "EST5EDT,M3.2.0,M11.1.0",
    "VET4:30",
    "CST4CDT,M3.2.0,M11.1.0",
    "AMT4AMST,M10.3.0/0,M2.3.0/0",
    "AST4",
    "PYT4PYST,M10.1.0/0,M4.2.0/0",
    "CLT4CLST,M10.2.0/0,M3.2.0/0",
    "NST3:30NDT,M3.2.0,M11.1.0",
    "BRT3BRST,M10.3.0/0,M2.3.0/0",
    "ART3",
    "WGT3WGST,M3.5.6/22,M10.5.6/23",
    "UYT3UYST,M10.1.0,M3.2.0",
    "FNT2",
    "AZOT1AZOST,M3.5.0/0,M10.5.0/1",
    "GMT0BST,M3.5.0/1,M10.5.0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "WAT-1WAST,M9.1.0,M4.1.0",
    "EET-2EEST,M3.5.0/3,M10.5.0/4",
    "EET-2",
    "IST-2IDT,M3.5.5/2,M10.5.0/2",
    "SAST-2",
    "EET-2EEST,M3.5.0/0,M10.5.0/0",
    "EET-2EEST,M3.5.5/0,M10.5.5/0",
    "AST-3",
    "MSK-3",
    "IRST-3:30IRDT-4:30,J80/0,J264/0",
    "AZT-4AZST,M3.5.0/4,M10.5.0/5",
    "GST-4",
    "AFT-4:30",
    "PKT-5",
    "IST-5:30",
    "NPT-5:45",
    "ALMT-6",
    "MMT-6:30",
    "WIT-7",
    "CST-8",
    "WST-8",
    "JST-9",
    "CST-9:30",
    "CST-9:30CST,M10.1.0,M4.1.0/3",
    "YAKT-10",
    "EST-10EST,M10.1.0,M4.1.0/3",
    "SBT-11",
    "NFT-11:30",
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "FJT-12FJST,M10.5.0,M1.3.0/3",
    "PETT-12PETST,M3.5.0,M10.5.0/3",
    "MHT-12",
    "CHAST-12:45CHADT,M9.5.0/2:45,M4.1.0/3:45",
    "TOT-13",
    "SST-13SDT,M9.5.0/3,M4.1.0/4",
};
// Holds the table at the 60 zones the header names; adding or removing an entry stops the build
// until this count is updated.
static_assert(std::size(kTimeZones) == 60);
// fillTimeZones selects the entry equal to this text when it reaches it; if no entry matches, the
// first item stays selected.
constexpr const char* kCurrentZone = "CST-8";

// These tables are also language keys, and their order is the combo order. ruleText sends month
// and week index plus one and weekday index as is, so reordering entries changes the rules sent.
const char* const kMonths[] = {"january",   "february", "march",    "april",
                               "mayl",      "june",     "july",     "august",
                               "september", "october",  "november", "december"};
const char* const kWeeks[] = {"first", "second2", "third", "fourth", "end"};
const char* const kWeekdays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                 "thursday", "friday", "saturday"};
// Each entry is both the item data and the start of the item text; buildZoneXml sends the data,
// which stays within the 30 to 120 bounds written beside it.
const char* const kOffsets[] = {"30", "60", "90", "120"};

QYNLabel* caption(QWidget* parent, const char* key) {
    auto* label = new QYNLabel(parent);
    label->setText(lang(key));
    return label;
}

QYNComboBox* combo(QWidget* parent, const char* name) {
    auto* box = new QYNComboBox(parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

// Adds each translated key to both combos in the same order, so one index means the same entry in
// the start and end rule.
template <std::size_t N>
void fillBoth(const char* const (&keys)[N], QYNComboBox* start, QYNComboBox* end) {
    for (const char* key : keys) {
        const QString text = lang(key);
        start->addItem(text);
        end->addItem(text);
    }
}

}  // namespace

DeviceZoneDlg::DeviceZoneDlg(QWidget* parent) : QWidget(parent) {
    resize(1000, 207);

    m_labelZone = caption(this, "IDCS_ZONE");
    m_comboZone = combo(this, "comboZone");
    fillTimeZones();

    m_checkDst = new QYNCheckBox(this);
    m_checkDst->setObjectName(QStringLiteral("checkDst"));
    m_checkDst->setText(lang("IDCS_USE_DST"));
    m_comboDstMode = combo(this, "comboDstMode");
    m_comboDstMode->addItem(lang("IDCS_AUTO_DST"), QStringLiteral("auto"));
    m_comboDstMode->addItem(lang("IDCS_MANUAL_DST"), QStringLiteral("manual"));
    m_comboDstMode->setCurrentIndex(0);

    m_labelStart = caption(this, "IDS_STARTTIME");
    m_comboStartMonth = combo(this, "comboStartMonth");
    m_comboStartWeek = combo(this, "comboStartWeek");
    m_comboStartWeekday = combo(this, "comboStartWeekday");
    m_comboStartHour = combo(this, "comboStartHour");
    m_labelStartHour = caption(this, "IDCS_HOUR");
    m_labelEnd = caption(this, "IDS_ENDTTIME");
    m_comboEndMonth = combo(this, "comboEndMonth");
    m_comboEndWeek = combo(this, "comboEndWeek");
    m_comboEndWeekday = combo(this, "comboEndWeekday");
    m_comboEndHour = combo(this, "comboEndHour");
    m_labelEndHour = caption(this, "IDCS_HOUR");
    fillMonths();
    fillWeeks();
    fillWeekdays();
    // The item index equals the hour, and ruleText sends the index.
    for (int hour = 0; hour < 24; ++hour) {
        const QString text = QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0'));
        m_comboStartHour->addItem(text);
        m_comboEndHour->addItem(text);
    }

    m_labelOffset = caption(this, "IDCS_TIMEOFFSET");
    m_comboOffset = combo(this, "comboOffset");
    fillOffsets();

    qyn::createCredentialRow(this, m_labelUser, m_labelPassword, m_editUser, m_editPassword);
    m_editUser->setObjectName(QStringLiteral("editUser"));
    m_editPassword->setObjectName(QStringLiteral("editPassword"));
    m_btnSet = new QYNButton(lang("IDCS_DEVICE_MUL_SET"), this);
    m_btnSet->setObjectName(QStringLiteral("btnSet"));
    m_btnSet->setStyleSheet(qyn::panelButtonStyleSheet());

    // Default rule: first month to second month, with week, weekday and hour at their first items,
    // and the offset at index 3, the 120-minute entry.
    m_comboStartMonth->setCurrentIndex(0);
    m_comboEndMonth->setCurrentIndex(1);
    m_comboOffset->setCurrentIndex(3);

    connect(m_btnSet, &QPushButton::clicked, this, &DeviceZoneDlg::slot_btnSetClicked);
    connect(m_checkDst, &QAbstractButton::clicked, this, &DeviceZoneDlg::slot_checkDSTClicked);
    connect(m_comboDstMode, &QComboBox::currentIndexChanged, this,
            &DeviceZoneDlg::slot_comboDSTChanged);
    m_comboDstMode->setEnabled(false);  // the DST box starts unchecked
    // Hidden to match the mode combo's first item, which slot_comboDSTChanged treats as hiding the
    // rule rows.
    setRuleRowsHidden(true);
}

DeviceZoneDlg::~DeviceZoneDlg() = default;

void DeviceZoneDlg::fillTimeZones() {
    QYN_DCHECK_GUI_THREAD();
    for (const char* zone : kTimeZones) {
        m_comboZone->addItem(lang(zone), QLatin1String(zone));
        // Compared by content, so the match does not depend on the two literals sharing storage.
        if (qstrcmp(zone, kCurrentZone) == 0)
            m_comboZone->setCurrentIndex(m_comboZone->count() - 1);
    }
}

void DeviceZoneDlg::fillMonths() {
    QYN_DCHECK_GUI_THREAD();
    fillBoth(kMonths, m_comboStartMonth, m_comboEndMonth);
}

void DeviceZoneDlg::fillWeeks() {
    QYN_DCHECK_GUI_THREAD();
    fillBoth(kWeeks, m_comboStartWeek, m_comboEndWeek);
}

void DeviceZoneDlg::fillWeekdays() {
    QYN_DCHECK_GUI_THREAD();
    fillBoth(kWeekdays, m_comboStartWeekday, m_comboEndWeekday);
}

void DeviceZoneDlg::fillOffsets() {
    QYN_DCHECK_GUI_THREAD();
    const QString minutes = lang("IDCS_MINUTES");
    for (const char* offset : kOffsets) {
        // The text is the number followed by the translated minutes word; the data is the bare
        // number sent as offSet.
        m_comboOffset->addItem(QLatin1String(offset) + minutes, QLatin1String(offset));
    }
}

// The 14 widgets of the start, end and offset rows; setDstEnabled and setRuleRowsHidden act on
// exactly this set, so a new rule widget must be listed here.
std::array<QWidget*, 14> DeviceZoneDlg::ruleWidgets() const {
    QYN_DCHECK_GUI_THREAD();
    return {m_labelStart,     m_comboStartMonth, m_comboStartWeek, m_comboStartWeekday,
            m_comboStartHour, m_labelStartHour,  m_labelEnd,       m_comboEndMonth,
            m_comboEndWeek,   m_comboEndWeekday, m_comboEndHour,   m_labelEndHour,
            m_labelOffset,    m_comboOffset};
}

void DeviceZoneDlg::setDstEnabled(bool enabled) {
    QYN_DCHECK_GUI_THREAD();
    m_comboDstMode->setEnabled(enabled);
    // Enabling leaves visibility alone; showing and hiding is left to the mode combo.
    for (QWidget* w : ruleWidgets()) w->setEnabled(enabled);
}

void DeviceZoneDlg::setRuleRowsHidden(bool hidden) {
    for (QWidget* w : ruleWidgets()) w->setHidden(hidden);
}

void DeviceZoneDlg::slot_btnSetClicked() {
    Q_EMIT sig_setZone();
}

void DeviceZoneDlg::slot_checkDSTClicked() {
    QYN_DCHECK_GUI_THREAD();
    // Connected to clicked, which fires on user clicks and not on a programmatic setChecked, so
    // such a change leaves the widgets as they were.
    setDstEnabled(m_checkDst->checkState() == Qt::Checked);
}

void DeviceZoneDlg::slot_comboDSTChanged(int index) {
    // Index 0, the first mode item, hides the rule rows; the second shows them.
    setRuleRowsHidden(index == 0);
}

bool DeviceZoneDlg::getUserPassword(QString& user, QString& password) const {
    QYN_DCHECK_GUI_THREAD();
    return qyn::readCredentials(m_editUser, m_editPassword, user, password);
}

QString DeviceZoneDlg::ruleText(const QYNComboBox* month, const QYNComboBox* week,
                                const QYNComboBox* weekday, const QYNComboBox* hour) {
    // Month and week indices are shifted by one, while weekday and hour are sent as is. For
    // example, march, second2, sunday and 02 give M3.2.0/2, and choosing "end" as the week gives
    // 5.
    return QStringLiteral("M%1.%2.%3/%4")
        .arg(month->currentIndex() + 1)
        .arg(week->currentIndex() + 1)
        .arg(weekday->currentIndex())
        .arg(hour->currentIndex());
}

void DeviceZoneDlg::buildZoneXml(std::unique_ptr<char[]>& buffer, int& length) const {
    QYN_DCHECK_GUI_THREAD();
    qyn::CMarkupSTL xml;
    qyn::openConfigDocument(xml, "1.7");

    xml.AddElem("types");
    xml.IntoElem();
    qyn::addEnumType(xml, "synchronizeType", {"manually", "NTP", "PC"});
    xml.OutOfElem();

    // The rules, offset and zone go out whatever the DST setting says;
    // daylightSwitch alone tells the device whether to use them.
    xml.AddElem("time");
    xml.IntoElem();
    xml.AddElem("timezoneInfo");
    xml.IntoElem();
    // Sends the zone string kept as item data, not the translated text.
    xml.AddElem("timeZone", m_comboZone->currentData().toString().toStdString(), true);
    xml.SetAttrib("type", "string");
    xml.SetAttrib("maxLen", 127);
    xml.AddElem("startTime",
                ruleText(m_comboStartMonth, m_comboStartWeek, m_comboStartWeekday, m_comboStartHour)
                    .toStdString(),
                true);
    xml.SetAttrib("type", "string");
    xml.SetAttrib("maxLen", 64);
    xml.AddElem(
        "endTime",
        ruleText(m_comboEndMonth, m_comboEndWeek, m_comboEndWeekday, m_comboEndHour).toStdString(),
        true);
    xml.SetAttrib("type", "string");
    xml.SetAttrib("maxLen", 64);
    xml.AddElem("offSet", m_comboOffset->currentData().toString().toStdString());
    xml.SetAttrib("type", "uint16");
    xml.SetAttrib("min", "30");
    xml.SetAttrib("max", "120");
    const bool dst = m_checkDst->checkState() == Qt::Checked;
    // 0 when the box is unchecked, else 1 for the first mode item and 2 for the second.
    xml.AddElem("daylightSwitch", dst ? m_comboDstMode->currentIndex() + 1 : 0);
    xml.SetAttrib("type", "uint32");
    xml.OutOfElem();
    xml.OutOfElem();
    xml.OutOfElem();

    // The new buffer replaces whatever the caller's pointer held.
    qyn::toDocumentBuffer(xml.GetDoc(), buffer, length);
}

void DeviceZoneDlg::resizeEvent(QResizeEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QWidget::resizeEvent(event);
    m_labelZone->setGeometry(47, 10, 100, 30);
    m_comboZone->setGeometry(167, 10, 520, 30);
    m_checkDst->setGeometry(47, 43, 120, 30);
    m_comboDstMode->setGeometry(167, 43, 200, 30);
    QWidget* const start[] = {m_labelStart, m_comboStartMonth, m_comboStartWeek,
                              m_comboStartWeekday};
    QWidget* const end[] = {m_labelEnd, m_comboEndMonth, m_comboEndWeek, m_comboEndWeekday};
    // Four columns 102 apart, at x 167, 269, 371 and 473, each 100 wide, with the start row at y
    // 76 and the end row at 104; the hour combos follow at x 575.
    for (int i = 0; i < 4; ++i) {
        start[i]->setGeometry(167 + 102 * i, 76, 100, 25);
        end[i]->setGeometry(167 + 102 * i, 104, 100, 25);
    }
    m_comboStartHour->setGeometry(575, 76, 80, 25);
    m_labelStartHour->setGeometry(657, 76, 80, 25);
    m_comboEndHour->setGeometry(575, 104, 80, 25);
    m_labelEndHour->setGeometry(657, 104, 80, 25);
    m_labelOffset->setGeometry(167, 132, 100, 25);
    m_comboOffset->setGeometry(269, 132, 386, 25);
    // Anchored to the bottom: at the initial height of 207 the row is at y 165.
    qyn::placeCredentialRow(height() - 42, 100, 147, m_labelUser, m_editUser, m_labelPassword,
                            m_editPassword, m_btnSet);
}
