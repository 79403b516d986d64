// The CSV export of the device list, behind the export password.
#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QSaveFile>
#include <QTreeWidgetItemIterator>

#include "app/devicelist/DeviceColumns.h"
#include "app/window/StoredPassword.h"
#include "app/window/Velmora_Tool.h"
#include "foundation/settings/Translator.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/VistaTreeWidget.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

// One field as RFC 4180 wants it; a leading character that a spreadsheet
// would take for a formula is neutralised with a quote mark.
QByteArray csvField(const QString& text) {
    QByteArray field = toLocal8BitString(text);
    // Only the first byte is tested, after conversion to the local 8-bit encoding. For example
    // "-5" becomes "'-5" and "@x" becomes "'@x", while "a=b" is left as it is.
    if (!field.isEmpty() && QByteArrayView("=+-@\t\r").contains(field.front())) {
        field.prepend('\'');
    }
    // Quoting runs after the quote mark is added, so the mark lands inside the quotes: "=a,b" is
    // written as "'=a,b" in double quotes. Embedded double quotes are doubled, so a"b becomes a""b
    // in double quotes.
    if (field.contains(',') || field.contains('"') || field.contains('\r') ||
        field.contains('\n')) {
        field.replace("\"", "\"\"");
        field = '"' + field + '"';
    }
    return field;
}

// Every field is followed by a comma, every line ends with CR LF.
void appendLine(QByteArray& out, const QList<int>& columns,
                const std::function<QString(int)>& text) {
    // The last field also gets its comma. Two columns holding A and B give "A,B," followed by CR
    // LF, so every line has one empty trailing field.
    for (const int column : columns) {
        out += csvField(text(column));
        out += ',';
    }
    out += "\r\n";
}

void showExportBox(const char* key, QMessageBox::StandardButtons buttons,
                   QMessageBox::StandardButton* answer) {
    QMessageBox box(QMessageBox::Question, translated("IDCS_TIPS"), translated(key), buttons,
                    nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    const struct {
        QMessageBox::StandardButton which;
        const char* key;
    } captions[] = {{QMessageBox::Yes, "IDCS_YES"},
                    {QMessageBox::No, "IDCS_NO"},
                    {QMessageBox::Cancel, "IDCS_CANCEL"},
                    {QMessageBox::Ok, "IDCS_OK"}};
    for (const auto& c : captions) {
        if (QAbstractButton* b = box.button(c.which)) b->setText(translated(c.key));
    }
    // The clicked standard button reaches the caller only through answer; with a null answer the
    // result is dropped.
    const int result = box.exec();
    if (answer) *answer = static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace

void Velmora_Tool::slot_btnExportClicked() {
    QYN_DCHECK_GUI_THREAD();
    const QString errorTitle = translated("IDCS_ERROR");
    const QString errorIcon = QStringLiteral(":/skin/Error.png");
    const QString typed = m_pExportPwd->text();
    if (typed.isEmpty()) {
        showMessage(errorTitle, errorIcon, translated("IDCS_PWD_EMPTY"));
        return;
    }
    // An empty entry is turned away above with its own message. Any other entry must hash to the
    // stored digest.
    if (qyn::exportPasswordDigest(typed) != qyn::storedExportDigest()) {
        showMessage(errorTitle, errorIcon, translated("IDCS_PWD_ERROR"));
        return;
    }
    const QString path =
        m_hooks.getSaveFileName(this, translated("IDCS_SELECT_FILE"), QDir::currentPath(),
                                QStringLiteral("CSV(*.csv);;All File(*.*)"));
    // An empty path ends the export quietly, with no box.
    if (path.isEmpty()) return;
    // Starts as Cancel, so any answer other than Yes or No ends the export without writing.
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    showExportBox("IDCS_EXPORT_ALL", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                  &answer);
    // Yes writes every row and No writes only checked rows. The success box appears only when the
    // chosen writer returned true.
    if (answer == QMessageBox::Yes) {
        if (!exportAllRows(path)) return;
    } else if (answer == QMessageBox::No) {
        if (!exportCheckedRows(path)) return;
    } else {
        return;
    }
    showExportBox("IDCS_EXPORT_SUC", QMessageBox::Ok, nullptr);
}

namespace {

QList<int> exportedColumns(const ColumnVisibleMap& visible) {
    QList<int> columns;
    // Columns go out in their numeric order from COL_NAME through COL_ACTIVATED, not in the
    // header's on-screen order. A column missing from the map uses its default visibility.
    for (int column = COL_NAME; column <= COL_ACTIVATED; ++column) {
        if (visible.value(column, defaultColumnVisible(column))) columns.push_back(column);
    }
    return columns;
}

QByteArray headerLine(const QList<int>& columns) {
    QByteArray out;
    appendLine(out, columns, [](int column) { return columnTitle(column); });
    return out;
}

}  // namespace

// False, after the error box, when the file cannot be written whole.
static bool writeExportFile(Velmora_Tool* window, const QString& path, const QByteArray& bytes) {
    // QSaveFile replaces the target only on commit, so a failed open, short write or failed commit
    // leaves any existing file as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
        return true;
    }
    window->showMessage(translated("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"),
                        translated("IDCS_FILE_OPEN_ERROR"));
    return false;
}

bool Velmora_Tool::exportAllRows(const QString& path) {
    QYN_DCHECK_GUI_THREAD();
    const QList<int> columns = exportedColumns(m_columnVisible);
    QByteArray out = headerLine(columns);
    // The iterator visits every item of the tree, children included, in display order.
    for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
        QTreeWidgetItem* row = *it;
        appendLine(out, columns, [row](int column) { return row->text(column); });
    }
    // A filter keeps its devices out of the tree, not out of the file: they
    // follow, filled as their rows would be.
    std::vector<DeviceOnlivePtr> hidden;
    m_onlineDevices.ForEach([this, &hidden](DeviceOnlivePtr& record) {
        // Null records are skipped. Only devices that have no row in the tree are collected, so no
        // device is written twice.
        if (record && !findDeviceRow(record->mac)) hidden.push_back(record);
        return true;
    });
    for (const DeviceOnlivePtr& record : hidden) {
        // A detached item that is never put in the tree; it gives fillDeviceRow a place to write
        // the same texts a visible row would show.
        QTreeWidgetItem row;
        fillDeviceRow(&row, record.get());
        appendLine(out, columns, [&row](int column) { return row.text(column); });
    }
    return writeExportFile(this, path, out);
}

bool Velmora_Tool::exportCheckedRows(const QString& path) {
    QYN_DCHECK_GUI_THREAD();
    clearRowStatus();
    int checked = 0;
    // Only the checked count is used here; it decides whether there is anything to export.
    countCheckedRows(&checked, true, nullptr);
    if (checked == 0) {
        showMessage(translated("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"),
                    translated("IDCS_CHOOSE_DEVICE"));
        return false;
    }
    const QList<int> columns = exportedColumns(m_columnVisible);
    QByteArray out = headerLine(columns);
    // The loop below reads m_updateInfo right after this call, so the file follows the order of
    // those jobs.
    prepareDeviceJobs(QString(), QString(), 4);
    for (const CONFIG_INFO& job : m_updateInfo) {
        // Each job's MAC is matched against the string stored in a row's check column. The first
        // matching row is written, and a job whose MAC has no row writes nothing.
        const QString mac = QString::fromUtf8(
            qyn::fieldText(job.mac).data(), static_cast<qsizetype>(qyn::fieldText(job.mac).size()));
        for (QTreeWidgetItemIterator it(m_pTreeWidget); *it; ++it) {
            QTreeWidgetItem* row = *it;
            if (row->data(COL_CHECK, Qt::UserRole).toString() != mac) continue;
            appendLine(out, columns, [row](int column) { return row->text(column); });
            break;
        }
    }
    return writeExportFile(this, path, out);
}
