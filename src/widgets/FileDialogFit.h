// Qt's own file dialog (the one drawn where the desktop offers none) with its
// detail columns whole. Qt gives the size, type and date columns widths
// measured on English samples in its default font; translated headers and
// sizes, and the style sheet's larger item font, are cut there.
#pragma once

#include <QObject>

class QFileDialog;

class FileDialogFit : public QObject {
    Q_OBJECT
public:
    // Watches the whole application for file dialogs being shown; the
    // application must exist and outlive this object.
    explicit FileDialogFit(QObject* parent = nullptr);
    ~FileDialogFit() override;

    // Fits one dialog now: the columns after the name take the width their
    // header, their rows shown and the widest text of their kind need, and
    // the dialog widens, as far as its screen lets it, when its list cannot
    // hold them beside the name column. A dialog without a detail view
    // (a desktop's own) is left alone.
    static void fit(QFileDialog* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
