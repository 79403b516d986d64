// The firmware tab: the package kind, the package file and the credentials
// for the upgrade of the checked devices.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "foundation/concurrency/GuiThread.h"

class QYNButton;
class QYNComboBox;
class QYNLabel;
class QYNLineEdit;

class DeviceUpdateDlg : public QWidget {
    Q_OBJECT
public:
    explicit DeviceUpdateDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // Takes the shown path as the kept one and gives the kind (0 software,
    // 1 kernel) in every case. 0: the file opens for reading; 1: no file
    // chosen; 2: it cannot be opened.
    [[nodiscard]] int checkFile(int& kind);
    // The path as the last checkFile took it.
    QString getFilePath() const;
    // True when either text is empty.
    [[nodiscard]] bool getUserPassword(QString& user, QString& password) const;
    void setUserName(const QString& name);
    // The whole file at the kept path; no array and size 0 when it cannot be
    // read or is larger than a package may be. Replaces what `data` held.
    void readFile(std::unique_ptr<char[]>& data, qint64& size) const;

Q_SIGNALS:
    void sig_update();

private Q_SLOTS:
    void slot_btnBrowserClicked();
    void slot_btnSetClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QYNComboBox* m_comboKind QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editPath QYN_GUARDED_BY_GUI;
    QYNButton* m_btnBrowser QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelUser QYN_GUARDED_BY_GUI;
    QYNLabel* m_labelPassword QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editUser QYN_GUARDED_BY_GUI;
    QYNLineEdit* m_editPassword QYN_GUARDED_BY_GUI;
    QYNButton* m_btnUpdate QYN_GUARDED_BY_GUI;
    QString m_filePath QYN_GUARDED_BY_GUI;
};
