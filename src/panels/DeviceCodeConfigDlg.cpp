/*
 * Edits the encoding of up to four device streams, one row of combos each, and writes them back as
 * a config document. parseStreamCaps must run first: it empties every row and fills the resolution
 * combos and m_caps. parseStreamConfig then adds the remaining items and selects the device's
 * current values. Changing a resolution or encode type refills the rates, either from the
 * capabilities or, once a document has been read, through sig_queryBitRates, whose answers
 * applyBitRates matches by serial. On Set the window calls checkParams, and buildStreamConfigXml
 * writes what that check accepted.
 */
#include "panels/DeviceCodeConfigDlg.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "device/http/CMarkupSTL.h"
#include "device/http/DeviceXml.h"
#include "device/link/NetIPCDevice.h"
#include "device/socket/SWL_TCPLink.h"
#include "foundation/settings/Translator.h"
#include "log/Log.h"
#include "panels/ConfigDocument.h"
#include "panels/CredentialRow.h"
#include "panels/NumberField.h"
#include "panels/PanelButtonStyle.h"
#include "services/CfgBlockData.h"
#include "services/DeviceLinkOpen.h"
#include "services/DeviceManager.h"
#include "services/TaskRecords.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNComboBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

// The link road's lines carry the source the panel is known by.
constexpr char kLinkLogSource[] = "gui\\DeviceCodeConfigDlg";

// The leading decimal number of a text, as atoi reads it (0 for none),
// clamped to int.
int decimal(std::string_view text) {
    // Leading spaces, tabs and line breaks are skipped, then at most one sign is taken.
    std::size_t i = 0;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Digits saturate at 2^32 before the sign is applied, so the sum cannot overflow, and the
        // clamp then maps 99999999999 to INT32_MAX and -99999999999 to INT32_MIN. Example: "
        // -12abc" reads as -12 and "abc" as 0.
        v = std::min<long long>(v * 10 + (text[i] - '0'), 1LL << 32);
    }
    v = negative ? -v : v;
    return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

int decimal(const QString& text) {
    // The text is converted to UTF-8 first, so combo and edit texts follow the same rules. A
    // leading non-ASCII character gives 0.
    return decimal(std::string_view(text.toUtf8().toStdString()));
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A document handed over as text: up to its first zero byte, if any.
std::string_view untilZero(std::string_view document) {
    // Text after the first zero byte is dropped before parsing. A document without a zero byte is
    // used whole.
    const std::size_t zero = document.find('\0');
    return zero == std::string_view::npos ? document : document.substr(0, zero);
}

// Only these two spellings count. Any other type, such as H265 or MJPEG, makes applyEncodeType
// disable the profile combo.
bool isH264(const QString& text) {
    return text == QLatin1String("H264") || text == QLatin1String("h264");
}

// Exact and case-sensitive, so a device value selects only an item with identical text; the result
// is -1 when there is none.
int indexOfText(const QYNComboBox* combo, const QString& text) {
    return combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// The two tables run in parallel. The combo shows the translation of kQualityKeys[q] and carries
// kQualityData[q] as its data, which is the key read from and written to the device's quality
// element.
const char* const kQualityKeys[5] = {
    "IDCS_DEVICE_MUL_CODE_CODE_LOWEST", "IDCS_DEVICE_MUL_CODE_CODE_BAD",
    "IDCS_DEVICE_MUL_CODE_CODE_MID", "IDCS_DEVICE_MUL_CODE_CODE_GOOD",
    "IDCS_DEVICE_MUL_CODE_CODE_HIGHEST"};
const char* const kQualityData[5] = {"lowest", "lower", "medium", "higher", "highest"};
// Used when the device's maxBitRate has no bitRateLists. fillBitRates keeps only the entries
// within the reported min and max.
const int kDefaultRates[] = {64, 128, 256, 384, 512, 1024, 2048, 4096, 6144, 8192};

// The disabled state repeats the normal border and white background, so a GOP edit that
// setStreamEditable turns off looks unchanged.
const QString kGopSheet = QStringLiteral(
    "QYNLineEdit{color:#636a74;font: 15px; border: 1px solid #9da7b4; border-radius: 5px; "
    "background: rgb(255, 255, 255); } \t\t\t\t\t\t\t\t\t\t\t\t   QYNLineEdit:disabled{ border: "
    "1px solid #9da7b4; border-radius: 5px; background:rgb(255,255,255); } "
    "\t\t\t\t\t\t\t\t\t\t\t\t   QYNLineEdit:hover { border: 1px solid #9da7b4; }");

}  // namespace

DeviceCodeConfigDlg::DeviceCodeConfigDlg(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), deviceItem(std::make_unique<CONFIG_INFO>()) {
    const char* const headers[8] = {
        "IDCS_DEVICE_MUL_CODE_RESOLUTION",   "IDCS_DEVICE_MUL_CODE_FRAME_RATE",
        "IDCS_DEVICE_MUL_CODE_CODE_TYPE",    "IDCS_DEVICE_MUL_CODE_IMAGE_QUALITY",
        "IDCS_DEVICE_MUL_CODE_CODE_RATE",    "IDCS_DEVICE_MUL_CODE_FRAME_SPACE",
        "IDCS_DEVICE_MUL_CODE_VIDEO_ENCODE", "IDCS_DEVICE_MUL_CODE_ENCODE_TYPE"};
    for (int i = 0; i < 8; ++i) {
        m_headers[i] = new QYNLabel(translated(headers[i]), this);
        m_headers[i]->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    }
    auto combo = [this](const char* name, int r) {
        auto* c = new QYNComboBox(this);
        c->setObjectName(QLatin1String(name) + QString::number(r));
        return c;
    };
    // Row by row, each row in header order: the creation order is the Tab order.
    for (int r = 0; r < kRows; ++r) {
        m_resolution[r] = combo("resolution", r);
        m_frameRate[r] = combo("frameRate", r);
        m_bitRateType[r] = combo("bitRateType", r);
        m_quality[r] = combo("quality", r);
        m_bitRate[r] = combo("bitRate", r);
        // Editable so that a rate the lists do not offer can be typed. checkParams accepts such a
        // rate only if it is a number within range.
        m_bitRate[r]->setEditable(true);
        m_gop[r] = new QYNLineEdit(this);
        m_gop[r]->setObjectName(QStringLiteral("gop") + QString::number(r));
        m_gop[r]->setStyleSheet(kGopSheet);
        m_encodeType[r] = combo("encodeType", r);
        m_profile[r] = combo("profile", r);
        m_rowLabel[r] = new QYNLabel(QStringLiteral("%1.").arg(r + 1), this);
        m_rowLabel[r]->setObjectName(QStringLiteral("row") + QString::number(r));
        m_rowLabel[r]->setAlignment(Qt::AlignCenter);
    }
    qyn::createCredentialRow(this, m_userLabel, m_passwordLabel, m_user, m_password);
    m_set = new QYNButton(translated("IDCS_DEVICE_MUL_SET"), this);
    m_set->setObjectName(QStringLiteral("set"));
    m_set->setStyleSheet(qyn::panelButtonStyleSheet());
    // At 207 high there is room for three rows. parseStreamCaps grows the panel to 243 when the
    // device reports four streams.
    resize(1000, 207);

    connect(m_set, &QAbstractButton::clicked, this, &DeviceCodeConfigDlg::slot_btnSetClicked);
    using Slot = void (DeviceCodeConfigDlg::*)(int);
    // There is one slot per row because each slot passes on a fixed row number. The arrays pair
    // each row's combo with its slot in the loop below.
    const Slot resolution[kRows] = {&DeviceCodeConfigDlg::slot_Resolution_0_Changed,
                                    &DeviceCodeConfigDlg::slot_Resolution_1_Changed,
                                    &DeviceCodeConfigDlg::slot_Resolution_2_Changed,
                                    &DeviceCodeConfigDlg::slot_Resolution_3_Changed};
    const Slot codeType[kRows] = {&DeviceCodeConfigDlg::slot_ComboCodeType_0_Changed,
                                  &DeviceCodeConfigDlg::slot_ComboCodeType_1_Changed,
                                  &DeviceCodeConfigDlg::slot_ComboCodeType_2_Changed,
                                  &DeviceCodeConfigDlg::slot_ComboCodeType_3_Changed};
    const Slot encodeLevel[kRows] = {&DeviceCodeConfigDlg::slot_ComboEncodeLevel_0_Changed,
                                     &DeviceCodeConfigDlg::slot_ComboEncodeLevel_1_Changed,
                                     &DeviceCodeConfigDlg::slot_ComboEncodeLevel_2_Changed,
                                     &DeviceCodeConfigDlg::slot_ComboEncodeLevel_3_Changed};
    for (int r = 0; r < kRows; ++r) {
        // activated fires only when the user chooses an item, not on setCurrentIndex. The
        // selections the parsers make therefore start no refills or queries.
        connect(m_resolution[r], &QComboBox::activated, this, resolution[r]);
        connect(m_bitRateType[r], &QComboBox::activated, this, codeType[r]);
        connect(m_encodeType[r], &QComboBox::activated, this, encodeLevel[r]);
    }
}

DeviceCodeConfigDlg::~DeviceCodeConfigDlg() {
    clearStreams();
}

void DeviceCodeConfigDlg::resizeEvent(QResizeEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QWidget::resizeEvent(event);
    // Left edges and widths of the eight columns, shared by the headers and by the cells of every
    // row.
    const int x[8] = {57, 184, 255, 332, 437, 529, 606, 703};
    const int w[8] = {112, 56, 62, 100, 77, 62, 82, 120};
    for (int i = 0; i < 8; ++i) {
        // A header wider than its column grows on both sides, so that a
        // translation is shown whole over the column's middle.
        const int width =
            std::max(w[i], m_headers[i]->fontMetrics().horizontalAdvance(m_headers[i]->text()));
        // Example: a column 56 wide at x 184 whose header needs 80 pixels gets the header at x
        // 172, 80 wide, centred over the same middle.
        m_headers[i]->setGeometry(x[i] - (width - w[i]) / 2, 10, width, 30);
    }
    for (int r = 0; r < kRows; ++r) {
        // Rows start at y 47 and are 36 apart: 47, 83, 119 and 155.
        const int y = 47 + 36 * r;
        m_rowLabel[r]->setGeometry(20, y, 27, 30);
        QWidget* cells[8] = {m_resolution[r], m_frameRate[r], m_bitRateType[r], m_quality[r],
                             m_bitRate[r],    m_gop[r],       m_encodeType[r],  m_profile[r]};
        for (int i = 0; i < 8; ++i) cells[i]->setGeometry(x[i], y, w[i], 30);
    }
    // Row 3 spans y 155 to 185, while on a 207-high panel the credential row sits at 159.
    // parseStreamCaps sets fourStreams together with the 243 height, which moves the credentials
    // to 195.
    setStreamVisible(3, fourStreams);
    qyn::placeCredentialRow(height() - 48, 85, 132, m_userLabel, m_user, m_passwordLabel,
                            m_password, m_set);
}

// ---- slots ------------------------------------------------------------------

void DeviceCodeConfigDlg::slot_btnSetClicked() {
    // Set only signals. The window then runs checkParams and builds the request.
    Q_EMIT sig_codeParamConfig();
}
// Each row's resolution slot passes on its row number together with the chosen item index.
void DeviceCodeConfigDlg::slot_Resolution_0_Changed(int index) {
    onResolutionChanged(0, index);
}
void DeviceCodeConfigDlg::slot_Resolution_1_Changed(int index) {
    onResolutionChanged(1, index);
}
void DeviceCodeConfigDlg::slot_Resolution_2_Changed(int index) {
    onResolutionChanged(2, index);
}
void DeviceCodeConfigDlg::slot_Resolution_3_Changed(int index) {
    onResolutionChanged(3, index);
}
// The bit-rate type index enables the quality combo only for index 0, the VBR item that
// parseStreamConfig adds first.
void DeviceCodeConfigDlg::slot_ComboCodeType_0_Changed(int index) {
    setQualityEnabled(0, index);
}
void DeviceCodeConfigDlg::slot_ComboCodeType_1_Changed(int index) {
    setQualityEnabled(1, index);
}
void DeviceCodeConfigDlg::slot_ComboCodeType_2_Changed(int index) {
    setQualityEnabled(2, index);
}
void DeviceCodeConfigDlg::slot_ComboCodeType_3_Changed(int index) {
    setQualityEnabled(3, index);
}
// The chosen index is not needed, because onEncodeTypeChanged reads the combo's current text.
void DeviceCodeConfigDlg::slot_ComboEncodeLevel_0_Changed(int) {
    onEncodeTypeChanged(0);
}
void DeviceCodeConfigDlg::slot_ComboEncodeLevel_1_Changed(int) {
    onEncodeTypeChanged(1);
}
void DeviceCodeConfigDlg::slot_ComboEncodeLevel_2_Changed(int) {
    onEncodeTypeChanged(2);
}
void DeviceCodeConfigDlg::slot_ComboEncodeLevel_3_Changed(int) {
    onEncodeTypeChanged(3);
}

// ---- rows -------------------------------------------------------------------

void DeviceCodeConfigDlg::setStreamEditable(bool editable) {
    QYN_DCHECK_GUI_THREAD();
    // Typing into the bit-rate combos and the GOP edits is switched for every row together; the
    // other combos stay as they are.
    for (int r = 0; r < kRows; ++r) {
        m_bitRate[r]->setEditable(editable);
        m_gop[r]->setEnabled(editable);
    }
}

void DeviceCodeConfigDlg::setStreamVisible(int row, bool visible) {
    QYN_DCHECK_GUI_THREAD();
    // Rows outside 0 to kRows - 1 are ignored, as in the other row helpers.
    if (row < 0 || row >= kRows) return;
    for (QWidget* w :
         {static_cast<QWidget*>(m_rowLabel[row]), static_cast<QWidget*>(m_resolution[row]),
          static_cast<QWidget*>(m_frameRate[row]), static_cast<QWidget*>(m_bitRateType[row]),
          static_cast<QWidget*>(m_quality[row]), static_cast<QWidget*>(m_bitRate[row]),
          static_cast<QWidget*>(m_gop[row]), static_cast<QWidget*>(m_encodeType[row]),
          static_cast<QWidget*>(m_profile[row])}) {
        w->setVisible(visible);
    }
}

void DeviceCodeConfigDlg::setQualityEnabled(int row, int bitRateTypeIndex) {
    QYN_DCHECK_GUI_THREAD();
    if (row < 0 || row >= kRows) return;
    // Index -1 (no type chosen) or 1 (CBR) disables the choice of quality.
    m_quality[row]->setEnabled(bitRateTypeIndex == 0);
}

void DeviceCodeConfigDlg::emptyRow(int r) {
    QYN_DCHECK_GUI_THREAD();
    // m_caps is emptied together with the resolution combo because each resolution item's data is
    // a position in m_caps. capsOf relies on both holding the same entries.
    m_caps[r].clear();
    m_resolution[r]->clear();
    m_frameRate[r]->clear();
    m_bitRateType[r]->clear();
    m_quality[r]->clear();
    m_bitRate[r]->clear();
    m_gop[r]->clear();
    m_encodeType[r]->clear();
    m_profile[r]->clear();
}

void DeviceCodeConfigDlg::clearStreams() {
    QYN_DCHECK_GUI_THREAD();
    // Pending bit-rate answers belong to the rows being emptied, so their serials are advanced
    // first and applyBitRates ignores those answers.
    dropBitRateQueries();
    // No checked numbers survive this. buildStreamConfigXml writes an empty frame rate, bit rate
    // and GOP until checkParams succeeds again.
    m_checkedRows = 0;
    for (int r = 0; r < kRows; ++r) emptyRow(r);
}

void DeviceCodeConfigDlg::setDeviceItem(const CONFIG_INFO& item) {
    QYN_DCHECK_GUI_THREAD();
    // Answers still on the way were asked for the previous device and are dropped the same way.
    dropBitRateQueries();
    copyJobFields(*deviceItem, item);
}

bool DeviceCodeConfigDlg::getUserPassword(QString& user, QString& password) const {
    QYN_DCHECK_GUI_THREAD();
    // True means the pair is refused (see readCredentials).
    return qyn::readCredentials(m_user, m_password, user, password);
}

void DeviceCodeConfigDlg::setUserName(const QString& user) {
    QYN_DCHECK_GUI_THREAD();
    m_user->setText(user);
}

int DeviceCodeConfigDlg::activeRows() const {
    QYN_DCHECK_GUI_THREAD();
    // The count comes from the highest row that has resolutions: 4 when row 3 has any, 3 for row
    // 2, 2 for row 1. It is 0 when only row 0 or no row was filled.
    if (m_resolution[3]->count() > 0) return 4;
    if (m_resolution[2]->count() > 0) return 3;
    if (m_resolution[1]->count() > 0) return 2;
    return 0;
}

const ResolutionCaps* DeviceCodeConfigDlg::capsOf(int row, int index) const {
    QYN_DCHECK_GUI_THREAD();
    if (row < 0 || row >= kRows || index < 0 || index >= m_resolution[row]->count()) return nullptr;
    bool ok = false;
    // The item's data is a position in m_caps, not the combo index. Data that is not an integer,
    // or a position beyond m_caps, gives nullptr.
    const int at = m_resolution[row]->itemData(index).toInt(&ok);
    if (!ok || at < 0 || at >= static_cast<int>(m_caps[row].size())) return nullptr;
    return &m_caps[row][static_cast<std::size_t>(at)];
}

int DeviceCodeConfigDlg::checkParams(bool reportedRange) {
    QYN_DCHECK_GUI_THREAD();
    // Reset first, so any failure below leaves no checked rows for buildStreamConfigXml.
    m_checkedRows = 0;
    const int rows = activeRows();
    // Result codes: 1 for fewer than two active rows or a row without a frame rate, 2 for a bad
    // bit rate, 3 for a bad GOP, and 0 once every row has passed.
    if (rows < 2) return 1;
    std::array<CheckedStream, kRows> checked{};
    for (int r = 0; r < rows; ++r) {
        // With reportedRange the device's min and max read by parseStreamConfig apply. Otherwise
        // the first and last combo items bound the value.
        int upper = maxBitRate[r];
        int lower = minBitRate[r];
        if (!reportedRange) {
            // The bounds are our own items (the device's numbers as it wrote
            // them); only the user's text must be a number through and through.
            const int n = m_bitRate[r]->count();
            upper = decimal(m_bitRate[r]->itemText(n - 1));
            lower = decimal(m_bitRate[r]->itemText(0));
        }
        // qyn::checkedNumber yields no value when the text fails its test, and one failing row
        // ends the whole check.
        const auto v = qyn::checkedNumber(m_bitRate[r]->currentText(), lower, upper);
        if (!v) return 2;
        checked[static_cast<std::size_t>(r)].bitRate = *v;
    }
    for (int r = 0; r < rows; ++r) {
        // Frame-rate items run from 1 up to the maximum, so the rate is the index plus one, and no
        // selection (-1) gives 0. Example: index 24 gives 25 and allows a GOP from 25 to 1500.
        const int f = m_frameRate[r]->currentIndex() + 1;
        // gopMin and gopMax are members, so after the loop they hold the last row's range.
        // buildStreamConfigXml writes that range for every row.
        gopMax = 60 * f;
        gopMin = f;
        // No frame rate chosen: no GOP range, and nothing to send as the rate.
        if (f < 1) return 1;
        const auto g = qyn::checkedNumber(m_gop[r]->text(), gopMin, gopMax);
        if (!g) return 3;
        checked[static_cast<std::size_t>(r)].frameRate = f;
        checked[static_cast<std::size_t>(r)].gop = *g;
    }
    // Stored only after every row has passed, so a partly valid check never reaches the document.
    m_checked = checked;
    m_checkedRows = rows;
    return 0;
}

void DeviceCodeConfigDlg::getGopRange(int& largest, int& smallest) const {
    QYN_DCHECK_GUI_THREAD();
    largest = smallest = 0;
    // Covers only the rows of the last successful check; both values stay 0 when there are none.
    for (int r = 0; r < m_checkedRows; ++r) {
        const int g = static_cast<int>(m_checked[static_cast<std::size_t>(r)].gop);
        largest = r == 0 ? g : std::max(largest, g);
        smallest = r == 0 ? g : std::min(smallest, g);
    }
}

void DeviceCodeConfigDlg::onResolutionChanged(int row, int index) {
    QYN_DCHECK_GUI_THREAD();
    const ResolutionCaps* caps = capsOf(row, index);
    if (!caps) return;
    // The frame rate and bit rate shown before the change are chosen again if the new lists still
    // offer them. Otherwise the highest frame rate and the last bit-rate item are chosen.
    const QString frameText = m_frameRate[row]->currentText();
    m_frameRate[row]->clear();
    // kMaxFrameRateItems bounds the list whatever maximum the capabilities report.
    const int frames = std::min(caps->maxFrameRate, kMaxFrameRateItems);
    for (int f = 1; f <= frames; ++f) m_frameRate[row]->addItem(QString::number(f));
    const int frameAt = indexOfText(m_frameRate[row], frameText);
    m_frameRate[row]->setCurrentIndex(frameAt >= 0 ? frameAt : m_frameRate[row]->count() - 1);

    const QString rateText = m_bitRate[row]->currentText();
    m_bitRate[row]->clear();
    // Once a device document has been read, the rates for this resolution come from the device
    // instead of the capabilities' table.
    if (streamDataRead) {
        // The answer selects the kept text again.
        queryBitRates(row, &rateText);
        return;
    }
    const QString type = m_encodeType[row]->currentText();
    // The capabilities' rate table is read from an offset set by encode type: 6 for H265, 12 for
    // MJPEG, 0 for any other type. Reading stops at index 20 or at the first zero. Example: H265
    // with rates at 6 to 9 and a zero at 10 offers four items.
    int start = 0;
    if (type == QLatin1String("H265")) start = 6;
    if (type == QLatin1String("MJPEG")) start = 12;
    for (int i = start; i < 20 && caps->bitRates[i] != 0; ++i) {
        m_bitRate[row]->addItem(QString::number(caps->bitRates[i]));
    }
    const int rateAt = indexOfText(m_bitRate[row], rateText);
    m_bitRate[row]->setCurrentIndex(rateAt >= 0 ? rateAt : m_bitRate[row]->count() - 1);
}

void DeviceCodeConfigDlg::applyEncodeType(int row) {
    QYN_DCHECK_GUI_THREAD();
    if (isH264(m_encodeType[row]->currentText())) {
        m_profile[row]->setEnabled(true);
    } else {
        m_profile[row]->setEnabled(false);
        // For other types the profile is fixed to the second item when there are at least two, and
        // otherwise set to no selection.
        m_profile[row]->setCurrentIndex(m_profile[row]->count() >= 2 ? 1 : -1);
    }
}

void DeviceCodeConfigDlg::onEncodeTypeChanged(int row) {
    QYN_DCHECK_GUI_THREAD();
    if (row < 0 || row >= kRows) return;
    applyEncodeType(row);
    if (streamDataRead) {
        // No text is kept here. The combo is not emptied first, so fillBitRates itself keeps the
        // current rate when the answer still offers it.
        queryBitRates(row, nullptr);
    } else {
        onResolutionChanged(row, m_resolution[row]->currentIndex());
    }
}

// ---- bit-rate query ------------------------------------------------------------

std::string DeviceCodeConfigDlg::bitRateQuery(int streamId, const QString& resolution,
                                              const QString& encodeType) {
    // Encoded, so that a '&' or '=' in a device's text cannot add a field.
    const std::string text = "streamId=" + std::to_string(streamId) +
                             "&resolution=" + QUrl::toPercentEncoding(resolution).toStdString() +
                             "&encodeType=" + QUrl::toPercentEncoding(encodeType).toStdString();
    // One byte of the body stays free, so the zero-filled body in bitRateRequest always ends in a
    // zero; an empty result marks a query too long for it. Example: stream 2 at 1920x1080 in H264
    // gives streamId=2&resolution=1920x1080&encodeType=H264.
    if (text.size() > kQueryBodySize - 1) return {};
    return text;
}

void DeviceCodeConfigDlg::queryBitRates(int row, const QString* keep) {
    QYN_DCHECK_GUI_THREAD();
    // Each query gets a new serial for its row, so only the answer to the newest query is applied.
    // The kept text is what applyBitRates selects again.
    const quint64 serial = ++m_bitRateSerial[row];
    m_restoreRate[row] = keep != nullptr;
    m_keptRate[row] = keep ? *keep : QString();
    Q_EMIT sig_queryBitRates(row, serial);
}

void DeviceCodeConfigDlg::dropBitRateQueries() {
    QYN_DCHECK_GUI_THREAD();
    // Advancing every row's serial makes all answers now in flight stale without tracking them one
    // by one.
    for (quint64& serial : m_bitRateSerial) ++serial;
}

bool DeviceCodeConfigDlg::bitRateRequest(int row, DEVICE_TASK_INFO& request) const {
    QYN_DCHECK_GUI_THREAD();
    if (row < 0 || row >= kRows) return false;
    // Streams are numbered from 1 in the query, so row 0 asks for stream 1.
    const std::string query =
        bitRateQuery(row + 1, m_resolution[row]->currentText(), m_encodeType[row]->currentText());
    if (query.empty()) {
        QYN_LOG(3, "bit rate query too long, row: %d", row);
        return false;
    }
    std::memcpy(request.ip2, deviceItem->ip2, sizeof request.ip2);
    std::memcpy(request.ip, deviceItem->ip, sizeof request.ip);
    // The copies are cut to the field size and end with a zero even when the device item's text
    // fills its whole field.
    request.ip2[sizeof request.ip2 - 1] = '\0';
    request.ip[sizeof request.ip - 1] = '\0';
    request.dataPort = deviceItem->dataPort;
    request.httpPort = deviceItem->httpPort;
    qyn::setField(request.user, qyn::fieldText(deviceItem->user));
    qyn::setField(request.password, qyn::fieldText(deviceItem->password));
    std::array<std::uint8_t, kQueryBodySize> body{};
    std::memcpy(body.data(), query.data(), query.size());
    request.body = TaskBody(body);
    return true;
}

void DeviceCodeConfigDlg::applyBitRates(int row, quint64 serial, int result,
                                        std::string_view answer) {
    QYN_DCHECK_GUI_THREAD();
    // A stale serial or a bad row discards the answer entirely, including the restore of the rate.
    if (row < 0 || row >= kRows || serial != m_bitRateSerial[row]) return;
    // An answer without a config document leaves the row's rates as a failed
    // query does.
    if (result == RESULT_GET_OK) (void)parseBitRateLists(row, answer);
    // After an encode-type change nothing is kept, because fillBitRates has already kept the
    // previous choice. After a resolution change the combo was emptied first, so the kept text, or
    // else the last item, is chosen here.
    if (!m_restoreRate[row]) return;
    const int rateAt = indexOfText(m_bitRate[row], m_keptRate[row]);
    m_bitRate[row]->setCurrentIndex(rateAt >= 0 ? rateAt : m_bitRate[row]->count() - 1);
}

// ---- documents ------------------------------------------------------------------

bool DeviceCodeConfigDlg::parseStreamCaps(std::string_view document) {
    QYN_DCHECK_GUI_THREAD();
    // Set even when the document then fails to parse, so later changes query the device.
    streamDataRead = true;
    qyn::CMarkupSTL xml;
    if (!xml.SetDoc(untilZero(document)) || !xml.FindElem("config")) return false;
    xml.IntoElem();
    // Without a stream list the result is true and the rows stay as they were.
    if (!xml.FindElem("streamList")) return true;
    const int count = decimal(xml.GetAttrib("count"));
    // Every row, its capabilities and any pending queries are cleared before the new streams are
    // read.
    clearStreams();
    if (count == 4) {
        fourStreams = true;
        resize(1000, 243);
        setStreamVisible(2, true);
    } else {
        fourStreams = false;
        resize(1000, 207);
        // Counts other than 2, 3 and 4 leave row 2's visibility as it was.
        if (count == 3) setStreamVisible(2, true);
        if (count == 2) setStreamVisible(2, false);
    }
    xml.IntoElem();
    while (xml.FindElem("item")) {
        const int id = decimal(xml.GetAttrib("id"));
        // Ids outside 1 to kRows are skipped, and the items after them are still read.
        if (id < 1 || id > kRows) continue;
        const int r = id - 1;
        xml.IntoElem();
        if (xml.FindElem("resolutionCaps")) {
            xml.IntoElem();
            while (m_caps[r].size() < kMaxResolutions && xml.FindElem("item")) {
                ResolutionCaps caps;
                // caps.index records the combo position the item is about to take.
                caps.index = m_resolution[r]->count();
                caps.maxFrameRate = decimal(xml.GetAttrib("maxFrameRate"));
                const std::string text = xml.GetData();
                qyn::setField(caps.resolution, text);
                m_caps[r].push_back(caps);
                // The item's data is the entry's position in m_caps, which capsOf reads back.
                m_resolution[r]->addItem(QString::fromUtf8(caps.resolution),
                                         static_cast<int>(m_caps[r].size() - 1));
            }
            // A further item means the list was cut at kMaxResolutions. It is only logged.
            if (xml.FindElem("item")) {
                QYN_LOG(2, "stream %d: resolutions beyond %d ignored", id, kMaxResolutions);
            }
            xml.OutOfElem();
        }
        if (xml.FindElem("encodeLevelCaps")) {
            xml.IntoElem();
            // These profiles are per stream. parseStreamConfig may later replace every row's
            // profiles with the document's encodeLevel types.
            while (m_profile[r]->count() < kMaxEncodeLevels && xml.FindElem("item")) {
                m_profile[r]->addItem(fromUtf8(xml.GetData()));
            }
            if (xml.FindElem("item")) {
                QYN_LOG(2, "stream %d: encode levels beyond %d ignored", id, kMaxEncodeLevels);
            }
            xml.OutOfElem();
        }
        xml.OutOfElem();
    }
    return true;
}

bool DeviceCodeConfigDlg::parseStreamConfig(std::string_view document) {
    QYN_DCHECK_GUI_THREAD();
    streamDataRead = true;
    m_checkedRows = 0;  // another device's rows: what was checked is not theirs
    qyn::CMarkupSTL xml;
    if (!xml.SetDoc(untilZero(document)) || !xml.FindElem("config")) return false;
    xml.IntoElem();
    if (xml.FindElem("types")) {
        xml.IntoElem();
        if (xml.FindElem("encodeLevel")) {
            // Every row gets the same encode levels, up to kMaxEncodeLevels, in place of what
            // parseStreamCaps added.
            for (QYNComboBox* p : m_profile) p->clear();
            xml.IntoElem();
            int levels = 0;
            for (; levels < kMaxEncodeLevels && xml.FindElem("enum"); ++levels) {
                const QString level = fromUtf8(xml.GetData());
                for (QYNComboBox* p : m_profile) p->addItem(level);
            }
            if (xml.FindElem("enum")) {
                QYN_LOG(2, "encode levels beyond %d ignored", kMaxEncodeLevels);
            }
            xml.OutOfElem();
        }
        xml.OutOfElem();
    }
    if (!xml.FindElem("streams")) return true;
    xml.IntoElem();
    while (xml.FindElem("item")) {
        const int id = decimal(xml.GetAttrib("id"));
        if (id < 1 || id > kRows) continue;
        const int r = id - 1;
        xml.IntoElem();
        // These items are appended to the combos, and only clearStreams in parseStreamCaps empties
        // them. Each config document therefore needs its caps document first.
        for (int q = 0; q < 5; ++q) {
            m_quality[r]->addItem(translated(kQualityKeys[q]), QLatin1String(kQualityData[q]));
        }
        m_bitRateType[r]->addItem(QStringLiteral("VBR"));
        m_bitRateType[r]->addItem(QStringLiteral("CBR"));

        // The current resolution is found by text among the items parseStreamCaps added. An
        // unknown or missing resolution leaves no caps, and the rest of the item is skipped with
        // its combos empty.
        m_resolution[r]->setCurrentIndex(xml.FindElem("resolution")
                                             ? indexOfText(m_resolution[r], fromUtf8(xml.GetData()))
                                             : -1);
        const ResolutionCaps* caps = capsOf(r, m_resolution[r]->currentIndex());
        if (!caps) {
            xml.OutOfElem();
            continue;
        }
        const int frames = std::min(caps->maxFrameRate, kMaxFrameRateItems);
        for (int f = 1; f <= frames; ++f) m_frameRate[r]->addItem(QString::number(f));
        // Selected by text among 1 to the maximum, so a reported rate beyond the list leaves no
        // selection.
        m_frameRate[r]->setCurrentIndex(
            xml.FindElem("frameRate") ? indexOfText(m_frameRate[r], fromUtf8(xml.GetData())) : -1);

        const int type = xml.FindElem("bitRateType")
                             ? indexOfText(m_bitRateType[r], fromUtf8(xml.GetData()))
                             : -1;
        m_bitRateType[r]->setCurrentIndex(type);
        // The chosen type index also decides whether quality can be chosen.
        setQualityEnabled(r, type);

        if (xml.FindElem("maxBitRate")) {
            const int minimum = decimal(xml.GetAttrib("min"));
            const int maximum = decimal(xml.GetAttrib("max"));
            const std::string current = xml.GetData();
            if (xml.FindElem("bitRateLists")) {
                std::vector<int> rates;
                bool offered = false;
                xml.IntoElem();
                while (rates.size() < kMaxRates && xml.FindElem("item")) {
                    const std::string item = xml.GetData();
                    // The device's current rate is added below when no list item has exactly its
                    // text. The list is then sorted so that the combo ascends.
                    offered = offered || item == current;
                    rates.push_back(decimal(item));
                }
                xml.OutOfElem();
                if (!offered) rates.push_back(decimal(current));
                std::sort(rates.begin(), rates.end());
                // Example: min 64, max 4096, items 512, 1024 and 8192, and current 768 give 512,
                // 768, 1024 and 8192. Of these, fillBitRates shows 512, 768 and 1024.
                fillBitRates(minimum, maximum, r, rates);
            } else {
                fillBitRates(minimum, maximum, r, kDefaultRates);
            }
            maxBitRate[r] = maximum;
            minBitRate[r] = minimum;
            const QString currentText = fromUtf8(current);
            int at = indexOfText(m_bitRate[r], currentText);
            // A current rate outside min and max was filtered out, so it is appended as the last
            // item to keep the device's value shown.
            if (at < 0) {
                m_bitRate[r]->addItem(currentText);
                at = m_bitRate[r]->count() - 1;
            }
            m_bitRate[r]->setCurrentIndex(at);
        }
        if (xml.FindElem("encodeTypeCaps")) {
            xml.IntoElem();
            while (xml.FindElem("item")) m_encodeType[r]->addItem(fromUtf8(xml.GetData()));
            xml.OutOfElem();
        }
        // A missing element is skipped, the profile combo's state with it.
        if (xml.FindElem("encodeType")) {
            m_encodeType[r]->setCurrentIndex(indexOfText(m_encodeType[r], fromUtf8(xml.GetData())));
            applyEncodeType(r);
        }
        if (xml.FindElem("encodeLevel")) {
            m_profile[r]->setCurrentIndex(indexOfText(m_profile[r], fromUtf8(xml.GetData())));
        }
        if (xml.FindElem("quality")) {
            // Quality is matched by the item data, which is the device's key, not by the shown
            // translation.
            m_quality[r]->setCurrentIndex(m_quality[r]->findData(
                fromUtf8(xml.GetData()), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
        }
        if (xml.FindElem("GOP")) {
            // The GOP bounds are members shared by all rows. The last stream read sets them, until
            // checkParams replaces them from the frame rate.
            gopMin = decimal(xml.GetAttrib("min"));
            gopMax = decimal(xml.GetAttrib("max"));
            m_gop[r]->setText(fromUtf8(xml.GetData()));
        }
        xml.OutOfElem();
    }
    return true;
}

bool DeviceCodeConfigDlg::parseSpecialProduct(std::string_view document) {
    qyn::CMarkupSTL xml;
    if (!xml.SetDoc(untilZero(document)) || !xml.FindElem("config")) return false;
    xml.IntoElem();
    // Any missing level gives false before a single row changes.
    if (!xml.FindElem("SpecialProtocolProduct")) return false;
    xml.IntoElem();
    if (!xml.FindElem("mainResolutionList")) return false;
    xml.IntoElem();
    int shown = 0;
    while (shown < kRows && xml.FindElem("enum")) ++shown;
    // Rows 0 to 2 are hidden, then the first rows are shown again, one per listed main resolution
    // up to kRows. Row 3 is left as it was.
    for (int r = 0; r < 3; ++r) setStreamVisible(r, false);
    for (int r = 0; r < shown; ++r) setStreamVisible(r, true);
    return true;
}

bool DeviceCodeConfigDlg::parseBitRateLists(int row, std::string_view document) {
    qyn::CMarkupSTL xml;
    if (!xml.SetDoc(untilZero(document)) || !xml.FindElem("config")) return false;
    // A document with a config root counts as read, even for a bad row or without a rate list.
    if (row < 0 || row >= kRows) return true;
    xml.IntoElem();
    if (!xml.FindElem("bitRateLists")) return true;
    xml.IntoElem();
    std::vector<int> rates;
    while (rates.size() < kMaxRates && xml.FindElem("item"))
        rates.push_back(decimal(xml.GetData()));
    // The first and last items serve as the bounds, so with an ascending list every item is shown.
    // Example: 256, 512 and 1024 show all three.
    if (!rates.empty()) fillBitRates(rates.front(), rates.back(), row, rates);
    return true;
}

void DeviceCodeConfigDlg::fillBitRates(int minimum, int maximum, int row,
                                       std::span<const int> rates) {
    QYN_DCHECK_GUI_THREAD();
    if (row < 0 || row >= kRows) return;
    QYNComboBox* combo = m_bitRate[row];
    // The chosen text survives the refill if it is still offered. Otherwise the last rate is
    // chosen, which in an ascending list is the highest.
    const QString kept = combo->currentText();
    combo->clear();
    for (const int rate : rates) {
        // Both bounds are inclusive.
        if (minimum <= rate && rate <= maximum) combo->addItem(QString::number(rate));
    }
    const int at = indexOfText(combo, kept);
    combo->setCurrentIndex(at >= 0 ? at : combo->count() - 1);
}

void DeviceCodeConfigDlg::buildStreamConfigXml(TaskBody& buffer, int& length) const {
    QYN_DCHECK_GUI_THREAD();
    // The count and the items come from activeRows, the rows that have resolutions.
    const int rows = activeRows();
    qyn::CMarkupSTL xml;
    qyn::openConfigDocument(xml, "1.0");
    xml.AddElem("streams");
    xml.SetAttrib("type", "list");
    xml.SetAttrib("count", rows);
    xml.IntoElem();
    auto text = [](const QString& t) { return t.toUtf8().toStdString(); };
    // The numbers go out as the check read them, written by us.
    const int checkedRows = m_checkedRows;
    const std::array<CheckedStream, kRows> checked = m_checked;
    // Rows the last check did not cover get an empty text for these numbers.
    auto checkedText = [&](int r, std::int64_t CheckedStream::*field) {
        return r < checkedRows ? std::to_string(checked[static_cast<std::size_t>(r)].*field)
                               : std::string();
    };
    for (int r = 0; r < rows; ++r) {
        xml.AddElem("item");
        xml.SetAttrib("id", r + 1);
        xml.IntoElem();
        // Names run from profile1 upward, in step with the stream ids.
        xml.AddElem("name", "profile" + std::to_string(r + 1), true);
        xml.SetAttrib("type", "string");
        xml.SetAttrib("maxLen", "32");
        xml.AddElem("resolution", text(m_resolution[r]->currentText()));
        xml.AddElem("frameRate", checkedText(r, &CheckedStream::frameRate));
        xml.SetAttrib("type", "uint32");
        xml.AddElem("bitRateType", text(m_bitRateType[r]->currentText()));
        xml.SetAttrib("type", "bitRateType");
        xml.AddElem("maxBitRate", checkedText(r, &CheckedStream::bitRate));
        xml.SetAttrib("type", "uint32");
        // The bounds written are the device's, as parseStreamConfig read them.
        xml.SetAttrib("min", minBitRate[r]);
        xml.SetAttrib("max", maxBitRate[r]);
        xml.AddElem("encodeTypeCaps");
        xml.SetAttrib("type", "list");
        xml.IntoElem();
        xml.AddElem("itemType");
        xml.SetAttrib("type", "encodeType");
        for (int i = 0; i < m_encodeType[r]->count(); ++i) {
            xml.AddElem("item", text(m_encodeType[r]->itemText(i)));
        }
        xml.OutOfElem();
        xml.AddElem("encodeType", text(m_encodeType[r]->currentText()));
        xml.AddElem("encodeLevel", text(m_profile[r]->currentText()));
        // Written as the device's quality key, not as the shown translation.
        xml.AddElem("quality", text(m_quality[r]->currentData(Qt::UserRole).toString()));
        xml.SetAttrib("type", "quality");
        xml.AddElem("GOP", checkedText(r, &CheckedStream::gop));
        xml.SetAttrib("type", "uint32");
        // One GOP range is written for all rows, taken from the last check or the last stream
        // read.
        xml.SetAttrib("min", gopMin);
        xml.SetAttrib("max", gopMax);
        xml.OutOfElem();
    }
    buffer = TaskBody::FromText(xml.GetDoc());
    // length is the size of the body that TaskBody::FromText made from the document text.
    length = buffer.size();
}

// ---- device link ------------------------------------------------------------------

int DeviceCodeConfigDlg::LoginErrorToResult(int error) {
    return CDeviceManager::LoginErrorToResult(error);
}

bool DeviceCodeConfigDlg::CreateDevice(CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link,
                                       const DEVICE_TASK_INFO& request, int& result,
                                       Greeting& greeting, const CodeConfigLinkTimings& timings) {
    // The outputs start empty before qyn::openLoggedInDevice fills them and result.
    device = nullptr;
    link.reset();
    return qyn::openLoggedInDevice(request, linkRoad(timings), timings.device, device, link,
                                   greeting, result);
}

qyn::AddressFallback DeviceCodeConfigDlg::linkRoad(const CodeConfigLinkTimings& timings) {
    // The same connect and greeting waits are passed for both of AddressFallback's wait fields.
    const qyn::GreetingWaits waits{timings.connectMs, timings.greetingMs};
    qyn::AddressFallback how{kLinkLogSource, __LINE__, "DeviceCodeConfigDlg::CreateDevice", waits,
                             waits};
    how.loginNamesFirst = true;
    return how;
}

void DeviceCodeConfigDlg::ReleaseDevice(CNetIPCDevice*& device,
                                        std::unique_ptr<SWL_TCPLink>& link) {
    CDeviceManager::ReleaseDevice(device, link);
}

int DeviceCodeConfigDlg::getApi(const DEVICE_TASK_INFO& request, std::string_view apiName,
                                std::string& answer, std::uint32_t& answerLength,
                                const CodeConfigLinkTimings& timings) {
    CNetIPCDevice* device = nullptr;
    std::unique_ptr<SWL_TCPLink> link;
    int result = RESULT_CONNECT_FAIL;
    Greeting greeting{};
    // On a failed open, the result left by CreateDevice is returned, RESULT_CONNECT_FAIL unless
    // the open changed it, and nothing is released.
    if (!CreateDevice(device, link, request, result, greeting, timings)) return result;
    const int rc = device->GetHttpInfo(apiName, answer, answerLength, request.body.bytes());
    // Only rc 0 counts as success. The device is released on both outcomes before the result
    // returns.
    result = rc == 0 ? RESULT_GET_OK : RESULT_GET_FAIL;
    ReleaseDevice(device, link);
    return result;
}

int DeviceCodeConfigDlg::emptyApiCall(const DEVICE_TASK_INFO&, std::string_view, std::string&,
                                      std::uint32_t&) {
    return 0;
}
