/*
 * Builds the image-parameter tab, fits it to what a camera reports, and writes the chosen values
 * back. parseImageConfig reads a capability answer. Its types decide between WDR and backlight
 * (BLC) mode in m_wdrMode and supply the BLC mode list. Its image section sets a presence flag and
 * a min, max and default for each parameter, and the defaults reach the sliders only on the first
 * answer. showAvailableParams and updateDynamicRows show or hide rows from those flags and the
 * mode, placeRows sizes columns to the translated captions, and resizeEvent runs all three;
 * buildImageXml then writes only the flagged parameters, each with its range.
 */
#include "panels/DevicePicParamDlg.h"

#include <QTimeEdit>

#include <algorithm>
#include <climits>
#include <cstring>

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
#include "widgets/QYNSlider.h"

namespace {

QString lang(const char* key) {
    return CTranslator::Instance().Translate(key);
}

// Hours first and two digits each: the HLC times are read back from the
// displayed text, which a locale's AM/PM marker would spoil.
const QString kTimeFormat = QStringLiteral("HH:mm:ss");

QYNLabel* caption(QWidget* parent, const char* key, const char* name) {
    auto* label = new QYNLabel(lang(key), parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// The tooltip starts at the initial value; later it follows the slider through showValue, once the
// valueChanged connections exist.
QYNSlider* slider(QWidget* parent, int min, int max, int value, const char* name) {
    auto* s = new QYNSlider(Qt::Horizontal, parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(min, max);
    s->setValue(value);
    s->setToolTip(QString::number(value));
    return s;
}

QYNLabel* valueLabel(QWidget* parent, int value, const char* name) {
    auto* label = new QYNLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setText(QString::number(value));
    return label;
}

// With translate false the keys go in as shown text, as the rotation degrees do. An empty list
// skips setCurrentIndex and leaves no current item.
QYNComboBox* combo(QWidget* parent, std::initializer_list<const char*> keys, int index,
                   const char* name, bool translate = true) {
    auto* box = new QYNComboBox(parent);
    box->setObjectName(QLatin1String(name));
    for (const char* key : keys) box->addItem(translate ? lang(key) : QString::fromLatin1(key));
    if (keys.size() > 0) box->setCurrentIndex(index);
    return box;
}

QYNCheckBox* switchBox(QWidget* parent, const char* name) {
    auto* box = new QYNCheckBox(parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

QTimeEdit* timeEdit(QWidget* parent, QTime time, const char* name) {
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDisplayFormat(kTimeFormat);
    edit->setTime(time);
    return edit;
}

void setShown(std::initializer_list<QWidget*> widgets, bool shown) {
    for (QWidget* w : widgets) w->setVisible(shown);
}

void setEnabledAll(std::initializer_list<QWidget*> widgets, bool enabled) {
    for (QWidget* w : widgets) w->setEnabled(enabled);
}

void showValue(QSlider* s, QLabel* label, int value) {
    const QString text = QString::number(value);
    s->setToolTip(text);
    label->setText(text);
}

// Decimal as the devices write it: leading blanks and a sign, up to the first
// non-digit; nothing readable gives 0; out-of-range values are clamped.
int decimalValue(const std::string& text) {
    // Worked: "  -42abc" gives -42, "abc" gives 0 and "99999999999" gives INT_MAX. Accumulation
    // stops growing at INT_MAX + 1, so the long long never overflows and "-2147483648" still gives
    // INT_MIN.
    std::size_t i = 0;
    while (i < text.size() && std::strchr(" \t\r\n\v\f", text[i]) && text[i] != '\0') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

const char* indexText(int index, std::initializer_list<const char*> texts) {
    // An index outside the list, such as -1 from an empty combo, gives the empty text.
    if (index < 0 || index >= static_cast<int>(texts.size())) return "";
    return texts.begin()[index];
}

const char* boolText(bool on) {
    return on ? "true" : "false";
}

std::string clockText(QTime time) {
    // Always two-digit HH:MM:SS taken from the time value, whatever the edit displays.
    return QStringLiteral("%1:%2:%3")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .toStdString();
}

// Hours and minutes as the edit displays them: the text before the first
// ':' and the text up to the next one, each at most two characters, padded
// to two with '0'.
std::string hlcText(const QTimeEdit* edit) {
    // Worked: "07:30:00" gives "07:30". A text with no ':' such as "7" gives "07:00", the missing
    // minute becoming "00". A longer part is cut to its first two characters.
    const QString shown = edit->text();
    const qsizetype first = shown.indexOf(QLatin1Char(':'));
    QString hour = first < 0 ? shown : shown.left(first);
    QString minute;
    if (first >= 0) {
        const qsizetype second = shown.indexOf(QLatin1Char(':'), first + 1);
        minute = second < 0 ? shown.mid(first + 1) : shown.mid(first + 1, second - first - 1);
    }
    hour = hour.left(2).rightJustified(2, QLatin1Char('0'));
    minute = minute.left(2).rightJustified(2, QLatin1Char('0'));
    return (hour + QLatin1Char(':') + minute).toStdString();
}

// The widest of the widgets' texts in their own fonts, plus the margin, and
// not below the minimum.
template <typename W>
int columnWidth(std::initializer_list<W*> widgets, int minimum, int margin) {
    int width = minimum;
    for (W* w : widgets) {
        // Polishing first applies any style sheet, such as setFontSize's bold 12 px, so the width
        // is measured in the font the caption will use. With minimum 65 and margin 5, a caption 80
        // pixels wide gives 85.
        w->ensurePolished();
        width = std::max(width, margin + w->fontMetrics().horizontalAdvance(w->text()));
    }
    return width;
}

}  // namespace

DevicePicParamDlg::DevicePicParamDlg(QWidget* parent) : QWidget(parent) {
    resize(1000, 207);
    // These are the ranges buildImageXml writes as min, max and default until a camera answer
    // replaces them.
    setParamRange(0, 100, 50, m_brightRange);
    setParamRange(0, 100, 50, m_saturationRange);
    setParamRange(0, 100, 50, m_contrastRange);
    setParamRange(0, 100, 50, m_hueRange);
    setParamRange(0, 100, 50, m_redRange);
    setParamRange(0, 100, 50, m_blueRange);
    setParamRange(0, 255, 128, m_wdrRange);
    setParamRange(0, 255, 24, m_denoiseRange);
    setParamRange(0, 255, 80, m_sharpenRange);

    m_labelBright = caption(this, "IDS_BRIGHT", "labelBright");
    m_sliderBright = slider(this, 0, 100, 50, "sliderBright");
    m_valueBright = valueLabel(this, 50, "valueBright");
    m_labelContrast = caption(this, "IDS_CONTRAST", "labelContrast");
    m_sliderContrast = slider(this, 0, 100, 50, "sliderContrast");
    m_valueContrast = valueLabel(this, 50, "valueContrast");
    m_labelHue = caption(this, "IDS_HUE", "labelHue");
    m_sliderHue = slider(this, 0, 100, 50, "sliderHue");
    m_valueHue = valueLabel(this, 50, "valueHue");
    m_labelSaturation = caption(this, "IDS_SATURATION", "labelSaturation");
    m_sliderSaturation = slider(this, 0, 100, 50, "sliderSaturation");
    m_valueSaturation = valueLabel(this, 50, "valueSaturation");
    m_labelRed = caption(this, "IDS_BALANCERED", "labelRed");
    m_sliderRed = slider(this, 0, 100, 50, "sliderRed");
    m_valueRed = valueLabel(this, 50, "valueRed");
    m_labelBlue = caption(this, "IDS_BALANCEBLUE", "labelBlue");
    m_sliderBlue = slider(this, 0, 100, 50, "sliderBlue");
    m_valueBlue = valueLabel(this, 50, "valueBlue");

    m_labelWhiteBalance = caption(this, "IDS_WHITE_BALANCE", "labelWhiteBalance");
    m_comboWhiteBalance = combo(this, {"IDS_AUTO", "IDS_MANUAL", "IDS_OUTDOOR", "IDS_INDOOR"}, 0,
                                "comboWhiteBalance");
    // The connections are made at the end of the constructor, so each starting state is applied by
    // calling its slot directly; here white balance auto disables the red and blue rows.
    slot_whiteBalanceChanged(0);

    m_labelDynamic = caption(this, "IDS_DYNAMIC_RANGE", "labelDynamic");
    m_checkDynamic = switchBox(this, "checkDynamic");
    m_sliderDynamic = slider(this, 0, 255, 128, "sliderDynamic");
    m_valueDynamic = valueLabel(this, 128, "valueDynamic");
    // Unchecked: the slider and its value start disabled.
    slot_dynamicChecked(Qt::Unchecked);

    m_labelBlcMode = caption(this, "IDS_BLC_MODE", "labelBlcMode");
    // Starts empty; the first answer with a BLC mode list fills it.
    m_comboBlcMode = combo(this, {}, 0, "comboBlcMode");
    m_labelLevel = caption(this, "IDS_LEVEL", "labelLevel");
    m_comboLevel = combo(this, {"IDS_LOW", "IDS_MIDDLE", "IDS_HIGH"}, 1, "comboLevel");
    m_labelBlc = caption(this, "IDS_BLC", "labelBlc");
    m_comboBlc =
        combo(this, {"IDS_AUTO", "IDS_UP", "IDS_DOWN", "IDS_LEFT", "IDS_RIGHT", "IDS_MIDDLE"}, 0,
              "comboBlc");
    m_labelHlcStart = caption(this, "IDS_STARTTIME", "labelHlcStart");
    m_editHlcStart = timeEdit(this, QTime(0, 0, 0), "editHlcStart");
    m_labelHlcEnd = caption(this, "IDS_ENDTTIME", "labelHlcEnd");
    m_editHlcEnd = timeEdit(this, QTime(23, 59, 59), "editHlcEnd");

    m_labelSharpen = caption(this, "IDS_SHARPEN", "labelSharpen");
    m_checkSharpen = switchBox(this, "checkSharpen");
    m_sliderSharpen = slider(this, 0, 255, 128, "sliderSharpen");
    m_valueSharpen = valueLabel(this, 128, "valueSharpen");
    slot_sharpenChecked(Qt::Unchecked);
    m_labelDenoise = caption(this, "IDS_DENOISE", "labelDenoise");
    m_checkDenoise = switchBox(this, "checkDenoise");
    m_sliderDenoise = slider(this, 0, 255, 128, "sliderDenoise");
    m_valueDenoise = valueLabel(this, 128, "valueDenoise");
    slot_denoiseChecked(Qt::Unchecked);

    m_checkMirror = new QYNCheckBox(lang("IDS_IMAGE_MIRORR"), this);
    m_checkMirror->setObjectName(QStringLiteral("checkMirror"));
    m_checkFlip = new QYNCheckBox(lang("IDS_IMAGE_OVERTURN"), this);
    m_checkFlip->setObjectName(QStringLiteral("checkFlip"));
    m_labelRotate = caption(this, "IDS_CHN_ROTATE", "labelRotate");
    // The degrees are shown as written, not translated.
    m_comboRotate = combo(this, {"0", "90", "180", "270"}, 0, "comboRotate", false);
    m_labelInfrared = caption(this, "IDS_INFRARED_MODE", "labelInfrared");
    m_comboInfrared = combo(this, {"IDS_AUTO", "IDS_CLOSE"}, 0, "comboInfrared");
    m_labelSensitive = caption(this, "IDS_SENSITIVE", "labelSensitive");
    m_comboSensitive = combo(this, {"IDS_LOW", "IDS_MIDDLE", "IDS_HIGH"}, 1, "comboSensitive");
    m_labelNtoD = caption(this, "IDS_NTOD", "labelNtoD");
    m_editNtoD = timeEdit(this, QTime(7, 0, 0), "editNtoD");
    m_labelDtoN = caption(this, "IDS_DTON", "labelDtoN");
    m_editDtoN = timeEdit(this, QTime(19, 0, 0), "editDtoN");
    m_labelDayNight = caption(this, "IDS_DAY_NIGHT_MODE", "labelDayNight");
    m_comboDayNight =
        combo(this, {"IDS_AUTO", "IDS_DAYTIME", "IDS_NIGHT", "IDS_TIMEING"}, 0, "comboDayNight");
    // Auto mode: the sensitivity row shows and the day/night switching times stay hidden.
    slot_D2NModeChanged(0);

    qyn::createCredentialRow(this, m_labelUser, m_labelPassword, m_editUser, m_editPassword);
    m_labelUser->setObjectName(QStringLiteral("labelUser"));
    m_labelPassword->setObjectName(QStringLiteral("labelPassword"));
    m_editUser->setObjectName(QStringLiteral("editUser"));
    m_editPassword->setObjectName(QStringLiteral("editPassword"));
    m_btnSet = new QYNButton(lang("IDCS_DEVICE_MUL_SET"), this);
    m_btnSet->setObjectName(QStringLiteral("btnSet"));
    m_btnSet->setStyleSheet(qyn::panelButtonStyleSheet());

    // For language id 1033 the captions and the mirror and flip boxes get the bold 12 px style.
    if (CTranslator::Instance().LanguageId() == 1033) setFontSize(12);

    connect(m_btnSet, &QPushButton::clicked, this, &DevicePicParamDlg::slot_btnSetClicked);
    connect(m_sliderBright, &QSlider::valueChanged, this, &DevicePicParamDlg::slot_brightChanged);
    connect(m_sliderContrast, &QSlider::valueChanged, this,
            &DevicePicParamDlg::slot_constrastChanged);
    connect(m_sliderHue, &QSlider::valueChanged, this, &DevicePicParamDlg::slot_hueChanged);
    connect(m_sliderSaturation, &QSlider::valueChanged, this,
            &DevicePicParamDlg::slot_saturationChanged);
    connect(m_sliderRed, &QSlider::valueChanged, this, &DevicePicParamDlg::slot_redChanged);
    connect(m_sliderBlue, &QSlider::valueChanged, this, &DevicePicParamDlg::slot_blueChanged);
    connect(m_sliderDynamic, &QSlider::valueChanged, this, &DevicePicParamDlg::slot_dynamicChanged);
    connect(m_sliderSharpen, &QSlider::valueChanged, this, &DevicePicParamDlg::slot_sharpenChanged);
    connect(m_sliderDenoise, &QSlider::valueChanged, this, &DevicePicParamDlg::slot_denoiseChanged);
    connect(m_comboWhiteBalance, &QComboBox::currentIndexChanged, this,
            &DevicePicParamDlg::slot_whiteBalanceChanged);
    connect(m_checkDynamic, &QCheckBox::stateChanged, this,
            &DevicePicParamDlg::slot_dynamicChecked);
    connect(m_checkSharpen, &QCheckBox::stateChanged, this,
            &DevicePicParamDlg::slot_sharpenChecked);
    connect(m_checkDenoise, &QCheckBox::stateChanged, this,
            &DevicePicParamDlg::slot_denoiseChecked);
    connect(m_comboDayNight, &QComboBox::currentIndexChanged, this,
            &DevicePicParamDlg::slot_D2NModeChanged);
    // Filling the empty combo later moves its current index from -1 to 0, which runs
    // slot_BLCChanged through this connection.
    connect(m_comboBlcMode, &QComboBox::currentIndexChanged, this,
            &DevicePicParamDlg::slot_BLCChanged);
}

DevicePicParamDlg::~DevicePicParamDlg() = default;

void DevicePicParamDlg::setFontSize(int pixels) {
    QYN_DCHECK_GUI_THREAD();
    // Each caption gets its own style sheet; columnWidth measures text after polishing, so
    // placeRows sees the larger font.
    const QString label = QStringLiteral("QYNLabel { font: %1px; font:bold;}").arg(pixels);
    const QString box = QStringLiteral("QYNCheckBox { font: %1px; font:bold;}").arg(pixels);
    for (QYNLabel* w :
         {m_labelBright,  m_labelContrast,     m_labelHue,       m_labelSaturation, m_labelRed,
          m_labelBlue,    m_labelWhiteBalance, m_labelDynamic,   m_labelBlcMode,    m_labelLevel,
          m_labelBlc,     m_labelHlcStart,     m_labelHlcEnd,    m_labelSharpen,    m_labelDenoise,
          m_labelRotate,  m_labelInfrared,     m_labelSensitive, m_labelNtoD,       m_labelDtoN,
          m_labelDayNight}) {
        w->setStyleSheet(label);
    }
    m_checkMirror->setStyleSheet(box);
    m_checkFlip->setStyleSheet(box);
}

bool DevicePicParamDlg::getUserPassword(QString& user, QString& password) const {
    QYN_DCHECK_GUI_THREAD();
    return qyn::readCredentials(m_editUser, m_editPassword, user, password);
}

void DevicePicParamDlg::setUserName(const QString& name) {
    QYN_DCHECK_GUI_THREAD();
    m_editUser->setText(name);
}

void DevicePicParamDlg::setSetButtonEnabled(bool enabled) {
    QYN_DCHECK_GUI_THREAD();
    m_btnSet->setEnabled(enabled);
}

void DevicePicParamDlg::slot_btnSetClicked() {
    Q_EMIT sig_picParam();
}

void DevicePicParamDlg::slot_brightChanged(int value) {
    QYN_DCHECK_GUI_THREAD();
    showValue(m_sliderBright, m_valueBright, value);
}
void DevicePicParamDlg::slot_constrastChanged(int value) {
    QYN_DCHECK_GUI_THREAD();
    showValue(m_sliderContrast, m_valueContrast, value);
}
void DevicePicParamDlg::slot_hueChanged(int value) {
    QYN_DCHECK_GUI_THREAD();
    showValue(m_sliderHue, m_valueHue, value);
}
void DevicePicParamDlg::slot_saturationChanged(int value) {
    QYN_DCHECK_GUI_THREAD();
    showValue(m_sliderSaturation, m_valueSaturation, value);
}
void DevicePicParamDlg::slot_redChanged(int value) {
    QYN_DCHECK_GUI_THREAD();
    showValue(m_sliderRed, m_valueRed, value);
}
void DevicePicParamDlg::slot_blueChanged(int value) {
    QYN_DCHECK_GUI_THREAD();
    showValue(m_sliderBlue, m_valueBlue, value);
}
void DevicePicParamDlg::slot_dynamicChanged(int value) {
    QYN_DCHECK_GUI_THREAD();
    showValue(m_sliderDynamic, m_valueDynamic, value);
}
void DevicePicParamDlg::slot_sharpenChanged(int value) {
    QYN_DCHECK_GUI_THREAD();
    showValue(m_sliderSharpen, m_valueSharpen, value);
}
void DevicePicParamDlg::slot_denoiseChanged(int value) {
    QYN_DCHECK_GUI_THREAD();
    showValue(m_sliderDenoise, m_valueDenoise, value);
}

void DevicePicParamDlg::slot_whiteBalanceChanged(int index) {
    QYN_DCHECK_GUI_THREAD();
    // Only manual (index 1) enables the red and blue gains; the rows stay visible either way.
    const bool manual = index == 1;
    setEnabledAll({m_labelRed, m_sliderRed, m_valueRed, m_labelBlue, m_sliderBlue, m_valueBlue},
                  manual);
}

void DevicePicParamDlg::slot_dynamicChecked(int state) {
    QYN_DCHECK_GUI_THREAD();
    // Any state but unchecked, partial included, counts as on; the same holds for sharpen and
    // denoise below.
    setEnabledAll({m_sliderDynamic, m_valueDynamic}, state != Qt::Unchecked);
}
void DevicePicParamDlg::slot_sharpenChecked(int state) {
    QYN_DCHECK_GUI_THREAD();
    setEnabledAll({m_sliderSharpen, m_valueSharpen}, state != Qt::Unchecked);
}
void DevicePicParamDlg::slot_denoiseChecked(int state) {
    QYN_DCHECK_GUI_THREAD();
    setEnabledAll({m_sliderDenoise, m_valueDenoise}, state != Qt::Unchecked);
}

void DevicePicParamDlg::slot_D2NModeChanged(int index) {
    QYN_DCHECK_GUI_THREAD();
    // Index 3 (timed) shows both switching times and hides sensitivity; indexes 1 and 2 hide both
    // groups. placeRows puts the sensitivity row and the first switching time at the same height,
    // and this keeps them from showing together.
    const bool autoMode = index == 0;
    const bool timed = index == 3;
    setShown({m_labelSensitive, m_comboSensitive}, autoMode);
    setShown({m_labelNtoD, m_editNtoD, m_labelDtoN, m_editDtoN}, timed);
}

void DevicePicParamDlg::slot_BLCChanged(int index) {
    QYN_DCHECK_GUI_THREAD();
    // By position in the camera's list of modes.
    if (index < 0 || index > 3) return;
    // Index 0 hides all three groups. Any index outside 0 to 3, including -1 after clear(), leaves
    // the visibility as it was. The level, position and HLC-start rows share one place in
    // placeRows, so at most one group shows.
    setShown({m_labelLevel, m_comboLevel}, index == 1);
    setShown({m_labelHlcStart, m_editHlcStart, m_labelHlcEnd, m_editHlcEnd}, index == 2);
    setShown({m_labelBlc, m_comboBlc}, index == 3);
}

void DevicePicParamDlg::showAvailableParams() {
    QYN_DCHECK_GUI_THREAD();
    // Covers only the rows the answer flags; the dynamic range and BLC rows belong to
    // updateDynamicRows. The sensitivity row is set from its flag here and from the day/night mode
    // in slot_D2NModeChanged, and whichever ran last decides.
    const ImageParamFlags& f = m_flags;
    setShown({m_labelBright, m_sliderBright, m_valueBright}, f.bright);
    setShown({m_labelContrast, m_sliderContrast, m_valueContrast}, f.contrast);
    setShown({m_labelHue, m_sliderHue, m_valueHue}, f.hue);
    setShown({m_labelSaturation, m_sliderSaturation, m_valueSaturation}, f.saturation);
    setShown({m_labelWhiteBalance, m_comboWhiteBalance}, f.whiteBalance);
    setShown({m_labelRed, m_sliderRed, m_valueRed}, f.red);
    setShown({m_labelBlue, m_sliderBlue, m_valueBlue}, f.blue);
    setShown({m_labelSharpen, m_checkSharpen, m_sliderSharpen, m_valueSharpen}, f.sharpen);
    setShown({m_labelDenoise, m_checkDenoise, m_sliderDenoise, m_valueDenoise}, f.denoise);
    setShown({m_checkMirror}, f.mirror);
    setShown({m_checkFlip}, f.flip);
    setShown({m_labelRotate, m_comboRotate}, f.rotation);
    setShown({m_labelInfrared, m_comboInfrared}, f.infrared);
    setShown({m_labelDayNight, m_comboDayNight}, f.irCutMode);
    setShown({m_labelSensitive, m_comboSensitive}, f.irCutSensitivity);
}

void DevicePicParamDlg::updateDynamicRows() {
    QYN_DCHECK_GUI_THREAD();
    // The dynamic range row and the BLC mode row share a place and show according to m_wdrMode.
    // The level row shows only for BLC index 1. The position and HLC rows are hidden whatever the
    // index, so after this they show again only on the next index change.
    setShown({m_labelDynamic, m_checkDynamic, m_sliderDynamic, m_valueDynamic}, m_wdrMode);
    setShown({m_labelBlcMode, m_comboBlcMode}, !m_wdrMode);
    setShown({m_labelLevel, m_comboLevel}, !m_wdrMode && m_comboBlcMode->currentIndex() == 1);
    setShown({m_labelBlc, m_comboBlc, m_labelHlcStart, m_editHlcStart, m_labelHlcEnd, m_editHlcEnd},
             false);
}

void DevicePicParamDlg::resizeEvent(QResizeEvent* event) {
    // Runs on every resize, so positions and visibility are recomputed from the flags and mode
    // each time the tab changes size.
    QWidget::resizeEvent(event);
    placeRows();
    updateDynamicRows();
    showAvailableParams();
}

void DevicePicParamDlg::placeRows() {
    QYN_DCHECK_GUI_THREAD();
    // Five column widths, each the widest caption plus a margin and at least 65 (80 for the check
    // boxes). The BLC mode caption widens the middle column only in BLC mode.
    const int a = columnWidth<QYNLabel>(
        {m_labelBright, m_labelContrast, m_labelHue, m_labelSaturation}, 65, 5);
    const int b =
        m_wdrMode ? columnWidth<QYNLabel>({m_labelDynamic, m_labelSharpen, m_labelDenoise}, 65, 5)
                  : columnWidth<QYNLabel>(
                        {m_labelDynamic, m_labelSharpen, m_labelDenoise, m_labelBlcMode}, 65, 5);
    const int c = columnWidth<QYNLabel>(
        {m_labelWhiteBalance, m_labelRed, m_labelBlue, m_labelRotate}, 65, 10);
    const int d =
        columnWidth<QYNLabel>({m_labelInfrared, m_labelDayNight, m_labelSensitive}, 65, 5);
    const int e = columnWidth<QYNCheckBox>({m_checkMirror, m_checkFlip}, 80, 20);
    // x2, x3 and x4 each start 20 pixels past the end of the column before. With a, b, c and e at
    // 65, 65, 65 and 80, x2 is 251, x3 497, x4 597 and x5 812.
    const int x2 = a + 186;
    const int x3 = a + b + 367;
    const int x4 = a + b + e + 387;
    const int x5 = x4 + c + 150;

    struct Level {
        QYNLabel* caption;
        QSlider* slider;
        QYNLabel* value;
        int y;
    };
    // Rows sit 31 pixels apart, at y 15, 46, 77 and 108. Sliders are 5 pixels lower and 20 tall,
    // so they sit centred in the 30-pixel row.
    for (const Level& row :
         {Level{m_labelBright, m_sliderBright, m_valueBright, 15},
          Level{m_labelContrast, m_sliderContrast, m_valueContrast, 46},
          Level{m_labelHue, m_sliderHue, m_valueHue, 77},
          Level{m_labelSaturation, m_sliderSaturation, m_valueSaturation, 108}}) {
        row.caption->setGeometry(35, row.y, a, 30);
        row.slider->setGeometry(a + 35, row.y + 5, 101, 20);
        row.value->setGeometry(a + 136, row.y, 30, 30);
    }

    struct Switched {
        QYNLabel* caption;
        QCheckBox* box;
        QSlider* slider;
        QYNLabel* value;
        int y;
    };
    // The middle column leaves y 46 free for the level, position and HLC rows of BLC mode, and the
    // BLC mode row takes the dynamic row's place at y 15.
    for (const Switched& row :
         {Switched{m_labelDynamic, m_checkDynamic, m_sliderDynamic, m_valueDynamic, 15},
          Switched{m_labelSharpen, m_checkSharpen, m_sliderSharpen, m_valueSharpen, 77},
          Switched{m_labelDenoise, m_checkDenoise, m_sliderDenoise, m_valueDenoise, 108}}) {
        row.caption->setGeometry(x2, row.y, b, 30);
        row.box->setGeometry(x2 + b, row.y, 30, 30);
        row.slider->setGeometry(a + b + 216, row.y + 5, 101, 20);
        row.value->setGeometry(a + b + 317, row.y, 30, 30);
    }
    m_labelBlcMode->setGeometry(x2, 15, b, 30);
    m_comboBlcMode->setGeometry(x2 + b, 17, 80, 26);
    m_labelLevel->setGeometry(x2, 46, b, 30);
    m_comboLevel->setGeometry(x2 + b, 48, 80, 26);
    m_labelBlc->setGeometry(x2, 46, b, 30);
    m_comboBlc->setGeometry(x2 + b, 48, 80, 26);
    m_labelHlcStart->setGeometry(x2, 46, b, 30);
    m_editHlcStart->setGeometry(x2 + b, 47, 100, 28);
    // The HLC end starts where the start edit ends: x2 + b + 100 equals a + b + 286.
    m_labelHlcEnd->setGeometry(a + b + 286, 46, b, 30);
    m_editHlcEnd->setGeometry(a + 2 * b + 286, 47, 100, 28);

    m_checkMirror->setGeometry(x3, 77, e, 30);
    m_checkFlip->setGeometry(x3, 108, e, 30);

    m_labelWhiteBalance->setGeometry(x4, 15, c, 30);
    m_comboWhiteBalance->setGeometry(x4 + c, 17, 100, 26);
    m_labelRed->setGeometry(x4, 46, c, 30);
    m_sliderRed->setGeometry(x4 + c, 51, 101, 20);
    m_valueRed->setGeometry(x4 + c + 101, 46, 30, 30);
    m_labelBlue->setGeometry(x4, 77, c, 30);
    m_sliderBlue->setGeometry(x4 + c, 82, 101, 20);
    m_valueBlue->setGeometry(x4 + c + 101, 77, 30, 30);
    m_labelRotate->setGeometry(x4, 108, c, 30);
    m_comboRotate->setGeometry(x4 + c, 110, 100, 26);

    m_labelInfrared->setGeometry(x5, 15, d, 30);
    m_comboInfrared->setGeometry(x5 + d, 17, 100, 26);
    m_labelDayNight->setGeometry(x5 + 1, 46, d, 30);
    m_comboDayNight->setGeometry(x5 + 1 + d, 48, 100, 26);
    m_labelSensitive->setGeometry(x5 + 1, 77, d, 30);
    m_comboSensitive->setGeometry(x5 + 1 + d, 79, 100, 26);
    m_labelNtoD->setGeometry(x5 + 1, 77, d, 30);
    m_editNtoD->setGeometry(x5 + 1 + d, 78, 100, 28);
    m_labelDtoN->setGeometry(x5, 108, d, 30);
    m_editDtoN->setGeometry(x5 + d, 109, 100, 28);

    // The credential captions are as wide as their texts, so nothing clips.
    const int y = height() - 48;
    // Worked: with captions 40 and 60 pixels wide, the user edit starts at 85, the password
    // caption at 255, its edit at 325 and Set at 495, leaving gaps of 20 pixels.
    const int w = columnWidth<QYNLabel>({m_labelUser}, 0, 0);
    m_labelUser->setGeometry(35, y, w + 10, 30);
    m_labelUser->setFixedHeight(30);
    m_editUser->setGeometry(w + 45, y, 150, 30);
    const int p = columnWidth<QYNLabel>({m_labelPassword}, 0, 0);
    m_labelPassword->setGeometry(w + 215, y, p + 10, 30);
    m_labelPassword->setFixedHeight(30);
    m_editPassword->setGeometry(w + p + 225, y, 150, 30);
    m_btnSet->setGeometry(w + p + 395, y, 84, 30);
}

void DevicePicParamDlg::setParamRange(int min, int max, int def, ImageParamRange& range) {
    range.min = min;
    range.max = max;
    range.def = def;
}

void DevicePicParamDlg::readParamCaps(qyn::CMarkupSTL& xml, const char* name, QSlider* slider,
                                      bool& flag, ImageParamRange& range) {
    QYN_DCHECK_GUI_THREAD();
    // FindElem searches forward from the current position, so callers reset it where the order is
    // free. A missing element clears the flag and leaves the slider and range as they were.
    if (!xml.FindElem(name)) {
        flag = false;
        return;
    }
    const int def = decimalValue(xml.GetAttrib("default"));
    const int min = decimalValue(xml.GetAttrib("min"));
    int max = decimalValue(xml.GetAttrib("max"));
    // A missing or zero max reads as 0 and becomes 255: min "0", no max and default "50" give a
    // range of 0 to 255.
    if (max == 0) max = 255;
    slider->setRange(min, max);  // clamps the value, which updates its label
    // Defaults apply only on the first answer; later answers keep the user's values, clamped into
    // the new range.
    if (!m_defaultsApplied) slider->setValue(def);
    flag = true;
    setParamRange(min, max, def, range);
}

void DevicePicParamDlg::readValueCaps(qyn::CMarkupSTL& xml, const char* name, QSlider* slider,
                                      bool& flag, ImageParamRange& range) {
    // The range sits in a nested value element, and a named element without one clears the flag.
    if (!xml.FindElem(name)) {
        flag = false;
        return;
    }
    xml.IntoElem();
    readParamCaps(xml, "value", slider, flag, range);
    xml.OutOfElem();
}

void DevicePicParamDlg::readSwitchCaps(qyn::CMarkupSTL& xml, const char* name, QSlider* slider,
                                       bool& flag, QCheckBox* box, ImageParamRange& range) {
    if (!xml.FindElem(name)) {
        flag = false;
        return;
    }
    xml.IntoElem();
    readParamCaps(xml, "value", slider, flag, range);
    // Back to the first child, so the switch may come before or after the value.
    xml.ResetMainPos();
    if (xml.FindElem("switch")) box->setChecked(xml.GetData() == "true");
    xml.OutOfElem();
}

bool DevicePicParamDlg::parseImageConfig(std::string_view answer) {
    QYN_DCHECK_GUI_THREAD();
    // The answer is zero-terminated; nothing after the zero belongs to it.
    answer = answer.substr(0, answer.find('\0'));
    qyn::CMarkupSTL xml;
    // False only when the text does not load or has no config element. A missing types or image
    // section leaves the mode or the flags as the previous answer set them.
    if (!xml.SetDoc(answer) || !xml.FindElem("config")) return false;
    xml.IntoElem();

    if (xml.FindElem("types")) {
        xml.IntoElem();
        // Either spelling of the mode type counts, and an answer without it means WDR mode. The
        // mode follows every answer, the list only the first.
        const bool blc = xml.FindElem("BLCMode") || xml.FindElem("blcMode");
        m_wdrMode = !blc;
        // The first camera with a list of modes fixes it for the run.
        if (blc && m_comboBlcMode->count() == 0) {
            m_comboBlcMode->clear();
            xml.IntoElem();
            // Adding the first item moves the current index to 0, which runs slot_BLCChanged and
            // hides the level, position and HLC rows.
            while (xml.FindElem("enum"))
                m_comboBlcMode->addItem(QString::fromStdString(xml.GetData()));
            m_comboBlcMode->setCurrentIndex(0);
            xml.OutOfElem();
        }
        // Runs whether or not the list was filled, so the rows follow this answer's mode.
        updateDynamicRows();
        xml.OutOfElem();
    }

    if (xml.FindElem("image")) {
        xml.IntoElem();
        // The four levels in any order; the rest forward only.
        readParamCaps(xml, "bright", m_sliderBright, m_flags.bright, m_brightRange);
        xml.ResetMainPos();
        readParamCaps(xml, "saturation", m_sliderSaturation, m_flags.saturation, m_saturationRange);
        xml.ResetMainPos();
        readParamCaps(xml, "contrast", m_sliderContrast, m_flags.contrast, m_contrastRange);
        xml.ResetMainPos();
        readParamCaps(xml, "hue", m_sliderHue, m_flags.hue, m_hueRange);
        xml.ResetMainPos();

        // From here the search only goes forward: mirrorSwitch, flipSwitch, WDR, whiteBalance,
        // denoise, sharpen, IRCutMode, IRCutConvSen, InfraredMode, imageRotao. An element that
        // comes before one already found is missed, and its flag is cleared.
        m_flags.mirror = xml.FindElem("mirrorSwitch");
        m_flags.flip = xml.FindElem("flipSwitch");
        // In BLC mode the WDR element is not looked for, and its flag is cleared.
        if (m_wdrMode) {
            readValueCaps(xml, "WDR", m_sliderDynamic, m_flags.wdr, m_wdrRange);
        } else {
            m_flags.wdr = false;
        }
        if (xml.FindElem("whiteBalance")) {
            xml.IntoElem();
            // Inside whiteBalance, red must come before blue. The white balance flag is set even
            // if neither is found.
            readParamCaps(xml, "red", m_sliderRed, m_flags.red, m_redRange);
            readParamCaps(xml, "blue", m_sliderBlue, m_flags.blue, m_blueRange);
            xml.OutOfElem();
            m_flags.whiteBalance = true;
        } else {
            m_flags.whiteBalance = m_flags.red = m_flags.blue = false;
        }
        readValueCaps(xml, "denoise", m_sliderDenoise, m_flags.denoise, m_denoiseRange);
        readValueCaps(xml, "sharpen", m_sliderSharpen, m_flags.sharpen, m_sharpenRange);
        m_flags.irCutMode = xml.FindElem("IRCutMode");
        // Also needs the day/night combo at auto when the answer is read.
        m_flags.irCutSensitivity =
            xml.FindElem("IRCutConvSen") && m_comboDayNight->currentIndex() == 0;
        m_flags.infrared = xml.FindElem("InfraredMode");
        m_flags.rotation = xml.FindElem("imageRotao");
        xml.OutOfElem();
    }

    xml.OutOfElem();
    showAvailableParams();
    // Set after the first successful read, so readParamCaps stops applying defaults.
    m_defaultsApplied = true;
    // The BLC caption joins its column's width in BLC mode.
    placeRows();
    return true;
}

void DevicePicParamDlg::buildImageXml(std::unique_ptr<char[]>& buffer, int& length) const {
    QYN_DCHECK_GUI_THREAD();
    qyn::CMarkupSTL xml;
    // Only flagged parameters are written, in a fixed order.
    qyn::openConfigDocument(xml, "1.0");
    xml.AddElem("image");
    xml.IntoElem();

    // Each level carries its range's min, max and default next to the slider's value.
    const auto level = [&xml](const char* name, const QSlider* s, const ImageParamRange& r) {
        xml.AddElem(name, s->value());
        xml.SetAttrib("type", "uint8");
        xml.SetAttrib("min", r.min);
        xml.SetAttrib("max", r.max);
        xml.SetAttrib("default", r.def);
    };
    // A switched parameter nests its switch, with the given default, and the slider's value, with
    // the range default only and no min or max.
    const auto switched = [&xml](const char* name, const QCheckBox* box, const char* boxDefault,
                                 const QSlider* s, const ImageParamRange& r) {
        xml.AddElem(name);
        xml.IntoElem();
        xml.AddElem("switch", boolText(box->isChecked()));
        xml.SetAttrib("type", "boolean");
        xml.SetAttrib("default", boxDefault);
        xml.AddElem("value", s->value());
        xml.SetAttrib("type", "uint8");
        xml.SetAttrib("default", r.def);
        xml.OutOfElem();
    };
    const auto typed = [&xml](const char* name, const char* text, const char* type,
                              const char* def) {
        xml.AddElem(name, text);
        xml.SetAttrib("type", type);
        xml.SetAttrib("default", def);
    };

    if (m_flags.bright) level("bright", m_sliderBright, m_brightRange);
    if (m_flags.contrast) level("contrast", m_sliderContrast, m_contrastRange);
    if (m_flags.hue) level("hue", m_sliderHue, m_hueRange);
    if (m_flags.saturation) level("saturation", m_sliderSaturation, m_saturationRange);
    if (m_flags.wdr && m_wdrMode) {
        switched("WDR", m_checkDynamic, "false", m_sliderDynamic, m_wdrRange);
    }
    if (m_flags.sharpen)
        switched("sharpen", m_checkSharpen, "true", m_sliderSharpen, m_sharpenRange);
    if (m_flags.denoise)
        switched("denoise", m_checkDenoise, "false", m_sliderDenoise, m_denoiseRange);
    if (m_flags.mirror)
        typed("mirrorSwitch", boolText(m_checkMirror->isChecked()), "boolean", "false");
    if (m_flags.flip) typed("flipSwitch", boolText(m_checkFlip->isChecked()), "boolean", "false");
    if (m_flags.whiteBalance) {
        xml.AddElem("whiteBalance");
        xml.IntoElem();
        // The mode is picked by position, so this list must keep the combo's item order: auto,
        // manual, outdoor, indoor.
        typed(
            "mode",
            indexText(m_comboWhiteBalance->currentIndex(), {"auto", "manual", "outdoor", "indoor"}),
            "whitebalanceMode", "auto");
        if (m_flags.red) level("red", m_sliderRed, m_redRange);
        if (m_flags.blue) level("blue", m_sliderBlue, m_blueRange);
        xml.OutOfElem();
    }
    if (m_flags.irCutMode) {
        // By combo position: auto, day, night, then time for the timed mode.
        typed("IRCutMode",
              indexText(m_comboDayNight->currentIndex(), {"auto", "day", "night", "time"}),
              "IRCutMode", "auto");
    }
    if (m_flags.irCutSensitivity) {
        // The sensitivity flag also brings both switching times, written as HH:MM:SS whether or
        // not the timed mode is chosen.
        xml.AddElem("IRCutConvSen",
                    indexText(m_comboSensitive->currentIndex(), {"low", "mid", "high"}));
        xml.AddElem("IRCutDayTime", clockText(m_editNtoD->time()));
        xml.AddElem("IRCutNightTime", clockText(m_editDtoN->time()));
    }
    if (m_flags.infrared) {
        // The combo holds two items, so index 0 writes auto and index 1 writes off.
        typed("InfraredMode", indexText(m_comboInfrared->currentIndex(), {"auto", "off", "on"}),
              "InfraredMode", "auto");
    }
    if (!m_wdrMode) {
        // In BLC mode the whole block goes out whatever mode is chosen, each field taken from its
        // own widget.
        xml.AddElem("backlightCompensation");
        xml.IntoElem();
        // The mode is the camera's own enum text, as read from its answer.
        typed("mode", m_comboBlcMode->currentText().toStdString().c_str(), "BLCMode", "OFF");
        typed("HWDRLevel", indexText(m_comboLevel->currentIndex(), {"low", "medium", "high"}),
              "HWDRLevel", "medium");
        // The position is written as its combo index, from 0 for auto up to 5 for middle.
        xml.AddElem("BLCvalue", m_comboBlc->currentIndex());
        xml.SetAttrib("type", "uint16");
        // Hours and minutes only, read from the edits' displayed text.
        typed("HLCStartTime", hlcText(m_editHlcStart).c_str(), "string", "00:00");
        typed("HLCEndTime", hlcText(m_editHlcEnd).c_str(), "string", "23:59");
        xml.OutOfElem();
    }
    if (m_flags.rotation) {
        typed("imageRotao", indexText(m_comboRotate->currentIndex(), {"0", "90", "180", "270"}),
              "imageRotaoMode", "0");
    }
    xml.OutOfElem();
    xml.OutOfElem();

    qyn::toDocumentBuffer(xml.GetDoc(), buffer, length);
}
