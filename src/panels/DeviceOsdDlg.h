// The on-screen-display tab: time stamp with its date format, and the name
// overlay with its text, for the checked cameras.
#pragma once

#include <QWidget>

#include <memory>

#include "foundation/concurrency/GuiThread.h"

class QYNButton;
class QYNCheckBox;
class QYNComboBox;
class QYNLabel;
class QYNLineEdit;

class DeviceOsdDlg : public QWidget {
    Q_OBJECT
public:
    explicit DeviceOsdDlg(QWidget* parent = nullptr);
    ~DeviceOsdDlg() override;

    // True when either text is empty.
    [[nodiscard]] bool getUserPassword(QString& user, QString& password) const;
    // False exactly when the name overlay is on with an empty name.
    bool isNameValid() const;
    // The request body: the document text and one zero byte; the length
    // counts the zero.
    void buildOsdXml(std::unique_ptr<char[]>& buffer, int& length) const;

Q_SIGNALS:
    void sig_setOsd();

private Q_SLOTS:
    void slot_btnSetClicked();
    void slot_checkTSClicked();
    void slot_checkDNClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QYNCheckBox* m_checkTimeStamp QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelDateFormat QYN_GUARDED_BY_GUI;
    QYNComboBox* m_comboDateFormat QYN_GUARDED_BY_GUI;
    QYNCheckBox* m_checkName QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelName QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editName QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelUser QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelPassword QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editUser QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editPassword QYN_GUARDED_BY_GUI;
    QYNButton* m_btnSet QYN_GUARDED_BY_GUI;
};
