#include "widgets/FileDialogFit.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTime>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <vector>

namespace {

// The dialog's own columns, in the file system model's order.
constexpr int kNameColumn = 0;
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

const char kFittedProperty[] = "qyn_file_dialog_fitted";

// The width a cell needs for the text, as the style measures items of the
// view (the style sheet's item font and padding included).
int cellWidth(const QTreeView* tree, const QString& text) {
    QStyleOptionViewItem opt;
    opt.initFrom(tree);
    opt.widget = tree;
    opt.font = tree->font();
    opt.fontMetrics = tree->fontMetrics();
    opt.features = QStyleOptionViewItem::HasDisplay;
    opt.text = text;
    opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.textElideMode = tree->textElideMode();
    return tree->style()->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), tree).width();
}

// The widest texts the model writes in a column, as it writes them (the
// system's locale, Qt's translation of the units); rows loaded later are
// measured as they come.
int sampleWidth(const QTreeView* tree, int column) {
    const QLocale locale = QLocale::system();
    QStringList samples;
    if (column == kSizeColumn) {
        // Four digits before the point in each unit, and the plain byte count.
        for (qint64 unit = 1; unit <= (qint64(1) << 40); unit <<= 10) {
            samples << locale.formattedDataSize(unit == 1 ? 1023 : unit * 1023 + unit * 99 / 100);
        }
    } else if (column == kDateColumn) {
        // Two-digit months, days and hours, in the evening.
        samples << locale.toString(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)),
                                   QLocale::ShortFormat);
    }
    int width = 0;
    for (const QString& s : samples) width = std::max(width, cellWidth(tree, s));
    return width;
}

void fitColumns(QFileDialog* dialog, QTreeView* tree) {
    QHeaderView* header = tree->header();
    const QAbstractItemView* view = tree;  // where the measure is public
    const int columns = header->count();
    const int last = header->logicalIndex(columns - 1);
    int total = 0;
    std::vector<int> widths(static_cast<size_t>(columns), 0);
    for (int c = 0; c < columns; ++c) {
        if (header->isSectionHidden(c)) continue;
        // Qt's widths stay where they are enough; the last column's is what
        // the stretch gave it, no measure of what it needs.
        int width = c == last && header->stretchLastSection() ? 0 : header->sectionSize(c);
        if (c != kNameColumn) {
            width = std::max({width, header->sectionSizeHint(c), view->sizeHintForColumn(c),
                              sampleWidth(tree, c)});
        }
        widths[static_cast<size_t>(c)] = width;
        total += width;
    }
    // Room is kept for a vertical bar the list may come to show.
    const int bar = tree->verticalScrollBar()->isVisible()
                        ? 0
                        : tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
    const int available = tree->viewport()->width() - bar;
    if (total > available) {
        // Widen the dialog by what the list lacks, no wider than its screen.
        int target = dialog->width() + (total - available);
        if (const QScreen* screen = dialog->screen()) {
            target = std::min(target, screen->availableGeometry().width());
        }
        if (target > dialog->width()) dialog->resize(target, dialog->height());
        // What the screen could not give comes from the name column, where
        // the dialog shortens a long name in its middle.
        const int lacking = total - (tree->viewport()->width() - bar);
        if (lacking > 0) {
            auto& name = widths[static_cast<size_t>(kNameColumn)];
            name = std::max(header->sectionSizeHint(kNameColumn), name - lacking);
        }
    }
    for (int c = 0; c < columns; ++c) {
        if (!header->isSectionHidden(c)) header->resizeSection(c, widths[static_cast<size_t>(c)]);
    }
}

}  // namespace

FileDialogFit::FileDialogFit(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

FileDialogFit::~FileDialogFit() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void FileDialogFit::fit(QFileDialog* dialog) {
    if (!dialog) return;
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree || !tree->model()) return;
    dialog->ensurePolished();
    tree->ensurePolished();
    fitColumns(dialog, tree);
    if (dialog->property(kFittedProperty).toBool()) return;
    dialog->setProperty(kFittedProperty, true);
    // Rows come in after the dialog opens, their sizes and types later still:
    // measured again once each burst of them has been shown.
    auto* again = new QTimer(dialog);
    again->setSingleShot(true);
    again->setInterval(0);
    QPointer<QFileDialog> guarded(dialog);
    QObject::connect(again, &QTimer::timeout, dialog, [guarded, tree] {
        if (guarded && guarded->isVisible()) fitColumns(guarded, tree);
    });
    const auto start = [again] { again->start(); };
    QAbstractItemModel* model = tree->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, again, start);
    QObject::connect(model, &QAbstractItemModel::dataChanged, again, start);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, again, start);
    QObject::connect(model, &QAbstractItemModel::modelReset, again, start);
}

bool FileDialogFit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (auto* dialog = qobject_cast<QFileDialog*>(watched)) fit(dialog);
    }
    return QObject::eventFilter(watched, event);
}
