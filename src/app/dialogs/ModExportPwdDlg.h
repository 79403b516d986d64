// The export-password dialog: the old password, the new one and its
// confirmation. It only checks that all three are filled.
#pragma once

#include <QDialog>
#include <QPoint>

#include "app/dialogs/ToolDialogFrame.h"

class QYNButton;
class QYNLabel;
class QYNLineEdit;

class CModExportPwdDlg : public QDialog {
    Q_OBJECT
public:
    explicit CModExportPwdDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~CModExportPwdDlg() override;

    void getPasswords(QString& oldPassword, QString& newPassword, QString& confirm) const;

public Q_SLOTS:
    void slot_OK();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    qyn::tooldlg::Frame m_frame;
    QYNLabel* m_labels[3];
    QYNLineEdit* m_fields[3];
    QYNLabel* m_tips;
    QYNButton* m_ok;
    QYNButton* m_cancel;
    bool m_bDragging = false;
    QPoint m_dragOffset;
};
