// GoogleTest main for GUI tests: one QApplication with the program's look
// (style sheet, QYNStyle, font) under a temporary HOME, so that widgets and
// windows are tested as the program shows them.
#include <QApplication>
#include <QFile>
#include <QFont>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/GuiTestEnv.h"
#include "support/TestEnv.h"
#include "widgets/QYNStyle.h"

namespace qyntest {

QString programStyleSheet() {
    QFile file(QStringLiteral(":/skin/qss/stylesheet.css"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

void applyProgramLook(QApplication& app) {
    app.setStyleSheet(programStyleSheet());
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSize(12);
    app.setFont(font);
    QApplication::setStyle(new QYNStyle);
}

}  // namespace qyntest

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder; keep it in the test's temporary root.
    const auto runtime = qyntest::TempHome::Root() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    QApplication app(argc, argv);
    qyntest::applyProgramLook(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
