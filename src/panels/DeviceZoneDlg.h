// The time-zone tab: one of 60 POSIX TZ zones and the daylight-saving
// setting (off, automatic, or manual with its rules and offset).
#pragma once

#include <QWidget>

#include <array>
#include <memory>

class QYNButton;
class QYNCheckBox;
class QYNComboBox;
class QYNLabel;
class QYNLineEdit;

class DeviceZoneDlg : public QWidget {
    Q_OBJECT
public:
    explicit DeviceZoneDlg(QWidget* parent = nullptr);
    ~DeviceZoneDlg() override;

    // True when either text is empty.
    bool getUserPassword(QString& user, QString& password) const;
    // The request body: the document text and one zero byte; the length
    // counts the zero.
    void buildZoneXml(std::unique_ptr<char[]>& buffer, int& length) const;

    // The DST mode combo and the rule widgets.
    void setDstEnabled(bool enabled);
    void setRuleRowsHidden(bool hidden);

Q_SIGNALS:
    void sig_setZone();

private Q_SLOTS:
    void slot_btnSetClicked();
    void slot_checkDSTClicked();
    void slot_comboDSTChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fillTimeZones();
    void fillMonths();
    void fillWeeks();
    void fillWeekdays();
    void fillOffsets();
    // "M<month>.<week>.<weekday>/<hour>" from one rule's combos.
    static QString ruleText(const QYNComboBox* month, const QYNComboBox* week,
                            const QYNComboBox* weekday, const QYNComboBox* hour);
    std::array<QWidget*, 14> ruleWidgets() const;

    QYNLabel* m_labelZone;
    QYNComboBox* m_comboZone;
    QYNCheckBox* m_checkDst;
    QYNComboBox* m_comboDstMode;
    QYNLabel* m_labelStart;
    QYNComboBox* m_comboStartMonth;
    QYNComboBox* m_comboStartWeek;
    QYNComboBox* m_comboStartWeekday;
    QYNComboBox* m_comboStartHour;
    QYNLabel* m_labelStartHour;
    QYNLabel* m_labelEnd;
    QYNComboBox* m_comboEndMonth;
    QYNComboBox* m_comboEndWeek;
    QYNComboBox* m_comboEndWeekday;
    QYNComboBox* m_comboEndHour;
    QYNLabel* m_labelEndHour;
    QYNLabel* m_labelOffset;
    QYNComboBox* m_comboOffset;
    QYNLabel* m_labelUser;
    QYNLabel* m_labelPassword;
    QYNLineEdit* m_editUser;
    QYNLineEdit* m_editPassword;
    QYNButton* m_btnSet;
};
