// Drives the modal dialogs a test opens, as a user would: clicks, typing and
// keys. A modal run by exec() blocks the test's own code, so the steps are
// queued first and run from inside the modal's event loop, one step for each
// modal widget that becomes active, in order. A step may open a further modal;
// the next step then runs on that one, inside the first step.
//
//   qyntest::ModalDriver driver;
//   driver.next([](QWidget* modal) {
//       EXPECT_EQ(qyntest::ModalDriver::readMessage(modal).title, "IDCS_ERROR");
//       qyntest::ModalDriver::pressButton(modal, "ok");
//   });
//   window.someSlotThatShowsABox();
//   ASSERT_TRUE(driver.waitHandled());
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace qyntest {

// What a CMessageDlg shows.
struct MessageView {
    QString title;
    QString icon;  // ":/skin/Warning.png", ":/skin/Error.png", ":/skin/Information.png"; else empty
    QStringList lines;    // the lines shown, top to bottom
    QStringList buttons;  // object names of the buttons shown: "ok", or "yes" and "no"
};

class ModalDriver : public QObject {
public:
    using Step = std::function<void(QWidget* modal)>;

    explicit ModalDriver(QObject* parent = nullptr);
    ~ModalDriver() override;

    // Queues a step for the next modal widget that becomes active (one that
    // is already active counts, unless a step handled it).
    void next(Step step);
    // Processes events until every queued step has run to its end; false on
    // time-out.
    bool waitHandled(int timeoutMs = 10000);
    int handledCount() const { return handled_; }

    // The active modal widget, waiting for one; null on time-out. Only for a
    // modal that is not run by exec() from the waiting code.
    static QWidget* waitForModal(int timeoutMs = 10000);

    // A CMessageDlg's title, icon, lines and buttons.
    static MessageView readMessage(QWidget* modal);
    // Clicks the enabled button child of that object name (else of that text,
    // without '&'); false when there is none.
    static bool pressButton(QWidget* modal, const QString& nameOrText);
    // Clears the QLineEdit child of that object name and types the text.
    static bool typeInto(QWidget* modal, const QString& objectName, const QString& text);
    // The child of that object name and type, else null.
    template <typename T>
    static T* child(QWidget* modal, const QString& objectName) {
        return modal ? modal->findChild<T*>(objectName) : nullptr;
    }
    // Presses Escape in the modal's focused widget (or the modal itself).
    static void sendEscape(QWidget* modal);
    // Clicks one of a QMessageBox's standard buttons.
    static bool pressMessageBoxButton(QWidget* modal, QMessageBox::StandardButton which);
    // Qt's own (non-native) QFileDialog: types a file name and presses Enter.
    static bool acceptFileName(QWidget* modal, const QString& name);
    // Qt's own QFileDialog: clicks Cancel.
    static bool cancelFileDialog(QWidget* modal);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();
    void tryRun();

    std::deque<Step> steps_;
    // Modals a step ran on, until they hide: a modal that is active again
    // after one it opened has closed is no new modal.
    std::vector<QPointer<QWidget>> visited_;
    QTimer poll_;
    bool scheduled_ = false;
    int running_ = 0;  // steps under way (one may run inside another)
    int handled_ = 0;
};

}  // namespace qyntest
