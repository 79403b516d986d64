// The time-zone tab: one of 60 POSIX TZ zones and the daylight-saving
// setting (off, automatic, or manual with its rules and offset).
#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "foundation/concurrency/GuiThread.h"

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
    [[nodiscard]] bool getUserPassword(QString& user, QString& password) const;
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

    QYNLabel* m_labelZone QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboZone QYN_GUARDED_BY_GUI;
    QYNCheckBox* m_checkDst QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboDstMode QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelStart QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboStartMonth QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboStartWeek QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboStartWeekday QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboStartHour QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelStartHour QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelEnd QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboEndMonth QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboEndWeek QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboEndWeekday QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboEndHour QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelEndHour QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelOffset QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboOffset QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelUser QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelPassword QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editUser QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editPassword QYN_GUARDED_BY_GUI;
    QYNButton* m_btnSet QYN_GUARDED_BY_GUI;
};
