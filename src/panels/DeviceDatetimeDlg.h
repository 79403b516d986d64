// The date-and-time tab: the device synchronises with an NTP server, takes
// the PC's time, or takes a date and time typed by hand.
#pragma once

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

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

    // True when either text is empty.
    bool getUserPassword(QString& user, QString& password) const;
    // The request body: the document text and one zero byte; the length
    // counts the zero.
    void buildDatetimeXml(std::unique_ptr<char[]>& buffer, int& length) const;

    // The PC's clock; tests put a fixed one in its place.
    void setClock(Clock clock);

    int mode() const { return m_mode; }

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

    QYNLabel* m_labelTitle;
    QYNRadioButton* m_radioNtp;
    QYNLabel* m_labelServer;
    QYNLineEdit* m_editServer;
    QYNLabel* m_labelInterval;
    QYNLineEdit* m_editInterval;
    QYNLabel* m_labelUnit;
    QYNRadioButton* m_radioPc;
    QYNLabel* m_labelDate;
    QYNLineEdit* m_editDate;
    QYNLabel* m_labelTime;
    QYNLineEdit* m_editTime;
    QYNRadioButton* m_radioManual;
    QYNLabel* m_labelDateTime;
    QDateTimeEdit* m_editDateTime;
    QYNLabel* m_labelUser;
    QYNLabel* m_labelPassword;
    QYNLineEdit* m_editUser;
    QYNLineEdit* m_editPassword;
    QYNButton* m_btnSet;
    int m_mode = 2;  // 0 NTP, 1 PC time, 2 manual
    QTimer* m_clockTimer;
    Clock m_clock;
};
