// The activation tab: the first password twice and whether the device's
// ONVIF password is set to the same value. Activations always log in as
// "admin", so the tab has no credentials of its own.
#pragma once

#include <QString>
#include <QWidget>

#include "foundation/concurrency/GuiThread.h"

class QYNButton;
class QYNCheckBox;
class QYNLabel;
class QYNLineEdit;

class CDeviceActivateDlg : public QWidget {
    Q_OBJECT
public:
    explicit CDeviceActivateDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~CDeviceActivateDlg() override;

    // Keeps the new password; 1 when it is empty, 2 when the confirmation
    // differs, else 0 (the window applies the strength rule).
    [[nodiscard]] int checkPassword();
    // The password kept by the last check, and the ONVIF box's state.
    QString getPassword(Qt::CheckState& onvif) const;
    [[nodiscard]] bool getUserPassword(QString& user, QString& password) const;
    void setUserName(const QString& user);

Q_SIGNALS:
    void sig_activated();

public Q_SLOTS:
    void slot_btnSetClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QYNCheckBox* m_onvif QYN_GUARDED_BY_GUI;
    QYNLabel* m_newLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_confirmLabel QYN_GUARDED_BY_GUI;
    QYNLabel* m_tips QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_new QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_confirm QYN_GUARDED_BY_GUI;
    QYNButton* m_activate QYN_GUARDED_BY_GUI;
    QString m_password QYN_GUARDED_BY_GUI;
};
