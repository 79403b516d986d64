// The password tab: the new password with its confirmation, the credentials
// the tool logs in with, and, for the devices' ONVIF user, either the same
// new password or one of its own.
#pragma once

#include <QString>
#include <QWidget>

class QYNButton;
class QYNCheckBox;
class QYNLabel;
class QYNLineEdit;
class TaskBody;

class DevicePwdConfigDlg : public QWidget {
    Q_OBJECT
public:
    // A password buffer: UTF-8 bytes, zero bytes to the end.
    static constexpr int kPasswordBufferSize = 36;

    explicit DevicePwdConfigDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~DevicePwdConfigDlg() override;

    // 0 set and meets the level's rule; 1 no new password, or no ONVIF
    // password of its own when one is asked for; 2 the confirmation differs;
    // 3 the level's rule refuses it; 4 a password does not fit its buffer
    // with a closing zero byte.
    int checkPassword(int level);
    // The kept new password, or with `onvif` and the same-password box
    // unchecked the ONVIF password edit's text, in a 36-byte buffer.
    void getPasswordData(TaskBody& buffer, int& length, bool onvif);
    bool getUserPassword(QString& user, QString& password) const;
    void setUserName(const QString& user);

Q_SIGNALS:
    void sig_pwdParamConfig();

public Q_SLOTS:
    void slot_btnSetClicked();
    void slot_onvifEnabledClicked(int state);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QYNLabel* m_newLabel;
    QYNLabel* m_confirmLabel;
    QYNLineEdit* m_new;
    QYNLineEdit* m_confirm;
    QYNLabel* m_userLabel;
    QYNLabel* m_passwordLabel;
    QYNLineEdit* m_user;
    QYNLineEdit* m_password;
    QYNButton* m_set;
    QString m_keptPassword;
    QYNLabel* m_onvifUserLabel;
    QYNLabel* m_onvifPasswordLabel;
    QYNLineEdit* m_onvifUser;
    QYNLineEdit* m_onvifPassword;
    QYNCheckBox* m_same;
    QString m_keptOnvifPassword;
};
