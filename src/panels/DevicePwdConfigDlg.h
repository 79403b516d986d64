// The password tab: the new password with its confirmation, the credentials
// the tool logs in with, and, for the devices' ONVIF user, either the same
// new password or one of its own.
#pragma once

#include <QString>
#include <QWidget>

#include "foundation/concurrency/GuiThread.h"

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
    [[nodiscard]] int checkPassword(int level);
    // The kept new password, or with `onvif` and the same-password box
    // unchecked the ONVIF password edit's text, in a 36-byte buffer.
    void getPasswordData(TaskBody& buffer, int& length, bool onvif);
    [[nodiscard]] bool getUserPassword(QString& user, QString& password) const;
    void setUserName(const QString& user);

Q_SIGNALS:
    void sig_pwdParamConfig();

public Q_SLOTS:
    void slot_btnSetClicked();
    void slot_onvifEnabledClicked(int state);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QYNLabel* m_newLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_confirmLabel QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_new QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_confirm QYN_GUARDED_BY_GUI;
    QYNLabel* m_userLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_passwordLabel QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_user QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_password QYN_GUARDED_BY_GUI;
    QYNButton* m_set QYN_GUARDED_BY_GUI;
    QString m_keptPassword QYN_GUARDED_BY_GUI;
    QYNLabel* m_onvifUserLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_onvifPasswordLabel QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_onvifUser QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_onvifPassword QYN_GUARDED_BY_GUI;
    QYNCheckBox* m_same QYN_GUARDED_BY_GUI;
    QString m_keptOnvifPassword QYN_GUARDED_BY_GUI;
};
