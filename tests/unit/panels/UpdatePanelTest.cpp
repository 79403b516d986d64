// The firmware tab: which file it reports, with which kind, and how a
// browse sets or clears the path.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "PanelTestUtil.h"
#include "panels/DeviceUpdateDlg.h"
#include "support/ModalDriver.h"

namespace {

using qyntest::ModalDriver;

// The four kinds of path the table feeds to checkFile: an existing file, no text at all, a name
// that does not exist in the folder, and the folder itself.
enum class PathKind { TempFile, Empty, Missing, Folder };

struct CheckCase {
    PathKind path;
    int kindIndex;
    // The code checkFile must return: in this table, 0 for the written file, 1 for an empty path,
    // and 2 for a missing file or a folder.
    int result;
};

class CheckFile : public ::testing::TestWithParam<CheckCase> {};

// kind starts at -1 so that each row shows checkFile writes the combo index on every outcome,
// failures included. getFilePath must give back the text exactly as entered.
TEST_P(CheckFile, ReportsResultAndAlwaysTheKind) {
    const CheckCase c = GetParam();
    const auto dir = qyntest::FreshDir("check-file");
    const auto file = dir / "package.bin";
    // The file is written in every case, so Missing and Folder differ from TempFile only in which
    // path is picked, not in what the folder holds.
    std::ofstream(file, std::ios::binary) << "firmware";
    QString path;
    switch (c.path) {
        case PathKind::TempFile:
            path = QString::fromStdString(file.string());
            break;
        // Empty leaves path as a default QString, so the edit ends up blank and getFilePath is
        // compared against that same value.
        case PathKind::Empty:
            break;
        case PathKind::Missing:
            path = QString::fromStdString((dir / "gone.bin").string());
            break;
        case PathKind::Folder:
            path = QString::fromStdString(dir.string());
            break;
    }
    DeviceUpdateDlg panel;
    panel.findChild<QLineEdit*>(QStringLiteral("editPath"))->setText(path);
    panel.findChild<QComboBox*>(QStringLiteral("comboKind"))->setCurrentIndex(c.kindIndex);
    int kind = -1;
    EXPECT_EQ(panel.checkFile(kind), c.result);
    EXPECT_EQ(kind, c.kindIndex);
    EXPECT_EQ(panel.getFilePath(), path);
}

// Each path kind runs with both combo indices, eight rows in all, so the result is shown not to
// depend on the chosen kind.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckFile,
    ::testing::Values(CheckCase{PathKind::TempFile, 0, 0}, CheckCase{PathKind::TempFile, 1, 0},
                      CheckCase{PathKind::Empty, 0, 1}, CheckCase{PathKind::Empty, 1, 1},
                      CheckCase{PathKind::Missing, 0, 2}, CheckCase{PathKind::Missing, 1, 2},
                      CheckCase{PathKind::Folder, 0, 2}, CheckCase{PathKind::Folder, 1, 2}));

TEST(UpdatePanel, FileDeletedAfterTheCheckKeepsThePathTheCheckTook) {
    const auto dir = qyntest::FreshDir("deleted");
    const auto file = dir / "package.bin";
    std::ofstream(file, std::ios::binary) << "x";
    DeviceUpdateDlg panel;
    auto* edit = panel.findChild<QLineEdit*>(QStringLiteral("editPath"));
    edit->setText(QString::fromStdString(file.string()));
    int kind = -1;
    // An assert, because the later checks mean nothing unless the file was first accepted with
    // code 0.
    ASSERT_EQ(panel.checkFile(kind), 0);
    std::filesystem::remove(file);
    EXPECT_EQ(panel.checkFile(kind), 2);
    // The second check returns 2, yet the path it reports is still the one typed in, not cleared.
    EXPECT_EQ(panel.getFilePath(), QString::fromStdString(file.string()));
}

TEST(UpdatePanel, FreshPanelState) {
    DeviceUpdateDlg panel;
    EXPECT_EQ(panel.size(), QSize(1000, 207));
    auto* kinds = panel.findChild<QComboBox*>(QStringLiteral("comboKind"));
    ASSERT_EQ(kinds->count(), 2);
    EXPECT_EQ(kinds->currentIndex(), 0);
    // The path edit starts disabled, so a user can fill it only through the browse button.
    EXPECT_FALSE(panel.findChild<QLineEdit*>(QStringLiteral("editPath"))->isEnabled());
    QString user, password;
    // The three calls below give true with no password, false with both fields filled, and true
    // again once the user name is emptied.
    EXPECT_TRUE(panel.getUserPassword(user, password));  // no password yet
    EXPECT_EQ(user, QStringLiteral("admin"));
    auto* pwd = panel.findChild<QLineEdit*>(QStringLiteral("editPassword"));
    EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pwd->maxLength(), 19);
    pwd->setText(QStringLiteral("secret"));
    EXPECT_FALSE(panel.getUserPassword(user, password));
    EXPECT_EQ(password, QStringLiteral("secret"));
    panel.setUserName(QString());
    EXPECT_TRUE(panel.getUserPassword(user, password));
}

// One click gives exactly one sig_update with no path set at all, so no file check stands between
// the button and the signal.
TEST(UpdatePanel, UpgradeButtonSignalsWithoutChecking) {
    DeviceUpdateDlg panel;
    QSignalSpy spy(&panel, &DeviceUpdateDlg::sig_update);
    panel.findChild<QPushButton*>(QStringLiteral("btnUpdate"))->click();
    EXPECT_EQ(spy.count(), 1);
}

TEST(UpdatePanel, BrowseSetsThePathAndACancelledBrowseClearsIt) {
    const auto dir = qyntest::FreshDir("browse");
    std::ofstream(dir / "package.bin", std::ios::binary) << "x";
    // The dialog opens in the current folder.
    const QString previous = QDir::currentPath();
    // The working folder is switched so the dialog opens where package.bin lies and acceptFileName
    // can pick it by bare name; previous restores it at the end.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.string())));
    DeviceUpdateDlg panel;
    auto* edit = panel.findChild<QLineEdit*>(QStringLiteral("editPath"));
    auto* browse = panel.findChild<QPushButton*>(QStringLiteral("btnBrowser"));
    // Each handler queued with next() runs on the modal dialog that the following click opens, in
    // queue order.
    ModalDriver driver;
    driver.next([](QWidget* modal) {
        EXPECT_TRUE(ModalDriver::acceptFileName(modal, QStringLiteral("package.bin")));
    });
    browse->click();
    // The edit holds the absolute path built from the folder, not the bare name entered in the
    // dialog.
    EXPECT_EQ(edit->text(),
              QDir(QString::fromStdString(dir.string())).absoluteFilePath("package.bin"));

    driver.next([](QWidget* modal) { EXPECT_TRUE(ModalDriver::cancelFileDialog(modal)); });
    browse->click();
    // waitHandled confirms that both queued handlers ran before they are counted.
    EXPECT_TRUE(driver.waitHandled());
    EXPECT_EQ(driver.handledCount(), 2);
    EXPECT_EQ(edit->text(), QString());
    int kind = -1;
    // After the cancelled browse the edit is empty, so checkFile returns 1, as in the Empty rows
    // of the table.
    EXPECT_EQ(panel.checkFile(kind), 1);
    QDir::setCurrent(previous);
}

TEST(UpdatePanel, ReadFileGivesTheWholeFileOrNothing) {
    const auto dir = qyntest::FreshDir("read-file");
    // The explicit length of 10 keeps the embedded zero byte, where the literal on its own would
    // stop; the comparison below then proves binary content comes back whole.
    const std::string bytes("\x01\x00\x02package", 10);
    std::ofstream(dir / "p.bin", std::ios::binary) << bytes;
    DeviceUpdateDlg panel;
    auto* edit = panel.findChild<QLineEdit*>(QStringLiteral("editPath"));
    edit->setText(QString::fromStdString((dir / "p.bin").string()));
    int kind = 0;
    // readFile is called only after a passing checkFile, which sets the path it reads from.
    ASSERT_EQ(panel.checkFile(kind), 0);
    // A 3-byte buffer, smaller than the file, so a correct result shows readFile hands back a new
    // buffer instead of writing into this one.
    auto data = std::make_unique<char[]>(3);  // replaced
    qint64 size = -1;
    panel.readFile(data, size);
    ASSERT_TRUE(data);
    ASSERT_EQ(size, static_cast<qint64>(bytes.size()));
    EXPECT_EQ(std::string(data.get(), bytes.size()), bytes);

    std::filesystem::remove(dir / "p.bin");
    // With the file gone, readFile resets the pointer and sets size to 0, so a caller can test
    // data alone to tell a failure.
    panel.readFile(data, size);
    EXPECT_FALSE(data);
    EXPECT_EQ(size, 0);
}

}  // namespace
