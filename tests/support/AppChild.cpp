/*
 * The child side of the start-up tests, plus two helpers the parent uses. runAppChild picks a mode
 * from argv, fills ToolHooks with callbacks that print one flushed line each to stdout, runs
 * toolMain, and ends with the stray-thread count and the exit code. In find mode, closeWhenFound
 * puts a FoundCounter between the search manager and the window. The counter is attached together
 * with the window's observer and learns the window from the shown hook, and it queues the close
 * only when both the count and the window are in. appChildEnv prepares a child's folders and
 * environment, and appChildLog collects what the child logged.
 */
#include "support/AppChild.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QMetaType>
#include <QStyle>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "app/startup/SingleInstanceGuard.h"
#include "app/startup/ToolMain.h"
#include "app/window/Velmora_Tool.h"
#include "device/search/FindraManage.h"
#include "foundation/settings/Translator.h"

namespace fs = std::filesystem;

namespace qyn::test {

namespace {

// Flushes every line: stdout into a pipe is fully buffered, so without this the parent would see
// nothing until exit, and crash mode would lose its lines.
void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// A missing or unreadable file yields an empty string, because getline leaves the line untouched.
std::string readFirstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// Threads other than the main one that carry the process's name: threads
// the program started and did not name or join.
int strayThreads() {
    // On Linux a thread that never set its own name keeps its creator's comm, so matching the
    // process's comm finds those threads.
    const std::string own = readFirstLine("/proc/self/comm");
    const std::string self = std::to_string(::getpid());
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        // The main thread's task id equals the pid, so it is never counted.
        if (e.path().filename() == self) continue;
        if (readFirstLine(e.path() / "comm") == own) ++n;
    }
    return n;
}

void reportState() {
    say("language " + std::to_string(CTranslator::Instance().LanguageId()));
    say("name " + QCoreApplication::applicationName().toStdString());
    // Under a style sheet the application's style wraps the one installed,
    // which it owns.
    say(std::string("style ") + QApplication::style()->metaObject()->className());
    for (QStyle* owned : QApplication::style()->findChildren<QStyle*>()) {
        say(std::string("owned-style ") + owned->metaObject()->className());
    }
    say("sheet " + std::to_string(qApp->styleSheet().size()));
    const QFont f = QApplication::font();
    say("font " + f.families().value(0).toStdString() + " " + std::to_string(f.pointSize()));
    // An alias that was never registered gives an invalid QMetaType, which prints id 0.
    for (const char* alias :
         {"tuint16", "tint16", "tuint32", "tint32", "tuint64", "tint64", "tuint_ptr", "tint_ptr"}) {
        say(std::string("alias ") + alias + " " + std::to_string(QMetaType::fromName(alias).id()));
    }
    for (const QString& p : QCoreApplication::libraryPaths()) say("libpath " + p.toStdString());
    // Printed after every state line, so a parent that waits for "shown" has already received the
    // whole report.
    say("shown " + std::to_string(::getpid()));
}

// Wraps every service call of the window so that it reports its name first.
WindowHooks recording() {
    // Each wrapper copies real and forwards to it after printing, so the window gets the default
    // services' behaviour and results unchanged.
    WindowHooks real = completeWindowHooks({});
    WindowHooks h;
    h.searchManager = [real] {
        say("hook searchManager");
        return real.searchManager();
    };
    h.autoSearchTime = [real] {
        say("hook autoSearchTime");
        return real.autoSearchTime();
    };
    h.attachSearch = [real](auto* o) {
        say("hook attachSearch");
        real.attachSearch(o);
    };
    h.detachSearch = [real](auto* o) {
        say("hook detachSearch");
        real.detachSearch(o);
    };
    h.initSearch = [real] {
        say("hook initSearch");
        real.initSearch();
    };
    h.startAutoSearch = [real](int s) {
        say("hook startAutoSearch");
        real.startAutoSearch(s);
    };
    h.quitSearch = [real] {
        say("hook quitSearch");
        real.quitSearch();
    };
    h.deviceManager = [real] {
        say("hook deviceManager");
        return real.deviceManager();
    };
    h.attachResults = [real](auto* o) {
        say("hook attachResults");
        real.attachResults(o);
    };
    h.detachResults = [real](auto* o) {
        say("hook detachResults");
        real.detachResults(o);
    };
    h.stopPreview = [real] {
        say("hook stopPreview");
        real.stopPreview();
    };
    h.stopPlay = [real] {
        say("hook stopPlay");
        real.stopPlay();
    };
    h.isUpgrading = [real] {
        say("hook isUpgrading");
        return real.isUpgrading();
    };
    h.requestUpgradeStop = [real] {
        say("hook requestUpgradeStop");
        real.requestUpgradeStop();
    };
    h.stopUpgrade = [real] {
        say("hook stopUpgrade");
        real.stopUpgrade();
    };
    h.addUpgradeListener = [real](UpgradeListener* l) {
        say("hook addUpgradeListener");
        real.addUpgradeListener(l);
    };
    h.removeUpgradeListener = [real](UpgradeListener* l) {
        say("hook removeUpgradeListener");
        real.removeUpgradeListener(l);
    };
    return h;
}

}  // namespace

// Counts the devices the search manager reports and closes the window, on
// the GUI thread, once all have been found.
class FoundCounter : public CObserver<SEARCH_INFO> {
public:
    FoundCounter(size_t want, std::function<void()> closing)
        : want_(want), closing_(std::move(closing)) {}
    // Only found-device messages with info count, and the MAC set makes a device that is reported
    // twice count once.
    void Update(SEARCH_INFO m, CObservable<SEARCH_INFO>*) override {
        if (m.type != SEARCH_DEVICE_FOUND || !m.info) return;
        std::unique_lock<std::mutex> guard(lock_);
        macs_.insert(m.info->mac);
        closeWhenFound(guard);
    }
    // The search starts inside the window's constructor: every device may
    // have been found before the window is known here.
    void setWindow(Velmora_Tool* w) {
        std::unique_lock<std::mutex> guard(lock_);
        window_ = w;
        closeWhenFound(guard);
    }

private:
    // Queued, and posted outside the lock: the close detaches this observer,
    // which waits for a search callback that may be waiting for the lock.
    void closeWhenFound(std::unique_lock<std::mutex>& guard) {
        // window_ is cleared before unlocking, so later finds cannot queue a second close.
        if (macs_.size() < want_ || window_ == nullptr) return;
        Velmora_Tool* w = window_;
        window_ = nullptr;
        guard.unlock();
        // The closing callback is copied into the queued call, so the call never reads the counter
        // once it runs on the GUI thread.
        QMetaObject::invokeMethod(
            w,
            [w, closing = closing_] {
                if (closing) closing();
                w->close();
            },
            Qt::QueuedConnection);
    }

    const size_t want_;
    const std::function<void()> closing_;
    std::mutex lock_;
    std::set<std::string> macs_;
    Velmora_Tool* window_ = nullptr;
};

std::shared_ptr<FoundCounter> closeWhenFound(ToolHooks& hooks, std::size_t devices,
                                             std::function<void()> shown,
                                             std::function<void()> closing) {
    auto counter = std::make_shared<FoundCounter>(devices, std::move(closing));
    FoundCounter* c = counter.get();
    // Attached ahead of the window, before the search starts.
    hooks.window.attachSearch = [c](CObserver<SEARCH_INFO>* o) {
        // The counter is attached before the window's observer and detached after it, so it sees
        // every search message the window sees.
        CFindraManage::GetInstance()->Attach(c);
        CFindraManage::GetInstance()->Attach(o);
    };
    hooks.window.detachSearch = [c](CObserver<SEARCH_INFO>* o) {
        CFindraManage::GetInstance()->Detach(o);
        CFindraManage::GetInstance()->Detach(c);
    };
    // shown runs before setWindow, and closing runs only in the queued close, so "shown" is always
    // printed before "found".
    hooks.shown = [c, shown = std::move(shown)](Velmora_Tool& w) {
        if (shown) shown();
        c->setWindow(&w);
    };
    return counter;
}

bool runAppChild(int argc, char** argv, int& rc) {
    if (argc < 3 || std::strcmp(argv[1], "--app-child") != 0) return false;
    const std::string mode = argv[2];
    // toolMain sees only argv[0], never the child-mode arguments.
    int toolArgc = 1;  // the tool takes no options
    ToolHooks hooks;
    hooks.showError = [](const QString& title, const QString& text) {
        say("error-box\t" + title.toStdString() + "\t" + text.toStdString());
    };
    std::shared_ptr<FoundCounter> counter;

    if (mode == "hold") {
        hooks.shown = [](Velmora_Tool&) { reportState(); };
    } else if (mode == "close") {
        hooks.window = recording();
        hooks.shown = [](Velmora_Tool& w) {
            say("shown " + std::to_string(::getpid()));
            // A zero timer defers the close until the shown hook has returned and the event loop
            // is running.
            QTimer::singleShot(0, &w, [&w] { w.close(); });
        };
    } else if (mode == "crash") {
        hooks.shown = [](Velmora_Tool&) {
            say("shown " + std::to_string(::getpid()));
            // The shown line is already flushed, so the parent knows the window came up before the
            // crash.
            std::raise(SIGSEGV);
        };
    } else if (mode == "find" && argc > 3) {
        // A count that is not a number parses as 0, so the window closes as soon as setWindow
        // gives it to the counter.
        const std::size_t n = std::strtoul(argv[3], nullptr, 10);
        counter = closeWhenFound(
            hooks, n, [] { say("shown " + std::to_string(::getpid())); },
            [n] { say("found " + std::to_string(n)); });
    } else if (mode == "guard" && argc > 3) {
        // Guard mode never reaches toolMain and never prints "threads" or "exit". It holds the
        // lock under a bare QCoreApplication until a signal ends the process.
        int qargc = 1;
        QCoreApplication app(qargc, argv);
        SingleInstanceGuard guard(QString::fromLocal8Bit(argv[3]));
        say(guard.tryLock() ? "locked" : "refused");
        for (;;) ::pause();
    } else {
        say("unknown mode " + mode);
        // Returning true with rc 2 makes main exit instead of running the tests.
        rc = 2;
        return true;
    }
    rc = toolMain(toolArgc, argv, std::move(hooks));
    // Counted after toolMain returns, so threads still alive past the tool's shutdown show up
    // here.
    say("threads " + std::to_string(strayThreads()));
    say("exit " + std::to_string(rc));
    return true;
}

std::map<std::string, std::string> appChildEnv(const fs::path& root, const std::string& programBase,
                                               fs::path& cwd, const std::string& extraIni) {
    // Separate config, state and runtime folders keep each child's settings, logs and locks apart
    // from the test user's and from other children.
    fs::create_directories(root / "config");
    fs::create_directories(root / "state");
    fs::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
    cwd = root / "cwd";
    fs::create_directories(cwd);
    // Loopback, TTL 0 and port 0 keep the search off the network and off fixed ports. extraIni
    // follows [Search], so lines without their own section header land in it.
    std::ofstream(cwd / (programBase + ".ini"))
        << "[Search]\nAdapter=127.0.0.1\nMulticastTtl=0\nLocalPort=0\n"
        << extraIni;
    // offscreen lets the window open without a display, and the XDG values point the child at the
    // folders made above.
    return {{"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_STATE_HOME", (root / "state").string()},
            {"XDG_RUNTIME_DIR", (root / "run").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QYN_LOG_LEVEL", "1"}};
}

std::string appChildLog(const fs::path& root) {
    std::string all;
    // This path lies under the state folder that appChildEnv passed as XDG_STATE_HOME. Files are
    // joined in directory order, and the result is empty when the child never made the folder.
    const fs::path dir = root / "state" / "QYN" / "Velmora Tool Log";
    if (!fs::exists(dir)) return all;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path());
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

}  // namespace qyn::test
