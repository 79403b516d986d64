// The window seam on the GUI thread: closures from any thread, and the close
// handler with its services stood in for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/window/Velmora_Tool.h"
#include "support/Eventually.h"
#include "support/LanguageKeys.h"
#include "support/Latch.h"
#include "support/ModalDriver.h"
#include "support/TestPaths.h"

namespace {

// Screenshots of the window and of the refused-close message are saved here; the close test
// creates the directory first.
const QString kScreens = qyn::test::SourceQPath("/build/screens/");

// Service calls the window makes, by name; the GUI thread only.
struct Calls {
    // Names go in the order the hooks run, so tests compare exact call sequences, duplicates
    // included.
    std::vector<std::string> names;
    // The answer of isUpgrading; the close test flips it between the refused and the accepted
    // close.
    bool upgrading = false;

    qyn::WindowHooks hooks() {
        qyn::WindowHooks h;
        // The name is kept as a pointer and copied into a string only when the hook runs; each
        // call site passes a literal.
        auto note = [this](const char* name) { return [this, name] { names.push_back(name); }; };
        h.searchManager = [this] {
            names.push_back("searchManager");
            return nullptr;
        };
        // Answers an interval of 5; construction asks twice, as the first test's expected sequence
        // shows.
        h.autoSearchTime = [this] {
            names.push_back("autoSearchTime");
            return 5;
        };
        h.attachSearch = [this](auto*) { names.push_back("attachSearch"); };
        h.detachSearch = [this](auto*) { names.push_back("detachSearch"); };
        h.initSearch = note("initSearch");
        h.startAutoSearch = [this](int) { names.push_back("startAutoSearch"); };
        h.quitSearch = note("quitSearch");
        h.deviceManager = [this] {
            names.push_back("deviceManager");
            return nullptr;
        };
        h.attachResults = [this](auto*) { names.push_back("attachResults"); };
        h.detachResults = [this](auto*) { names.push_back("detachResults"); };
        h.stopPreview = note("stopPreview");
        h.stopPlay = note("stopPlay");
        h.isUpgrading = [this] { return upgrading; };
        h.requestUpgradeStop = note("requestUpgradeStop");
        h.stopUpgrade = note("stopUpgrade");
        h.addUpgradeListener = [this](UpgradeListener*) { names.push_back("addUpgradeListener"); };
        h.removeUpgradeListener = [this](UpgradeListener*) {
            names.push_back("removeUpgradeListener");
        };
        return h;
    }
};

// Processes GUI events until the flag is set (a hung road fails the test
// after a long limit, never a short one).
bool processUntil(const std::function<bool()>& done, int limitMs = 60000) {
    // Pumps Qt events while polling, so closures queued to the GUI thread can run during the wait.
    return qyntest::Eventually(done, std::chrono::milliseconds(limitMs), qyntest::kPumpQtEvents);
}

class WindowSeam : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The language is loaded before the window exists, so its texts read as their keys, such
        // as IDCS_ERROR below.
        ASSERT_TRUE(qyntest::loadKeyIdentityLanguage(dir_.path().toStdString()));
        window_ = std::make_unique<Velmora_Tool>(calls_.hooks());
    }
    void TearDown() override { window_.reset(); }

    QTemporaryDir dir_;
    // Declared before window_, so the window is destroyed first and never calls hooks of a
    // destroyed Calls.
    Calls calls_;
    std::unique_ptr<Velmora_Tool> window_;
};

TEST_F(WindowSeam, ConstructionStartsTheManagersAndDrawsItsOwnFrame) {
    // The refresh menu reads the interval for its check mark, then the
    // search starts with it; the upgrade listener comes last.
    EXPECT_EQ(calls_.names,
              (std::vector<std::string>{"autoSearchTime", "autoSearchTime", "searchManager",
                                        "attachSearch", "initSearch", "startAutoSearch",
                                        "deviceManager", "attachResults", "addUpgradeListener"}));
    EXPECT_EQ(window_->size(), QSize(1120, 800));
    EXPECT_TRUE(window_->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window_->windowTitle(), QCoreApplication::applicationName());
    EXPECT_FALSE(window_->isClosing());
}

// On the GUI thread both postClosure and the signal emit run the closure before returning, which
// is why ran is already true.
TEST_F(WindowSeam, OnTheGuiThreadAClosureRunsInsideTheEmit) {
    bool ran = false;
    window_->postClosure([&] { ran = true; });
    EXPECT_TRUE(ran);
    ran = false;
    Q_EMIT window_->sig_executeClosure([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(WindowSeam, FromAWorkerTheEmitReturnsAndTheClosureRunsOnTheGuiThread) {
    qyntest::Latch latch;
    std::atomic<bool> workerDone{false};
    std::atomic<bool> onGui{false};
    QThread* const gui = QThread::currentThread();
    Velmora_Tool* w = window_.get();
    std::thread worker([&] {
        w->postClosure([&] {
            onGui = QThread::currentThread() == gui;
            latch.open();
        });
        // Only the closure opens the latch: had the emit waited for it,
        // this would never be reached.
        latch.wait();
        workerDone = true;
    });
    ASSERT_TRUE(processUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(onGui);
}

TEST_F(WindowSeam, ClosuresOfOneThreadRunInOrderAndEmptyOnesAreIgnored) {
    std::vector<int> seen;
    bool done = false;
    Velmora_Tool* w = window_.get();
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            w->postClosure([&seen, i] { seen.push_back(i); });
            // Ten empty closures (i = 0, 100, … 900) are mixed in; the check of all 1000 values in
            // order shows they neither run nor disturb ordering.
            if (i % 100 == 0) w->postClosure(Closure{});
        }
        // Posted last: because one thread's closures keep their order, done being true means every
        // earlier closure already ran.
        w->postClosure([&] { done = true; });
    });
    ASSERT_TRUE(processUntil([&] { return done; }));
    worker.join();
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    // Nothing to check but that an empty closure posted on the GUI thread returns without effect.
    window_->postClosure(Closure{});  // on the GUI thread too
}

TEST_F(WindowSeam, NoClosureRunsForADeletedWindow) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    Velmora_Tool* w = window_.get();
    // The counter is shared, so it outlives this stack frame even if a closure ran late.
    std::thread worker([w, ran] {
        for (int i = 0; i < 10; ++i) w->postClosure([ran] { ++*ran; });
    });
    worker.join();
    // The window is deleted before any event is processed, so all ten closures are still queued at
    // this point.
    window_.reset();
    // A sentinel queued after the closures: once it ran, they would have.
    bool sentinel = false;
    QMetaObject::invokeMethod(
        qApp, [&] { sentinel = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(processUntil([&] { return sentinel; }));
    EXPECT_EQ(ran->load(), 0);
}

TEST_F(WindowSeam, CloseDuringAnUpgradeIsRefusedAndStopsNothing) {
    window_->show();
    // Creates the screenshot directory before the first save.
    QDir().mkpath(kScreens);
    window_->grab().save(kScreens + QStringLiteral("app_window.png"));
    // Cleared so only calls made by the close attempts are compared.
    calls_.names.clear();
    calls_.upgrading = true;

    qyntest::ModalDriver driver;
    driver.next([&](QWidget* modal) {
        const qyntest::MessageView view = qyntest::ModalDriver::readMessage(modal);
        EXPECT_EQ(view.title, QStringLiteral("IDCS_ERROR"));
        EXPECT_EQ(view.icon, QStringLiteral(":/skin/Error.png"));
        EXPECT_EQ(view.lines, QStringList{QStringLiteral("IDCS_UPDATING")});
        modal->grab().save(kScreens + QStringLiteral("app_close_refused.png"));
        EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
    });
    // The refusal message is modal inside close; the driver answers it with ok, and close returns
    // false.
    EXPECT_FALSE(window_->close());
    ASSERT_TRUE(driver.waitHandled());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->isClosing());
    EXPECT_TRUE(calls_.names.empty()) << calls_.names.front();

    // After the upgrade the same close goes through, stopping everything once.
    calls_.upgrading = false;
    bool closed = false;
    // Queued so the close runs inside exec; a close that goes through is expected to end the event
    // loop with 0.
    QTimer::singleShot(0, window_.get(), [&] { closed = window_->close(); });
    // Only a hung close meets this guard.
    QTimer guard;
    guard.setSingleShot(true);
    // Exits with 1, failing the exec check, only if the close never ends the loop within a minute.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(60000);
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the close leaves the event loop with 0";
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(window_->isClosing());
    // The upgrade is asked to stop first, both observers are detached, and then the services stop
    // in this order.
    EXPECT_EQ(calls_.names,
              (std::vector<std::string>{"requestUpgradeStop", "detachSearch", "detachResults",
                                        "stopUpgrade", "removeUpgradeListener", "quitSearch",
                                        "stopPreview", "stopPlay"}));
    // Destroying and deleting the window afterwards must not stop anything again: each stop name
    // still appears once.
    window_->destroy();
    window_.reset();
    EXPECT_EQ(std::count(calls_.names.begin(), calls_.names.end(), "quitSearch"), 1);
    EXPECT_EQ(std::count(calls_.names.begin(), calls_.names.end(), "removeUpgradeListener"), 1);
}

TEST_F(WindowSeam, ShowMessageIsTrueWhenAccepted) {
    // Pressing yes must make showMessage answer true, and no false.
    const struct {
        const char* button;
        bool accepted;
    } cases[] = {{"yes", true}, {"no", false}};
    for (const auto& c : cases) {
        qyntest::ModalDriver driver;
        // The driver answers the modal that showMessage opens, after checking it offers exactly
        // yes and no.
        driver.next([&](QWidget* modal) {
            EXPECT_EQ(qyntest::ModalDriver::readMessage(modal).buttons,
                      (QStringList{QStringLiteral("yes"), QStringLiteral("no")}));
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QLatin1String(c.button)));
        });
        EXPECT_EQ(
            window_->showMessage(QStringLiteral("IDCS_WARNING"),
                                 QStringLiteral(":/skin/Warning.png"), QStringLiteral("question")),
            c.accepted)
            << c.button;
        EXPECT_TRUE(driver.waitHandled());
    }
}

}  // namespace
