// The about box: the tool's name, version, build date and copyright.
#pragma once

#include <QDialog>
#include <QPoint>

#include "app/dialogs/ToolDialogFrame.h"

class QYNButton;
class QYNLabel;
class BorderImage;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~CAboutDlg() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    qyn::tooldlg::Frame m_frame;
    BorderImage* m_logo;
    QYNLabel* m_lines[4];
    QYNButton* m_ok;
    // Set by a press on the title bar and cleared on release; m_dragOffset is the press point
    // measured from the window's top-left.
    bool m_bDragging = false;
    QPoint m_dragOffset;
};
