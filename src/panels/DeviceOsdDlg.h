// The on-screen-display tab: time stamp with its date format, and the name
// overlay with its text, for the checked cameras.
#pragma once

#include <QWidget>

#include <memory>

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
    bool getUserPassword(QString& user, QString& password) const;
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
    QYNCheckBox* m_checkTimeStamp;
    QYNLabel* m_labelDateFormat;
    QYNComboBox* m_comboDateFormat;
    QYNCheckBox* m_checkName;
    QYNLabel* m_labelName;
    QYNLineEdit* m_editName;
    QYNLabel* m_labelUser;
    QYNLabel* m_labelPassword;
    QYNLineEdit* m_editUser;
    QYNLineEdit* m_editPassword;
    QYNButton* m_btnSet;
};
