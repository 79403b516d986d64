/*
 * Lets the user pick a firmware package kind and file and enter login credentials for the upgrade.
 * Browse fills the read-only path edit, and Update only emits sig_update. checkFile copies the
 * shown path into m_filePath and probes it. getFilePath and readFile work only on that kept path,
 * so they see nothing before checkFile runs and ignore later browsing until it runs again.
 */
#include "panels/DeviceUpdateDlg.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "foundation/settings/Translator.h"
#include "panels/CredentialRow.h"
#include "panels/PanelButtonStyle.h"
#include "services/FirmwarePackage.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNComboBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace {

QString lang(const char* key) {
    return CTranslator::Instance().Translate(key);
}

}  // namespace

DeviceUpdateDlg::DeviceUpdateDlg(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
    resize(1000, 207);

    m_comboKind = new QYNComboBox(this);
    m_comboKind->setObjectName(QStringLiteral("comboKind"));
    // Item order is the kind checkFile reports: 0 for the first item, 1 for the second.
    m_comboKind->addItem(lang("IDCS_UP_SORFTWARE"), QVariant());
    m_comboKind->addItem(lang("IDCS_UP_KERNEL"), QVariant());
    m_comboKind->setCurrentIndex(0);

    m_editPath = new QYNLineEdit(this);
    m_editPath->setObjectName(QStringLiteral("editPath"));
    m_editPath->setEnabled(false);  // shows the chosen path only

    m_btnBrowser = new QYNButton(lang("IDCS_DEVICE_BROWSER"), this);
    m_btnBrowser->setObjectName(QStringLiteral("btnBrowser"));
    m_btnBrowser->setStyleSheet(qyn::panelButtonStyleSheet());

    qyn::createCredentialRow(this, m_labelUser, m_labelPassword, m_editUser, m_editPassword);
    m_editUser->setObjectName(QStringLiteral("editUser"));
    m_editPassword->setObjectName(QStringLiteral("editPassword"));

    m_btnUpdate = new QYNButton(lang("IDCS_UPDATE"), this);
    m_btnUpdate->setObjectName(QStringLiteral("btnUpdate"));
    m_btnUpdate->setStyleSheet(qyn::panelButtonStyleSheet());

    connect(m_btnBrowser, &QPushButton::clicked, this, &DeviceUpdateDlg::slot_btnBrowserClicked);
    connect(m_btnUpdate, &QPushButton::clicked, this, &DeviceUpdateDlg::slot_btnSetClicked);
}

void DeviceUpdateDlg::slot_btnSetClicked() {
    Q_EMIT sig_update();
}

void DeviceUpdateDlg::slot_btnBrowserClicked() {
    QYN_DCHECK_GUI_THREAD();
    const QFileInfo chosen(QFileDialog::getOpenFileName(this));
    const QString name = chosen.fileName();
    // A cancelled dialog returns an empty name, and the folder is then left empty too.
    const QString folder = name.isEmpty() ? QString() : chosen.absolutePath();
    // A cancelled dialog clears a path chosen before.
    m_editPath->setText(name.isEmpty() || folder.isEmpty() ? QString()
                                                           : folder + QLatin1Char('/') + name);
}

int DeviceUpdateDlg::checkFile(int& kind) {
    QYN_DCHECK_GUI_THREAD();
    m_filePath = m_editPath->text();
    // The kind is written before any check, so the caller gets it whatever code comes back.
    kind = m_comboKind->currentIndex();
    if (m_filePath.isEmpty()) return 1;
    QFile file(m_filePath);
    // Opening only probes readability; the file is closed at once, and readFile opens it again.
    if (!file.open(QIODevice::ReadOnly)) return 2;
    file.close();
    return 0;
}

QString DeviceUpdateDlg::getFilePath() const {
    QYN_DCHECK_GUI_THREAD();
    return m_filePath;
}

bool DeviceUpdateDlg::getUserPassword(QString& user, QString& password) const {
    QYN_DCHECK_GUI_THREAD();
    return qyn::readCredentials(m_editUser, m_editPassword, user, password);
}

void DeviceUpdateDlg::setUserName(const QString& name) {
    QYN_DCHECK_GUI_THREAD();
    m_editUser->setText(name);
}

void DeviceUpdateDlg::readFile(std::unique_ptr<char[]>& data, qint64& size) const {
    QYN_DCHECK_GUI_THREAD();
    // The outputs are cleared first, so every early return leaves a null array and size 0.
    data.reset();
    size = 0;
    QFile file(m_filePath);
    if (m_filePath.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
    const qint64 total = file.size();
    // Empty files and files above kMaxPackageSize are refused before any allocation.
    if (total <= 0 || static_cast<quint64>(total) > qyn::firmware::kMaxPackageSize) return;
    auto bytes = std::make_unique<char[]>(static_cast<std::size_t>(total));
    // A short read drops the array, leaving the outputs cleared.
    if (file.read(bytes.get(), total) != total) return;
    data = std::move(bytes);
    size = total;
}

void DeviceUpdateDlg::resizeEvent(QResizeEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QWidget::resizeEvent(event);
    // The credential row is anchored to the bottom: at the initial height of 207 it sits at y 104.
    const int h = height();
    m_comboKind->setGeometry(47, 20, 100, 30);
    m_editPath->setGeometry(167, 20, 385, 30);
    m_btnBrowser->setGeometry(572, 20, 84, 30);
    qyn::placeCredentialRow(h - 103, 85, 132, m_labelUser, m_editUser, m_labelPassword,
                            m_editPassword, m_btnUpdate);
}
