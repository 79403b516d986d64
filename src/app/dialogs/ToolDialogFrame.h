// The frame that the tool's small dialogs share: a title bar, a close button,
// a white body with a coloured border, and dragging by the title bar.
#pragma once

#include <QPoint>
#include <QString>

class QDialog;
class QFrame;
class QLabel;
class QMouseEvent;
class QWidget;
class QYNButton;
class QYNLabel;

namespace qyn::tooldlg {

struct Frame {
    QYNLabel* title = nullptr;
    QYNButton* close = nullptr;
    QFrame* body = nullptr;
};

// Height of the title bar: presses above it drag the dialog.
inline constexpr int kTitleHeight = 46;

Frame buildFrame(QDialog* dialog, const QString& title);
void layoutFrame(const Frame& frame, int width, int height);
QYNButton* makeButton(QWidget* parent, const QString& text);
// The style of the labels and fields of the input dialogs.
QString labelSheet();
// Places a field label at its rectangle, widened to the left (not past x 8)
// when its text needs more room: a translation may be longer.
void placeLabel(QLabel* label, int x, int y, int width, int height);

// The drag: each returns after the event was handled; the dialog then hands
// it to QWidget's own handler.
void dragPress(QWidget* window, QMouseEvent* event, bool& dragging, QPoint& offset);
void dragMove(QWidget* window, QMouseEvent* event, bool dragging, const QPoint& offset);
void dragRelease(bool& dragging);

// The incomplete-information question over the dialog.
void showIncompleteInfo(QWidget* parent);

}  // namespace qyn::tooldlg
