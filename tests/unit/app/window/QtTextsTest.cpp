// Qt's own texts and dialogs as the window shows them: the file dialog of the
// firmware upgrade's Browse and of the CSV export speaks the edition's
// language and shows its columns whole, a device list cell that its column
// cuts tells its whole text in its tip, and the list's column titles show
// whole at their default widths and tell themselves in a tip where cut.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "WindowTestSupport.h"
#include "app/devicelist/DeviceColumns.h"
#include "app/devicelist/DeviceTreeHeaderView.h"
#include "app/startup/QtTranslations.h"
#include "app/window/StoredPassword.h"
#include "services/CfgBlockData.h"
#include "support/HeaderSortArrow.h"
#include "support/HeaderTitle.h"
#include "support/LanguageKeys.h"
#include "support/ModalDriver.h"
#include "support/SelectedRowInk.h"
#include "support/TestPaths.h"
#include "widgets/FileDialogFit.h"
#include "widgets/HeaderButton.h"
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

    // A fresh folder, made current, with a firmware file, a CSV file and a
    // sub-folder for the file dialogs to list; the export opens with "Export#1".
    void enterFileFolder(const char* name) {
        const auto dir = qyntest::FreshDir(name);
        std::ofstream(dir / "ipc_5.2.1.bin", std::ios::binary)
            << std::string(29150, 'x');  // 28.47 KiB
        std::ofstream(dir / "devices.csv", std::ios::binary) << std::string(14, 'y');
        std::filesystem::create_directories(dir / "packages");
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.string())));
        ASSERT_TRUE(GetUserIni().SetStringA(
            "ExportPassword", qyn::exportPasswordDigest(QStringLiteral("Export#1")).toStdString(),
            "CONFIG"));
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
    ASSERT_NO_FATAL_FAILURE(enterFileFolder("qt-texts-files"));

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

// The file the user clicks in the dialog's list: its row shows the name, size,
// type and date readable on the selection's colour, in the detail view and
// in the list view; screenshots of both.
void checkChosenFile(QWidget* modal, const QString& file, const QString& shot) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    QAbstractItemModel* model = tree->model();
    QModelIndex chosen;
    ASSERT_TRUE(waitUntil([&] {
        for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r) {
            const QModelIndex name = model->index(r, 0, tree->rootIndex());
            if (name.data().toString() == file &&
                !model->index(r, 2, tree->rootIndex()).data().toString().isEmpty()) {
                chosen = name;
                return true;
            }
        }
        return false;
    })) << shot.toStdString();
    const QColor base = tree->palette().color(QPalette::Base);
    const auto cellOf = [&](const QModelIndex& index) { return tree->visualRect(index); };
    // Inside the cell, clear of its dotted focus frame.
    const auto check = [&](int column, QRect cell, const QImage& image) {
        SCOPED_TRACE(column);
        cell.adjust(3, 3, -3, -3);
        EXPECT_NE(qyntest::backingColour(image, cell), base.rgb() & 0xffffff)
            << "the chosen row shows the selection";
        EXPECT_GE(qyntest::legiblePixels(image, cell), 40)
            << model->index(chosen.row(), column, chosen.parent()).data().toString().toStdString();
    };

    // The detail view: a click on the name.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cellOf(chosen).center());
    ASSERT_TRUE(waitUntil(
        [&] { return tree->selectionModel()->isRowSelected(chosen.row(), chosen.parent()); }));
    QImage image = tree->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int c = 0; c < 4; ++c) {
        QRect cell = cellOf(model->index(chosen.row(), c, chosen.parent()));
        // The name's text, right of its icon.
        if (c == 0) cell.setLeft(cell.left() + tree->iconSize().width() + 12);
        check(c, cell, image);
    }
    EXPECT_TRUE(dialog->grab().save(kScreens + shot.arg(QStringLiteral("details"))));

    // The list view, through the dialog's own button; the file stays chosen.
    auto* listMode = dialog->findChild<QAbstractButton*>(QStringLiteral("listModeButton"));
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(listMode, nullptr);
    ASSERT_NE(list, nullptr);
    QTest::mouseClick(listMode, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    const QModelIndex inList = list->model()->index(chosen.row(), 0, list->rootIndex());
    ASSERT_EQ(inList.data().toString(), file);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(inList).center());
    ASSERT_TRUE(waitUntil([&] { return list->selectionModel()->isSelected(inList); }));
    image = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QRect cell = list->visualRect(inList);
    cell.setLeft(cell.left() + list->iconSize().width() + 12);
    check(0, cell, image);
    EXPECT_TRUE(dialog->grab().save(kScreens + shot.arg(QStringLiteral("list"))));
    // The next dialog opens in the detail view again.
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("detailModeButton")),
                      Qt::LeftButton);
    EXPECT_TRUE(ModalDriver::cancelFileDialog(modal));
}

TEST_F(QtTexts, TheChosenFileStaysReadableInTheFileDialogs) {
    ASSERT_NO_FATAL_FAILURE(enterFileFolder("qt-texts-chosen"));

    for (const EditionTexts& e : kEditions) {
        SCOPED_TRACE(e.shot);
        window.reset();
        qyntest::loadProgramLanguage(e.languageId);
        const qyn::QtTranslations qtTexts(e.languageId);
        const FileDialogFit fit;
        makeWindow();

        ModalDriver driver;
        driver.next([&](QWidget* modal) {
            checkChosenFile(modal, QStringLiteral("ipc_5.2.1.bin"),
                            QStringLiteral("file_chosen_browse_%1_%2.png")
                                .arg(QLatin1String(e.shot), QStringLiteral("%1")));
        });
        QPushButton* browse = firmwareBrowse();
        ASSERT_NE(browse, nullptr);
        QTest::mouseClick(browse, Qt::LeftButton);
        EXPECT_TRUE(driver.waitHandled());

        driver.next([&](QWidget* modal) {
            checkChosenFile(modal, QStringLiteral("devices.csv"),
                            QStringLiteral("file_chosen_export_%1_%2.png")
                                .arg(QLatin1String(e.shot), QStringLiteral("%1")));
        });
        window->exportPasswordEdit()->setText(QStringLiteral("Export#1"));
        QTest::mouseClick(window->exportButton(), Qt::LeftButton);
        EXPECT_TRUE(driver.waitHandled());
        EXPECT_EQ(driver.handledCount(), 2);
    }
}

// The device list paints its chosen row with the skin's sprites: the sheet's
// fill for chosen items leaves it as it was without one, pixel for pixel.
TEST_F(QtTexts, TheDeviceListsChosenRowKeepsItsOwnLook) {
    makeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const std::string mac = "00:18:AE:00:00:72";
    announce(apptest::searchRecord(mac, "127.1.0.72", "IPC", "Kapu kamera"));
    announce(apptest::searchRecord("00:18:AE:00:00:73", "127.1.0.73", "IPC", "Udvar kamera"));
    VistaTreeWidget* tree = window->deviceTree();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(row(mac)).center());
    ASSERT_TRUE(waitUntil([&] { return row(mac)->isSelected(); }));
    const QRect chosen = tree->visualItemRect(row(mac));
    const auto shot = [&] {
        QCoreApplication::processEvents();
        return tree->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage withFill = shot();
    // The skin's colour shows in the row: the sprites are there.
    EXPECT_EQ(qyntest::backingColour(withFill, chosen) & 0xffffff, qRgb(101, 203, 241) & 0xffffff);
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(sheet +
                        QStringLiteral("QAbstractItemView::item:selected{background:none;}"));
    const QImage withoutFill = shot();
    qApp->setStyleSheet(sheet);
    ASSERT_EQ(withFill.size(), withoutFill.size());
    EXPECT_TRUE(withFill == withoutFill) << "the chosen row looks as it did without the fill";
    EXPECT_TRUE(withFill.save(kScreens + QStringLiteral("list_chosen_row.png")));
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

// ---- column titles -----------------------------------------------------------

// The tip the header shows over a point of its viewport, empty when none.
QString headerTipAt(QHeaderView* header, QPoint at) {
    QToolTip::hideText();
    EXPECT_TRUE(waitUntil([] { return !QToolTip::isVisible(); }));
    QHelpEvent help(QEvent::ToolTip, at, header->viewport()->mapToGlobal(at));
    QApplication::sendEvent(header->viewport(), &help);
    QCoreApplication::processEvents();
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

QPoint sectionCentre(const QHeaderView* header, int section) {
    return {header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
            header->height() / 2};
}

// Every column's title, the hidden ones shown, is whole at its default width
// in both languages, at the first start and maximised: drawn whole, no tip.
TEST_F(QtTexts, EveryColumnTitleIsWholeAtItsDefaultWidth) {
    for (const auto& [language, edition] : {std::pair{0x040e, "hu"}, std::pair{0x0409, "en"}}) {
        SCOPED_TRACE(edition);
        window.reset();
        apptest::resetUserSettings();
        qyntest::loadProgramLanguage(language);
        makeWindow();
        DeviceTreeHeaderView* header = window->treeHeader();
        for (int c = 1; c < COL_COUNT; ++c) {
            if (header->isSectionHidden(c)) header->columnAction(c)->trigger();
            ASSERT_FALSE(header->isSectionHidden(c));
            ASSERT_EQ(header->sectionSize(c), std::max(70, defaultColumnWidth(c))) << c;
        }
        for (const bool maximised : {false, true}) {
            SCOPED_TRACE(maximised ? "maximised" : "first start");
            if (maximised) {
                QTest::mouseClick(window->maxButton(), Qt::LeftButton);
                ASSERT_TRUE(waitUntil([&] { return window->isMaximised(); }));
            }
            // Each column scrolled into view in turn.
            QScrollBar* bar = window->deviceTree()->horizontalScrollBar();
            for (int c = 1; c < COL_COUNT; ++c) {
                SCOPED_TRACE(c);
                bar->setValue(header->sectionPosition(c));
                QCoreApplication::processEvents();
                const int at = header->sectionViewportPosition(c);
                ASSERT_TRUE(at >= 0 && at + header->sectionSize(c) <= header->width());
                const QString title = columnTitle(c);
                ASSERT_EQ(header->model()->headerData(c, Qt::Horizontal).toString(), title);
                const QImage shot = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
                EXPECT_EQ(qyntest::titleFault(shot, header, c).toStdString(), "");
                EXPECT_EQ(headerTipAt(header, sectionCentre(header, c)), QString())
                    << title.toStdString() << ": shown whole, no tip";
                if (c == COL_TYPE || c == COL_ACTIVATED) {
                    EXPECT_TRUE(shot.save(kScreens + QStringLiteral("list_titles_%1_%2_%3.png")
                                                         .arg(QLatin1String(edition))
                                                         .arg(maximised ? "maximised" : "first")
                                                         .arg(c)));
                }
            }
            bar->setValue(bar->minimum());
        }
        EXPECT_TRUE(window->grab().save(
            kScreens + QStringLiteral("list_titles_%1_window.png").arg(QLatin1String(edition))));
    }
}

// A title its section cuts tells itself whole in a tip: a section the user
// narrowed, any section narrower than its title, and one whose filter button,
// shown while the pointer is over it, covers part of its title.
TEST_F(QtTexts, ACutColumnTitleTellsItsWholeTitleInItsTip) {
    for (const auto& [language, edition] : {std::pair{0x040e, "hu"}, std::pair{0x0409, "en"}}) {
        SCOPED_TRACE(edition);
        window.reset();
        apptest::resetUserSettings();
        qyntest::loadProgramLanguage(language);
        makeWindow();
        DeviceTreeHeaderView* header = window->treeHeader();
        QWidget* area = header->viewport();
        const QFontMetrics fm(header->font());

        // The user drags the version column's right edge as far left as it goes.
        const int c = COL_SOFTWARE_VER;
        const QString version = columnTitle(c);
        ASSERT_EQ(headerTipAt(header, sectionCentre(header, c)), QString());
        const int edge = header->sectionViewportPosition(c) + header->sectionSize(c) - 1;
        QTest::mousePress(area, Qt::LeftButton, {}, QPoint(edge, header->height() / 2));
        QTest::mouseMove(area, QPoint(edge - 120, header->height() / 2));
        QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(edge - 120, header->height() / 2));
        ASSERT_EQ(header->sectionSize(c), header->minimumSectionSize());
        ASSERT_GT(fm.horizontalAdvance(version), header->sectionSize(c)) << "cut by the drag";
        // Shortened at its end, as the header's elide mode says, not cut at
        // both ends.
        const QString shortened =
            fm.elidedText(version, header->textElideMode(), qyntest::titleRoom(header, c).width());
        ASSERT_TRUE(shortened.endsWith(QChar(0x2026)));
        EXPECT_EQ(qyntest::sectionTextFault(
                      header->grab().toImage().convertToFormat(QImage::Format_RGB32), header, c,
                      shortened)
                      .toStdString(),
                  "");
        EXPECT_EQ(headerTipAt(header, sectionCentre(header, c)), version);
        if (language == 0x0409) {
            EXPECT_TRUE(header->grab().save(kScreens + QStringLiteral("list_title_cut_en.png")));
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->inherits("QTipLabel") && w->isVisible()) {
                    EXPECT_TRUE(w->grab().save(kScreens + QStringLiteral("list_title_tip_en.png")));
                }
            }
        }

        // Every column at the narrowest width the header allows: a title that
        // shows cut there tells itself in the tip, one that shows whole none;
        // back at its width, only the one the user narrowed. Scrolled as the
        // user scrolls, with the list's bar.
        QScrollBar* bar = window->deviceTree()->horizontalScrollBar();
        int cut = 0;
        for (int column = 1; column < COL_COUNT; ++column) {
            SCOPED_TRACE(column);
            if (header->isSectionHidden(column)) header->columnAction(column)->trigger();
            const QString title = columnTitle(column);
            const int width = header->sectionSize(column);
            header->resizeSection(column, header->minimumSectionSize());
            bar->setValue(header->sectionPosition(column));
            const bool shownCut =
                !qyntest::titleFault(header->grab().toImage().convertToFormat(QImage::Format_RGB32),
                                     header, column)
                     .isEmpty();
            cut += shownCut ? 1 : 0;
            EXPECT_EQ(headerTipAt(header, sectionCentre(header, column)),
                      shownCut ? title : QString());
            header->resizeSection(column, width);
            bar->setValue(header->sectionPosition(column));
            EXPECT_EQ(headerTipAt(header, sectionCentre(header, column)),
                      column == c ? version : QString());
        }
        EXPECT_GE(cut, 8) << "most titles are wider than the narrowest section";
        bar->setValue(bar->minimum());

        // The name's filter button shows over the end of its title while the
        // pointer is over the section; left of the button the tip names it.
        const QString name = columnTitle(COL_NAME);
        const QPoint onTitle(header->sectionViewportPosition(COL_NAME) + 20, header->height() / 2);
        EXPECT_EQ(headerTipAt(header, onTitle), QString()) << "whole without the button";
        QMouseEvent move(QEvent::MouseMove, onTitle, area->mapToGlobal(onTitle), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(area, &move);
        QWidget* button = nullptr;
        for (HeaderButton* b : header->findChildren<HeaderButton*>()) {
            if (b->isVisible()) button = b;
        }
        ASSERT_NE(button, nullptr) << "the name's filter button shown";
        ASSERT_LT(button->x(), header->sectionViewportPosition(COL_NAME) +
                                   (header->sectionSize(COL_NAME) + fm.horizontalAdvance(name)) / 2)
            << "the button covers the title's end";
        EXPECT_EQ(headerTipAt(header, onTitle), name);
        if (language == 0x040e) {
            EXPECT_TRUE(header->grab().save(kScreens + QStringLiteral("list_title_button_hu.png")));
        }
    }
}

}  // namespace
