#include "app/startup/ToolMain.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QMessageBox>
#include <QMetaType>
#include <QThread>
#include <QUrl>

#include <memory>
#include <string>
#include <utility>

#include "app/Edition.h"
#include "app/startup/QtTranslations.h"
#include "app/startup/SignalCloser.h"
#include "app/startup/SingleInstanceGuard.h"
#include "app/window/Velmora_Tool.h"
#include "device/search/FindraManage.h"
#include "foundation/settings/IniFile.h"
#include "foundation/settings/Translator.h"
#include "foundation/system/CrashDump.h"
#include "foundation/system/UserFolders.h"
#include "log/Log.h"
#include "widgets/FileDialogFit.h"
#include "widgets/GuiPost.h"
#include "widgets/QYNStyle.h"

// main's own lines carry the source and function "main" and the lines they
// are known by.
#define QYN_MAIN_LOG(line, level, ...) QYN_LOG_AT("main", (line), "main", level, __VA_ARGS__)

namespace qyn {

namespace {

QString stateFolder(const char* name) {
    const std::string state = StateHome();
    if (state.empty()) return {};
    return QString::fromStdString(state) + QStringLiteral("/QYN/") + QLatin1String(name) +
           QLatin1Char('/');
}

void defaultShowError(const QString& title, const QString& text) {
    QMessageBox::critical(nullptr, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

template <typename T>
void registerAlias(const char* name) {
    qRegisterMetaType<T>(name);
}

}  // namespace

bool openWebPage(const std::string& url) {
    const QUrl page(QString::fromStdString(url));
    if (QThread::currentThread() == qApp->thread()) return QDesktopServices::openUrl(page);
    qyn::postToGui(qApp, [page] { QDesktopServices::openUrl(page); });
    return true;
}

QString logFolder() {
    return stateFolder(edition::kLogFolder);
}

QString dumpFolder() {
    return stateFolder(edition::kDumpFolder);
}

int toolMain(int argc, char** argv, ToolHooks hooks) {
    if (!hooks.showError) hooks.showError = defaultShowError;
    const auto step = [&hooks](const char* name) {
        if (hooks.step) hooks.step(name);
    };

    // The stored choice is read, as every edition does, but this edition
    // always speaks its own language.
    const CIniFile& appIni = GetAppIni();
    int languageId = appIni.GetInt(L"LanguageId", -1, L"CONFIG");
    std::string languageFile = appIni.GetStringA("LanguageFile", "", "CONFIG");
    languageId = edition::kLanguageId;
    languageFile = edition::kLanguageFile;
    step("program settings");

    QApplication app(argc, argv);
    step("application");
    // Taken before the application gets its display name: the lock records
    // the program's own name, by which a dead holder is told from a new
    // process with its pid.
    SingleInstanceGuard guard(QString::fromLatin1(edition::kInstanceId));
    const bool firstInstance = guard.tryLock();
    step("instance lock");

    GetLogInstance()->SetLogFolder(logFolder().toStdString());
    // A day's log file stops at this size (MiB); a device cannot fill the disk.
    const int logLimitMb = appIni.GetInt(L"LogFileSizeLimitMB", 64, L"CONFIG");
    GetLogInstance()->SetMaxFileSize(
        static_cast<unsigned long long>(logLimitMb > 0 ? logLimitMb : 64) << 20);

    CTranslator& translator = CTranslator::Instance();
    translator.Load(languageId, nullptr, languageFile.c_str());
    QCoreApplication::setApplicationName(translator.Translate("IDCS_TOOL_NAME"));
    step("log folder, language");

    if (!firstInstance) {
        hooks.showError(QObject::tr("error"),
                        QCoreApplication::applicationName() + QObject::tr(" is already running"));
        return -1;
    }
    // Qt's own dialogs and buttons in the edition's language too; taken after
    // the instance check, which a second start leaves without a log line.
    const QtTranslations qtTexts(languageId);

    // From here on SIGINT and SIGTERM end the tool through its close road.
    SignalCloser closer;

    // Without the handler the tool still runs; a crash then leaves no report.
    (void)InstallCrashDumpHandler(L"", dumpFolder().toStdWString().c_str());

    QYN_MAIN_LOG(65, 1, "version: %s, build time: %s %s, pid: %d", edition::kVersion,
                 edition::kBuildDate, edition::kBuildTime, static_cast<int>(::getpid()));
    step("signals, crash handler, first log line");

    {
        QFile sheet(QString::fromLatin1(edition::kStyleSheet));
        if (sheet.open(QIODevice::ReadOnly)) {
            app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
        }
    }
    step("style sheet");

    QFont font;
    font.setFamilies({QString::fromLatin1(edition::kFontFamily),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(edition::kFontPoints);
    QApplication::setFont(font);

    QApplication::setQuitOnLastWindowClosed(true);

    // Qt 6 reads every text as UTF-8: no codec to choose.

    QApplication::setStyle(new QYNStyle);
    // Qt's file dialog (firmware package, CSV export) with its columns whole.
    FileDialogFit fileDialogFit;
    step("font, style");

    // Plug-ins only from beside the program, never from wherever it was
    // started.
    const QString plugins =
        QString::fromStdString(ProgramFolder()) + QLatin1Char('/') + edition::kPluginFolder;
    if (QFileInfo(plugins).isDir()) QCoreApplication::addLibraryPath(plugins);

    registerAlias<quint16>("tuint16");
    registerAlias<qint16>("tint16");
    registerAlias<quint32>("tuint32");
    registerAlias<qint32>("tint32");
    registerAlias<quint64>("tuint64");
    registerAlias<qint64>("tint64");
    registerAlias<quintptr>("tuint_ptr");
    registerAlias<qintptr>("tint_ptr");

    // A double-click opens a device's page in the desktop's browser.
    CFindraManage::SetWebPageOpener(openWebPage);
    step("plug-in folder, type names, page opener");

    auto window = std::make_unique<Velmora_Tool>(std::move(hooks.window));
    closer.setWindow(window.get());
    step("window made");
    window->show();
    step("window shown");
    if (hooks.shown) hooks.shown(*window);
    const int result = QApplication::exec();
    step("event loop left");

    QYN_MAIN_LOG(109, 1, "pid: %d, app exit %d", static_cast<int>(::getpid()), result);
    window.reset();  // joins the window's threads
    step("window destroyed");
    CFindraManage::SetWebPageOpener(nullptr);
    return result;
}

}  // namespace qyn
