// The device-credentials dialog: the user name and password the window uses
// for its own reads and its preview. It only checks that both are filled.
#pragma once

#include <QDialog>
#include <QPoint>

#include "app/dialogs/ToolDialogFrame.h"

class QYNButton;
class QYNCheckBox;
class QYNLabel;
class QYNLineEdit;

class CModifyDlg : public QDialog {
    Q_OBJECT
public:
    // The parent is the main window, whose stored user name it shows.
    explicit CModifyDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~CModifyDlg() override;

    void getCredentials(QString& user, QString& password) const;

public Q_SLOTS:
    void slot_OK();
    void slot_checkboxShowPassword(int state);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    qyn::tooldlg::Frame m_frame;
    QYNLabel* m_userLabel;
    QYNLineEdit* m_user;
    QYNLabel* m_passwordLabel;
    QYNLineEdit* m_password;
    QYNCheckBox* m_show;
    QYNButton* m_ok;
    QYNButton* m_cancel;
    bool m_bDragging = false;
    QPoint m_dragOffset;
};
