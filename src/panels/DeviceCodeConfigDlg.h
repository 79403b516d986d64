// The encoding tab: per stream (up to four rows) resolution, frame rate,
// bit-rate type, quality, bit rate, GOP, encode type and profile. It is filled
// from the capability and configuration documents of one device, asks that
// device for bit-rate lists over a link of its own, and builds the request
// document that sets the streams. The bit-rate query itself is the window's:
// the panel asks for it with sig_queryBitRates and takes the answer in
// applyBitRates, so that no device wait holds the GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/link/NetDVSDevice.h"
#include "device/protocol/DeviceWire.h"
#include "foundation/concurrency/GuiThread.h"
#include "services/DeviceLinkOpen.h"

class CNetIPCDevice;
class QYNButton;
class QYNComboBox;
class QYNLabel;
class QYNLineEdit;
class SWL_TCPLink;
class TaskBody;
struct CONFIG_INFO;
struct DEVICE_TASK_INFO;

// One resolution a stream offers; held by value per row, the combo item's
// data being its index there.
struct ResolutionCaps {
    std::int32_t index = 0;         // position in the row's combo
    std::int32_t resolutionId = 0;  // binary configuration road only
    std::int32_t maxFrameRate = 0;
    char resolution[16] = {};
    std::uint16_t bitRates[20] = {};  // zero-terminated sections per encode type
};

// Waits of the panel's device link, the product values by default.
struct CodeConfigLinkTimings {
    int connectMs = 3000;
    int greetingMs = 2000;
    NetDeviceTimings device;  // log-in and the tunnel answer (5000 ms)
};

class DeviceCodeConfigDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 4;
    static constexpr int kMaxRates = 128;
    // Resolutions and encode levels read per stream; a device's longer list
    // is cut, with one log line.
    static constexpr int kMaxResolutions = 64;
    static constexpr int kMaxEncodeLevels = 64;
    static constexpr int kMaxFrameRateItems = 1000;
    static constexpr int kQueryBodySize = 256;
    using Greeting = std::array<std::uint8_t, qyn::wire::kGreetingSize>;

    explicit DeviceCodeConfigDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~DeviceCodeConfigDlg() override;

    void setStreamEditable(bool editable);
    void setStreamVisible(int row, bool visible);
    void setQualityEnabled(int row, int bitRateTypeIndex);
    void clearStreams();
    void setDeviceItem(const CONFIG_INFO& item);
    [[nodiscard]] bool getUserPassword(QString& user, QString& password) const;
    void setUserName(const QString& user);
    // 0 the rows may be sent; 1 fewer than two rows, or a row without a
    // frame rate; 2 a bit rate that is no number (NumberField.h) or out of
    // its bounds; 3 a GOP that is no number or out of 1 to 60 times the frame
    // rate. A pass keeps the numbers checked: the request sends those.
    [[nodiscard]] int checkParams(bool reportedRange);
    // The largest and the smallest GOP the last passing check kept; 0 and 0
    // without one.
    void getGopRange(int& largest, int& smallest) const;
    void onResolutionChanged(int row, int index);
    void onEncodeTypeChanged(int row);
    // The request of the row's newest bit-rate query: the addresses, ports
    // and credentials of deviceItem and the query text as the body. False
    // when the text does not fit its buffer.
    [[nodiscard]] bool bitRateRequest(int row, DEVICE_TASK_INFO& request) const;
    // The device's answer to a query (result 3 with its document, else the
    // failure's code); an answer to a query that a newer one of the row
    // superseded is dropped.
    void applyBitRates(int row, quint64 serial, int result, std::string_view answer);

    // Readers of the device's documents; the text is read within its length
    // (up to a zero byte, if any). False without a `config` root.
    [[nodiscard]] bool parseStreamCaps(std::string_view document);
    [[nodiscard]] bool parseStreamConfig(std::string_view document);
    [[nodiscard]] bool parseSpecialProduct(std::string_view document);
    [[nodiscard]] bool parseBitRateLists(int row, std::string_view document);
    void fillBitRates(int minimum, int maximum, int row, std::span<const int> rates);
    // The SetVideoStreamConfig body of the active rows, with its closing zero.
    // Frame rate, bit rate and GOP are the numbers the last passing check
    // kept, never the fields' texts; a row that check did not cover gets
    // them empty (the window builds only after a check that passed).
    void buildStreamConfigXml(TaskBody& buffer, int& length) const;

    // The bit-rate query's body text, percent-encoded; empty when it would
    // not fit the 255 characters of its buffer.
    [[nodiscard]] static std::string bitRateQuery(int streamId, const QString& resolution,
                                                  const QString& encodeType);

    // The device link: connect (second address first), read the greeting,
    // make the connection and log in. Keeps no state in the panel, so that
    // the window runs the bit-rate query (getApi) off the GUI thread. On
    // failure both outputs are empty.
    [[nodiscard]] static bool CreateDevice(CNetIPCDevice*& device,
                                           std::unique_ptr<SWL_TCPLink>& link,
                                           const DEVICE_TASK_INFO& request, int& result,
                                           Greeting& greeting,
                                           const CodeConfigLinkTimings& timings = {});
    // CreateDevice's road: its waits, and the source, line and name its log
    // lines carry; the window's password check takes the same.
    [[nodiscard]] static qyn::AddressFallback linkRoad(const CodeConfigLinkTimings& timings);
    static void ReleaseDevice(CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link);
    [[nodiscard]] static int LoginErrorToResult(int error);
    // Link, API call, release: 3 answered, 12 not, else the link's code.
    [[nodiscard]] static int getApi(const DEVICE_TASK_INFO& request, std::string_view apiName,
                                    std::string& answer, std::uint32_t& answerLength,
                                    const CodeConfigLinkTimings& timings = {});
    [[nodiscard]] static int emptyApiCall(const DEVICE_TASK_INFO& request, std::string_view apiName,
                                          std::string& answer, std::uint32_t& answerLength);

    void setLinkTimings(const CodeConfigLinkTimings& timings) {
        QYN_DCHECK_GUI_THREAD();
        m_timings = timings;
    }
    bool hasFourStreams() const {
        QYN_DCHECK_GUI_THREAD();
        return fourStreams;
    }
    bool hasStreamData() const {
        QYN_DCHECK_GUI_THREAD();
        return streamDataRead;
    }
    int reportedMinBitRate(int row) const {
        QYN_DCHECK_GUI_THREAD();
        return minBitRate[row];
    }
    int reportedMaxBitRate(int row) const {
        QYN_DCHECK_GUI_THREAD();
        return maxBitRate[row];
    }
    int keptGopMin() const {
        QYN_DCHECK_GUI_THREAD();
        return gopMin;
    }
    int keptGopMax() const {
        QYN_DCHECK_GUI_THREAD();
        return gopMax;
    }

Q_SIGNALS:
    void sig_codeParamConfig();
    // The row's bit rates are wanted; the answer goes to applyBitRates with
    // the same serial.
    void sig_queryBitRates(int row, quint64 serial);

public Q_SLOTS:
    void slot_btnSetClicked();
    void slot_Resolution_0_Changed(int index);
    void slot_Resolution_1_Changed(int index);
    void slot_Resolution_2_Changed(int index);
    void slot_Resolution_3_Changed(int index);
    void slot_ComboCodeType_0_Changed(int index);
    void slot_ComboCodeType_1_Changed(int index);
    void slot_ComboCodeType_2_Changed(int index);
    void slot_ComboCodeType_3_Changed(int index);
    void slot_ComboEncodeLevel_0_Changed(int index);
    void slot_ComboEncodeLevel_1_Changed(int index);
    void slot_ComboEncodeLevel_2_Changed(int index);
    void slot_ComboEncodeLevel_3_Changed(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // 4, 3 or 2 by the resolution combos of rows 3, 2 and 1; 0 otherwise.
    int activeRows() const;
    const ResolutionCaps* capsOf(int row, int index) const;
    // Asks for the row's bit rates; the answer refills the row's bit-rate
    // combo and then selects keep when given and offered.
    void queryBitRates(int row, const QString* keep);
    // Every query still under way is answered into nothing.
    void dropBitRateQueries();
    void emptyRow(int row);
    void applyEncodeType(int row);

    // The numbers of one row as the last passing check read them.
    struct CheckedStream {
        std::int64_t frameRate = 0;
        std::int64_t bitRate = 0;
        std::int64_t gop = 0;
    };

    std::array<QYNLabel*, 8> m_headers QYN_GUARDED_BY_GUI{};
    std::array<QYNComboBox*, kRows> m_resolution QYN_GUARDED_BY_GUI{};
    std::array<QYNComboBox*, kRows> m_frameRate QYN_GUARDED_BY_GUI{};
    std::array<QYNComboBox*, kRows> m_bitRateType QYN_GUARDED_BY_GUI{};
    std::array<QYNComboBox*, kRows> m_quality QYN_GUARDED_BY_GUI{};
    std::array<QYNComboBox*, kRows> m_bitRate QYN_GUARDED_BY_GUI{};
    std::array<QYNLineEdit*, kRows> m_gop QYN_GUARDED_BY_GUI{};
    std::array<QYNComboBox*, kRows> m_encodeType QYN_GUARDED_BY_GUI{};
    std::array<QYNComboBox*, kRows> m_profile QYN_GUARDED_BY_GUI{};
    std::array<QYNLabel*, kRows> m_rowLabel QYN_GUARDED_BY_GUI{};
    QYNLabel* m_userLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_passwordLabel QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_user QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_password QYN_GUARDED_BY_GUI;
    QYNButton* m_set QYN_GUARDED_BY_GUI;
    bool fourStreams QYN_GUARDED_BY_GUI = false;
    std::int32_t maxBitRate[20] QYN_GUARDED_BY_GUI = {};
    std::int32_t minBitRate[20] QYN_GUARDED_BY_GUI = {};
    std::int32_t gopMax QYN_GUARDED_BY_GUI = 0;
    std::int32_t gopMin QYN_GUARDED_BY_GUI = 0;
    bool streamDataRead QYN_GUARDED_BY_GUI = false;
    std::unique_ptr<CONFIG_INFO> deviceItem QYN_GUARDED_BY_GUI;
    std::array<std::vector<ResolutionCaps>, kRows> m_caps QYN_GUARDED_BY_GUI;
    CodeConfigLinkTimings m_timings QYN_GUARDED_BY_GUI;
    // Per row: the newest query and the rate text it selects again.
    std::array<quint64, kRows> m_bitRateSerial QYN_GUARDED_BY_GUI{};
    std::array<bool, kRows> m_restoreRate QYN_GUARDED_BY_GUI{};
    std::array<QString, kRows> m_keptRate QYN_GUARDED_BY_GUI;
    // What the last passing check kept, for its first m_checkedRows rows.
    std::array<CheckedStream, kRows> m_checked QYN_GUARDED_BY_GUI{};
    int m_checkedRows QYN_GUARDED_BY_GUI = 0;
};
