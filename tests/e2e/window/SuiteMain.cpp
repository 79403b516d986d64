// The suite's main: temporary XDG folders, a temporary current folder whose
// program settings file keeps the search on loopback, one QApplication in the
// program's look, and the browser replaced by a recorder. The tool's own
// opener (`qyn::openWebPage`) stays in place, as start-up installs it.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFont>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "UrlRecorder.h"
#include "app/startup/ToolMain.h"
#include "device/search/FindraManage.h"
#include "foundation/settings/IniFile.h"
#include "foundation/text/Utf8.h"
#include "support/TestEnv.h"
#include "widgets/QYNStyle.h"

namespace windowsuite {

UrlRecorder& UrlRecorder::instance() {
    static UrlRecorder* r = new UrlRecorder;  // outlives the application's handlers
    return *r;
}

void UrlRecorder::install() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "record");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record");
}

}  // namespace windowsuite

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path root = qyntest::TempHome::Root();
    const fs::path runtime = root / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // The program settings file is looked for in the current folder first;
    // each test adds the port its fleet listens on.
    const fs::path cwd = root / "cwd";
    fs::create_directories(cwd);
    const std::string base = qyn::WideToUtf8(GetExeBaseName());
    std::ofstream(cwd / (base + ".ini"))
        << "[Search]\nAdapter=127.0.0.1\nMulticastTtl=0\nLocalPort=0\n"
        << "[CONFIG]\nAutoSearchTime=2\n";
    if (::chdir(cwd.c_str()) != 0) return 3;

    QApplication app(argc, argv);
    // One process opens and closes many windows. The window's close leaves
    // the loop itself; the Quit that a last closed window would post as well
    // reaches the next test's event processing, marks the thread as quitting,
    // and every later exec() (each box, each dialog) returns at once.
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's look, as start-up gives it.
    QFile sheet(QStringLiteral(":/skin/qss/stylesheet.css"));
    if (sheet.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSize(12);
    QApplication::setFont(font);
    QApplication::setStyle(new QYNStyle);
    windowsuite::UrlRecorder::instance().install();
    CFindraManage::SetWebPageOpener(qyn::openWebPage);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    CFindraManage::SetWebPageOpener(nullptr);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    return rc;
}
