// Qt's own texts and dialogs as the window shows them: the file dialog of the
// firmware upgrade's Browse and of the CSV export speaks the edition's
// language and shows its columns whole, and a device list cell that its
// column cuts tells its whole text in its tip.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolTip>
#include <QTreeView>

#include <fstream>
#include <string>

#include "WindowTestSupport.h"
#include "app/devicelist/DeviceColumns.h"
#include "app/startup/QtTranslations.h"
#include "app/window/StoredPassword.h"
#include "services/CfgBlockData.h"
#include "support/HeaderSortArrow.h"
#include "support/LanguageKeys.h"
#include "support/ModalDriver.h"
#include "support/TestPaths.h"
#include "widgets/FileDialogFit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLineEdit.h"

namespace {

using apptest::waitUntil;
using qyntest::ModalDriver;

const QString kScreens = qyn::test::SourceQPath("/build/screens/");

class QtTexts : public apptest::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        previous = QDir::currentPath();
        QDir().mkpath(kScreens);
    }
    void TearDown() override {
        QToolTip::hideText();
        QDir::setCurrent(previous);
        WindowFixture::TearDown();
        apptest::loadWindowLanguage();
    }

    // Shows the settings tab that holds the firmware panel; its Browse button.
    QPushButton* firmwareBrowse() {
        QTabWidget* tabs = window->settingsTabs();
        for (int tab = 0; tab < tabs->count(); ++tab) {
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                              tabs->tabBar()->tabRect(tab).center());
            auto* browse =
                window->settingsPanel(tab)->findChild<QPushButton*>(QStringLiteral("btnBrowser"));
            if (browse && browse->isVisible()) return browse;
        }
        return nullptr;
    }

    QString previous;
};

// ---- the file dialogs --------------------------------------------------------

struct EditionTexts {
    int languageId;
    const char* shot;
    bool qtCatalog;  // whether the edition installs Qt's catalog
    QStringList headers;
    QString cancel, open, save, lookIn, fileName, fileType;
};

const EditionTexts kEditions[] = {
    {0x040e,
     "hu",
     true,
     {QStringLiteral("Név"), QStringLiteral("Méret"), QStringLiteral("Típus"),
      QStringLiteral("Módosítás dátuma")},
     QStringLiteral("Mégse"),
     QStringLiteral("&Megnyitás"),
     QStringLiteral("Menté&s"),
     QStringLiteral("Keresés itt:"),
     QStringLiteral("Fájl &neve:"),
     QStringLiteral("Fájlok típusa:")},
    {0x0409,
     "en",
     false,
     {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"),
      QStringLiteral("Date Modified")},
     QStringLiteral("Cancel"),
     QStringLiteral("&Open"),
     QStringLiteral("&Save"),
     QStringLiteral("Look in:"),
     QStringLiteral("File &name:"),
     QStringLiteral("Files of type:")},
};

// The dialog's rows, once each has its size and type; every text and every
// column as the user sees it, and a screenshot.
void checkDialog(QWidget* modal, const EditionTexts& e, bool saving, const QString& shot) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "Qt's own file dialog";
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->isVisible()) << "the detail view";
    QAbstractItemModel* model = tree->model();
    const QAbstractItemView* view = tree;  // where the measure is public
    // The folder holds a package, a CSV file and a sub-folder; the save
    // dialog lists the CSV files only.
    const int rows = saving ? 2 : 3;
    ASSERT_TRUE(waitUntil([&] {
        if (model->rowCount(tree->rootIndex()) != rows) return false;
        for (int r = 0; r < rows; ++r) {
            if (model->index(r, 2, tree->rootIndex()).data().toString().isEmpty()) return false;
        }
        return true;
    })) << shot.toStdString();
    // The columns are fitted again once the rows are in: waits for that
    // (bounded), then tells what is cut.
    QHeaderView* header = tree->header();
    waitUntil(
        [&] {
            for (int c = 1; c < header->count(); ++c) {
                if (view->sizeHintForColumn(c) > tree->columnWidth(c)) return false;
            }
            return true;
        },
        5000);
    for (int c = 0; c < e.headers.size(); ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), e.headers[c]);
        EXPECT_FALSE(header->isSectionHidden(c));
        EXPECT_LE(header->sectionSizeHint(c), header->sectionSize(c))
            << "header " << e.headers[c].toStdString() << " cut";
        if (c > 0) {
            EXPECT_LE(view->sizeHintForColumn(c), tree->columnWidth(c))
                << "column " << e.headers[c].toStdString() << " cuts a cell";
        }
    }
    // Nothing past the list's right edge at the opening size.
    const int last = header->logicalIndex(header->count() - 1);
    EXPECT_LE(header->sectionViewportPosition(last) + view->sizeHintForColumn(last),
              tree->viewport()->width());
    EXPECT_EQ(tree->horizontalScrollBar()->maximum(), 0);

    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), e.cancel);
    const QDialogButtonBox::StandardButton accept =
        saving ? QDialogButtonBox::Save : QDialogButtonBox::Open;
    EXPECT_EQ(buttons->button(accept)->text(), saving ? e.save : e.open);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(), e.lookIn);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text(), e.fileName);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("fileTypeLabel"))->text(), e.fileType);
    // Every button and label shows its text whole.
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || b->text().isEmpty()) continue;
        EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
    }
    for (QLabel* l : dialog->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty()) continue;
        EXPECT_LE(l->sizeHint().width(), l->width()) << l->text().toStdString();
    }
    // The names sort up: the skin's arrow right in the first section, where
    // the base style drew a stray stroke, and nothing beside the others.
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    const QImage heads = header->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(
        qyntest::sortArrowFault(heads, header, 0, QStringLiteral(":/skin/header_arrow_up.png"))
            .toStdString(),
        "");
    for (int c = 1; c < header->count(); ++c) {
        if (header->sectionSize(c) < 80) continue;  // the strip would reach the title
        EXPECT_TRUE(qyntest::inkIn(heads, qyntest::sortArrowStrip(header, c)).isEmpty())
            << "beside " << e.headers[c].toStdString();
    }
    EXPECT_TRUE(dialog->grab().save(kScreens + shot));
    EXPECT_TRUE(ModalDriver::cancelFileDialog(modal));
}

// The firmware package's Browse and the export's file choice, as each
// edition starts them: its own language's Qt catalog (none for English) and
// the dialog fitting of the start-up.
TEST_F(QtTexts, FileDialogsSpeakTheEditionsLanguageWithTheirColumnsWhole) {
    const auto dir = qyntest::FreshDir("qt-texts-files");
    std::ofstream(dir / "ipc_5.2.1.bin", std::ios::binary) << std::string(29150, 'x');  // 28.47 KiB
    std::ofstream(dir / "devices.csv", std::ios::binary) << std::string(14, 'y');
    std::filesystem::create_directories(dir / "packages");
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.string())));
    ASSERT_TRUE(GetUserIni().SetStringA(
        "ExportPassword", qyn::exportPasswordDigest(QStringLiteral("Export#1")).toStdString(),
        "CONFIG"));

    for (const EditionTexts& e : kEditions) {
        SCOPED_TRACE(e.shot);
        window.reset();
        qyntest::loadProgramLanguage(e.languageId);
        const qyn::QtTranslations qtTexts(e.languageId);
        EXPECT_EQ(qtTexts.installed().empty(), !e.qtCatalog);
        const FileDialogFit fit;
        makeWindow();

        ModalDriver driver;
        driver.next([&](QWidget* modal) {
            checkDialog(modal, e, false,
                        QStringLiteral("file_dialog_browse_%1.png").arg(QLatin1String(e.shot)));
        });
        QPushButton* browse = firmwareBrowse();
        ASSERT_NE(browse, nullptr);
        QTest::mouseClick(browse, Qt::LeftButton);
        EXPECT_TRUE(driver.waitHandled());

        driver.next([&](QWidget* modal) {
            checkDialog(modal, e, true,
                        QStringLiteral("file_dialog_export_%1.png").arg(QLatin1String(e.shot)));
        });
        window->exportPasswordEdit()->setText(QStringLiteral("Export#1"));
        QTest::mouseClick(window->exportButton(), Qt::LeftButton);
        EXPECT_TRUE(driver.waitHandled());
        EXPECT_EQ(driver.handledCount(), 2);
    }
}

// A catalog folder without the language's files leaves Qt's texts English.
TEST_F(QtTexts, AMissingCatalogLeavesQtsOwnEnglish) {
    const auto empty = qyntest::FreshDir("qt-texts-none");
    const qyn::QtTranslations qtTexts(0x040e, QString::fromStdString(empty.string()));
    EXPECT_TRUE(qtTexts.installed().empty());
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
    {
        const qyn::QtTranslations installed(0x040e);
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"),
                  QStringLiteral("Keresés itt:"));
    }
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"))
        << "the catalogs leave with their owner";
}

// ---- cut cells ---------------------------------------------------------------

// The tip the list shows over the cell, empty when it shows none.
QString tipOver(QTreeWidget* tree, QTreeWidgetItem* item, int column) {
    QToolTip::hideText();
    EXPECT_TRUE(waitUntil([] { return !QToolTip::isVisible(); }));
    tree->scrollToItem(item);
    const QRect cell = tree->visualRect(tree->indexFromItem(item, column));
    tree->horizontalScrollBar()->setValue(
        std::max(0, cell.left() + tree->horizontalScrollBar()->value() - 10));
    const QRect shown = tree->visualRect(tree->indexFromItem(item, column));
    QHelpEvent help(QEvent::ToolTip, shown.center(), tree->viewport()->mapToGlobal(shown.center()));
    QApplication::sendEvent(tree->viewport(), &help);
    QCoreApplication::processEvents();
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(QtTexts, ACutCellTellsItsWholeTextInItsTipAndAWholeOneNone) {
    qyntest::loadProgramLanguage(0x040e);
    makeWindow();
    const std::string mac = "00:18:AE:00:00:71";
    announce(apptest::searchRecord(mac, "127.1.0.71", "IPC", "Raktár udvari kamera, rámpa"));
    // A batch clears the row's result (and its own tip) before it starts.
    window->clearRowStatus();
    result(mac, CFG_TYPE_SET, RESULT_SET_FAIL);
    const QString failed = CTranslator::Instance().Translate("IDCS_CONFIG_SET_FAIL");
    ASSERT_FALSE(failed.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return row(mac)->text(COL_EXPLAIN) == failed; }));

    VistaTreeWidget* tree = window->deviceTree();
    EXPECT_FALSE(tree->header()->isSortIndicatorShown()) << "the device list shows no arrow";
    const struct {
        int column;
        QString text;
    } cells[] = {
        {COL_NAME, QStringLiteral("Raktár udvari kamera, rámpa")},
        {COL_EXPLAIN, failed},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.column);
        ASSERT_EQ(row(mac)->text(c.column), c.text);
        tree->resizeColumnToContents(c.column);
        const int whole = tree->columnWidth(c.column);
        EXPECT_EQ(tipOver(tree, row(mac), c.column), QString()) << "shown whole, no tip";
        tree->setColumnWidth(c.column, whole - 12);
        EXPECT_EQ(tipOver(tree, row(mac), c.column), c.text) << "cut, the whole text in the tip";
        if (c.column == COL_EXPLAIN) {
            tree->setColumnWidth(c.column, whole / 2);
            EXPECT_EQ(tipOver(tree, row(mac), c.column), c.text);
            EXPECT_TRUE(window->grab().save(kScreens + QStringLiteral("cut_cell_hu.png")));
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->inherits("QTipLabel") && w->isVisible()) {
                    EXPECT_TRUE(w->grab().save(kScreens + QStringLiteral("cut_cell_tip_hu.png")));
                }
            }
        }
    }
    // An empty cell tells nothing, however narrow.
    tree->setColumnWidth(COL_EXPLAIN, 4);
    window->clearRowStatus();
    ASSERT_EQ(row(mac)->text(COL_EXPLAIN), QString());
    EXPECT_EQ(tipOver(tree, row(mac), COL_EXPLAIN), QString());
}

}  // namespace
