/*
 * Shared builders for the tool's small frameless dialogs. buildFrame creates the title label,
 * close button and bordered body as children of the dialog, and layoutFrame places them on each
 * resize. The drag helpers move the window by its title bar, using a flag and an offset that each
 * dialog keeps itself and passes through press, move and release.
 */
#include "app/dialogs/ToolDialogFrame.h"

#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>

#include "foundation/settings/Translator.h"
#include "widgets/MessageDlg.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"

namespace qyn::tooldlg {

namespace {

// Four states side by side, 34 px each: normal, hover, pressed, disabled.
QString closeSheet() {
    const QString image = QStringLiteral(":/skin/close.png");
    // The insets are top, right, bottom, left; state n takes left 34·n and right 102 − 34·n of the
    // same strip.
    return QStringLiteral(
               "QYNButton{border-image:url(%1) 0 102 0 0;}"
               "QYNButton:hover{border-image:url(%1) 0 68 0 34;}"
               "QYNButton:pressed{border-image:url(%1) 0 34 0 68;}"
               "QYNButton:disabled{border-image:url(%1) 0 0 0 102;}")
        .arg(image);
}

}  // namespace

Frame buildFrame(QDialog* dialog, const QString& title) {
    // Frameless means there is no system title bar, so the title label and the drag helpers take
    // its place.
    dialog->setWindowFlags(dialog->windowFlags() | Qt::FramelessWindowHint);
    Frame frame;
    frame.body = new QFrame(dialog);
    frame.body->setObjectName(QStringLiteral("body"));
    frame.body->setStyleSheet(
        QStringLiteral("QFrame#body{background-color:white;border-left:6px solid rgb(101,203,241);"
                       "border-right:6px solid rgb(101,203,241);"
                       "border-bottom:6px solid rgb(101,203,241);}"));
    frame.title = new QYNLabel(title, dialog);
    frame.title->setObjectName(QStringLiteral("title"));
    frame.title->setAlignment(Qt::AlignCenter);
    frame.title->setStyleSheet(
        QStringLiteral("QYNLabel{font-size:18px;color:white;background-color:rgb(101,203,241);}"));
    frame.close = new QYNButton(dialog);
    frame.close->setObjectName(QStringLiteral("close"));
    frame.close->setStyleSheet(closeSheet());
    // The close button rejects, which gives the same result as Cancel.
    QObject::connect(frame.close, &QYNButton::clicked, dialog, &QDialog::reject);
    return frame;
}

void layoutFrame(const Frame& frame, int width, int height) {
    frame.title->setGeometry(0, 0, width, kTitleHeight);
    frame.close->setGeometry(width - 37, 3, 34, 40);
    frame.body->setGeometry(0, kTitleHeight, width, height - kTitleHeight);
    // Lowering the body keeps it behind the title, the close button and every other child placed
    // over it.
    frame.body->lower();
}

QYNButton* makeButton(QWidget* parent, const QString& text) {
    auto* button = new QYNButton(text, parent);
    button->setStyleSheet(QStringLiteral(
        "QYNButton{font-size:16px;color:white;border-radius:5px;background:rgb(157,167,180);}"
        "QYNButton:hover{background:rgb(133,143,158);}"
        "QYNButton:pressed{background:rgb(108,121,138);}"
        "QYNButton:disabled{background:rgb(192,198,206);}"));
    return button;
}

QString labelSheet() {
    return QStringLiteral("QYNLabel{font-size:13px;color:#636a74;}");
}

void placeLabel(QLabel* label, int x, int y, int width, int height) {
    label->ensurePolished();  // the style sheet's font
    // The label's own margins and frame, so that the needed width covers them as well as the text.
    const int margins = label->width() - label->contentsRect().width();
    const int need = label->fontMetrics().horizontalAdvance(label->text()) + margins;
    if (need > width) {
        const int right = x + width;
        // Example: x 70, width 60 and need 90 give right 130, x 40 and width 90; the right edge
        // stays put, and x never drops below 8.
        x = std::max(8, right - need);
        width = right - x;
    }
    label->setGeometry(x, y, width, height);
}

void dragPress(QWidget* window, QMouseEvent* event, bool& dragging, QPoint& offset) {
    // Presses with other buttons, and left presses below the title bar, are left to the widget.
    if (event->button() != Qt::LeftButton || event->position().y() >= kTitleHeight) return;
    // Wayland gives no window its own position: the compositor moves it.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
        window->windowHandle()) {
        window->windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    // The offset keeps the grab point under the cursor, since dragMove places the window at the
    // cursor minus this offset.
    offset = event->globalPosition().toPoint() - window->frameGeometry().topLeft();
    dragging = true;
    event->accept();
}

void dragMove(QWidget* window, QMouseEvent* event, bool dragging, const QPoint& offset) {
    // Moves with no title-bar press before them, or without the left button held, are ignored.
    if (!dragging || !(event->buttons() & Qt::LeftButton)) return;
    window->move(event->globalPosition().toPoint() - offset);
    event->accept();
}

void dragRelease(bool& dragging) {
    dragging = false;
}

void showIncompleteInfo(QWidget* parent) {
    const CTranslator& tr = CTranslator::Instance();
    CMessageDlg box(parent);
    box.setMessage(tr.Translate("IDCS_WARNING"), QStringLiteral(":/skin/Warning.png"),
                   tr.Translate("IDCS_INCOMPLETE_INFO"));
    // Modal: returns only once the user dismisses the box.
    box.exec();
}

}  // namespace qyn::tooldlg
