// The small busy indicator: a frameless 56 x 56 dialog playing an animation,
// placed relative to its parent window at every show.
#pragma once

#include <QDialog>
#include <QPoint>

#include "foundation/concurrency/GuiThread.h"

class QMovie;
class QYNLabel;

class CWaitDlg : public QDialog {
    Q_OBJECT
public:
    // The parent is required: its position places the indicator.
    explicit CWaitDlg(QWidget* parent, Qt::WindowFlags flags = {});
    ~CWaitDlg() override;

    // Takes effect at the next show.
    void setOffset(int x, int y);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QYNLabel* m_label QYN_GUARDED_BY_GUI;
    QMovie* m_movie QYN_GUARDED_BY_GUI;
    QWidget* m_parent QYN_GUARDED_BY_GUI;  // not owned
    QPoint m_offset QYN_GUARDED_BY_GUI;
};
