// The date-and-time tab: the device synchronises with an NTP server, takes
// the PC's time, or takes a date and time typed by hand.
#pragma once

#include <QDateTime>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/concurrency/GuiThread.h"

class QDateTimeEdit;
class QTimer;
class QYNButton;
class QYNLabel;
class QYNLineEdit;
class QYNRadioButton;

class DeviceDatetimeDlg : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit DeviceDatetimeDlg(QWidget* parent = nullptr);
    ~DeviceDatetimeDlg() override;

    // The NTP interval a device takes, in minutes.
    static constexpr int kMinInterval = 30;
    static constexpr int kMaxInterval = 10080;

    // True when either text is empty.
    [[nodiscard]] bool getUserPassword(QString& user, QString& password) const;
    // The interval edit's number (NumberField.h): none when the text is no
    // number or out of range. The window refuses the Set without one.
    [[nodiscard]] std::optional<std::int64_t> checkedInterval() const;
    // The request body: the document text and one zero byte; the length
    // counts the zero. The interval goes out as checkedInterval reads it,
    // written by us (empty without one), never as typed.
    void buildDatetimeXml(std::unique_ptr<char[]>& buffer, int& length) const;

    // The PC's clock; tests put a fixed one in its place.
    void setClock(Clock clock);

    int mode() const {
        QYN_DCHECK_GUI_THREAD();
        return m_mode;
    }

Q_SIGNALS:
    void sig_setDatetime();

private Q_SLOTS:
    void slot_btnSetClicked();
    void slot_updateCurrentTime();
    void slot_synchronizeNTPClicked();
    void slot_syncComputerTimeClicked();
    void slot_handleSetClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Which of the mode fields take input.
    void setModeFields(bool ntpEditable, bool manualEditable);

    QYNLabel* m_labelTitle QYN_GUARDED_BY_GUI;
    QYNRadioButton* m_radioNtp QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelServer QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editServer QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelInterval QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editInterval QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelUnit QYN_GUARDED_BY_GUI;
    QYNRadioButton* m_radioPc QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelDate QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editDate QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelTime QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editTime QYN_GUARDED_BY_GUI;
    QYNRadioButton* m_radioManual QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelDateTime QYN_GUARDED_BY_GUI;
    QDateTimeEdit* m_editDateTime QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelUser QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelPassword QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editUser QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editPassword QYN_GUARDED_BY_GUI;
    QYNButton* m_btnSet QYN_GUARDED_BY_GUI;
    int m_mode QYN_GUARDED_BY_GUI = 2;  // 0 NTP, 1 PC time, 2 manual
    QTimer* m_clockTimer QYN_GUARDED_BY_GUI;
    Clock m_clock QYN_GUARDED_BY_GUI;
};
