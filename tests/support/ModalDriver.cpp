/*
 * Drives modal windows in Qt tests. Queued steps run in order, each one once, against the next
 * active modal window that has not already taken a step. An application-wide event filter reacts
 * to windows being shown or hidden, and a 20 ms timer catches modals the filter missed. Both paths
 * reach tryRun on the event loop through schedule. The other helpers read a CMessageDlg or act on
 * buttons, line edits and file dialogs, found by object name or by text.
 */
#include "support/ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <algorithm>

#include "widgets/MessageDlg.h"

namespace qyntest {

ModalDriver::ModalDriver(QObject* parent) : QObject(parent) {
    // The filter is installed on qApp so it sees Show and Hide for every window; the destructor
    // removes it.
    qApp->installEventFilter(this);
    // A fallback for a modal whose Show this driver did not see: look again
    // now and then while steps wait.
    poll_.setInterval(20);
    connect(&poll_, &QTimer::timeout, this, &ModalDriver::tryRun);
}

ModalDriver::~ModalDriver() {
    qApp->removeEventFilter(this);
}

void ModalDriver::next(Step step) {
    steps_.push_back(std::move(step));
    // The timer is started and a run is scheduled so that a modal which is already open gets this
    // step.
    poll_.start();
    schedule();
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
        // Showing or hiding a window drops it, and any destroyed widgets, from visited_. A window
        // that is shown again can therefore take a fresh step.
        std::erase_if(visited_, [&](const QPointer<QWidget>& w) { return !w || w == watched; });
        if (!steps_.empty()) schedule();
    }
    // The filter always returns false, so the event still reaches the window.
    return false;
}

void ModalDriver::schedule() {
    // scheduled_ merges a burst of events into one zero-delay call. The step then runs from the
    // event loop, not from inside the filter.
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        tryRun();
    });
}

void ModalDriver::tryRun() {
    if (steps_.empty()) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    // The window's wait indicator asks nothing of the user.
    if (modal->inherits("CWaitDlg")) return;
    // visited_ limits each showing of a window to one step. With two steps queued and one dialog
    // open, the first step runs now and the second waits until another window is shown or that one
    // is shown again.
    if (std::find(visited_.begin(), visited_.end(), modal) != visited_.end()) return;
    visited_.emplace_back(modal);
    Step step = std::move(steps_.front());
    steps_.pop_front();
    ++handled_;
    // A step may enter a nested event loop, for example by clicking a button that opens another
    // modal. running_ keeps waitHandled false until the step returns.
    ++running_;
    step(modal);
    --running_;
    if (steps_.empty()) {
        poll_.stop();
    } else {
        schedule();
    }
}

bool ModalDriver::waitHandled(int timeoutMs) {
    // qWaitFor keeps the event loop turning, and that is what lets the queued steps run.
    return QTest::qWaitFor([this] { return steps_.empty() && running_ == 0; }, timeoutMs);
}

QWidget* ModalDriver::waitForModal(int timeoutMs) {
    const auto asking = [] {
        QWidget* modal = QApplication::activeModalWidget();
        return modal && !modal->inherits("CWaitDlg");
    };
    if (!QTest::qWaitFor(asking, timeoutMs)) {
        return nullptr;
    }
    // The active modal is read again after the wait, so the caller gets the window that satisfied
    // it, or null on time-out.
    return QApplication::activeModalWidget();
}

MessageView ModalDriver::readMessage(QWidget* modal) {
    MessageView view;
    auto* box = qobject_cast<CMessageDlg*>(modal);
    if (!box) return view;
    if (auto* title = box->findChild<QLabel*>(QStringLiteral("title"))) view.title = title->text();
    if (auto* icon = box->findChild<QLabel*>(QStringLiteral("icon"))) {
        const QImage shown = icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        // view.icon stays empty when the shown pixels match none of the three images.
        for (const char* path :
             {":/skin/Warning.png", ":/skin/Error.png", ":/skin/Information.png"}) {
            // Through a pixmap as the box shows it: the premultiplied round trip
            // changes semi-transparent edge pixels, so a plain file image differs.
            const QImage candidate =
                QPixmap(QLatin1String(path)).toImage().convertToFormat(QImage::Format_ARGB32);
            if (!shown.isNull() && shown == candidate) view.icon = QLatin1String(path);
        }
    }
    // Lines are looked up by the names line0, line1 and so on below kMaxLines. Hidden lines are
    // left out.
    for (int i = 0; i < CMessageDlg::kMaxLines; ++i) {
        auto* line = box->findChild<QLabel*>(QStringLiteral("line%1").arg(i));
        if (line && !line->isHidden()) view.lines.append(line->text());
    }
    for (const char* name : {"ok", "yes", "no"}) {
        auto* button = box->findChild<QAbstractButton*>(QLatin1String(name));
        if (button && !button->isHidden()) view.buttons.append(QLatin1String(name));
    }
    return view;
}

bool ModalDriver::pressButton(QWidget* modal, const QString& nameOrText) {
    if (!modal) return false;
    auto* button = modal->findChild<QAbstractButton*>(nameOrText);
    if (!button) {
        const auto all = modal->findChildren<QAbstractButton*>();
        for (QAbstractButton* b : all) {
            // Mnemonic ampersands are removed before comparing, so "&Save" matches "Save".
            if (QString(b->text()).remove(QLatin1Char('&')) == nameOrText) {
                button = b;
                break;
            }
        }
    }
    if (!button || !button->isEnabled()) return false;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return true;
}

bool ModalDriver::typeInto(QWidget* modal, const QString& objectName, const QString& text) {
    auto* edit = child<QLineEdit>(modal, objectName);
    if (!edit || !edit->isEnabled()) return false;
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    // Select-all plus Delete clears the old text the way a user would.
    QTest::keyClick(edit, Qt::Key_Delete);
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
            QTest::keyClick(edit, char(c.unicode()));
        } else {
            // QTest spells only ASCII; a keyboard sends other letters as text.
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key(c.toUpper().unicode()), QString(c),
                                Qt::NoModifier);
        }
    }
    // The result checks the final text, so characters the edit refuses make the call return false.
    return edit->text() == text;
}

void ModalDriver::sendEscape(QWidget* modal) {
    if (!modal) return;
    // Escape goes to the focused child, if there is one, just as a real key press would.
    QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
    QTest::keyClick(target, Qt::Key_Escape);
}

bool ModalDriver::pressMessageBoxButton(QWidget* modal, QMessageBox::StandardButton which) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QAbstractButton* button = box ? box->button(which) : nullptr;
    if (!button || !button->isEnabled()) return false;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return true;
}

bool ModalDriver::acceptFileName(QWidget* modal, const QString& name) {
    if (!qobject_cast<QFileDialog*>(modal)) return false;
    if (!typeInto(modal, QStringLiteral("fileNameEdit"), name)) return false;
    // The call reports that Return was sent, not that the dialog accepted the name.
    QTest::keyClick(child<QLineEdit>(modal, QStringLiteral("fileNameEdit")), Qt::Key_Return);
    return true;
}

bool ModalDriver::cancelFileDialog(QWidget* modal) {
    // Cancel is looked up in the buttonBox child of a QFileDialog; any other widget gives false.
    auto* buttons = qobject_cast<QFileDialog*>(modal)
                        ? child<QDialogButtonBox>(modal, QStringLiteral("buttonBox"))
                        : nullptr;
    QAbstractButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
    if (!cancel) return false;
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    return true;
}

}  // namespace qyntest
