#include "panels/DeviceUpdateDlg.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "foundation/settings/Translator.h"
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
    m_comboKind->addItem(lang("IDCS_UP_SORFTWARE"), QVariant());
    m_comboKind->addItem(lang("IDCS_UP_KERNEL"), QVariant());
    m_comboKind->setCurrentIndex(0);

    m_editPath = new QYNLineEdit(this);
    m_editPath->setObjectName(QStringLiteral("editPath"));
    m_editPath->setEnabled(false);  // shows the chosen path only

    m_btnBrowser = new QYNButton(lang("IDCS_DEVICE_BROWSER"), this);
    m_btnBrowser->setObjectName(QStringLiteral("btnBrowser"));
    m_btnBrowser->setStyleSheet(qyn::panelButtonStyleSheet());

    m_labelUser = new QYNLabel(lang("IDCS_DEVICE_USER"), this);
    m_labelUser->setAlignment(Qt::AlignCenter);
    m_labelUser->setStyleSheet(QStringLiteral("QYNLabel { font: 15px;}"));
    m_labelPassword = new QYNLabel(lang("IDCS_DEVICE_PWD"), this);
    m_labelPassword->setAlignment(Qt::AlignCenter);
    m_labelPassword->setStyleSheet(QStringLiteral("QYNLabel { font: 15px;}"));

    m_editUser = new QYNLineEdit(this);
    m_editUser->setObjectName(QStringLiteral("editUser"));
    m_editUser->setMaxLength(19);
    m_editUser->setText(QStringLiteral("admin"));
    m_editPassword = new QYNLineEdit(this);
    m_editPassword->setObjectName(QStringLiteral("editPassword"));
    m_editPassword->setMaxLength(19);
    m_editPassword->setEchoMode(QLineEdit::Password);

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
    const QFileInfo chosen(QFileDialog::getOpenFileName(this));
    const QString name = chosen.fileName();
    const QString folder = name.isEmpty() ? QString() : chosen.absolutePath();
    // A cancelled dialog clears a path chosen before.
    m_editPath->setText(name.isEmpty() || folder.isEmpty() ? QString()
                                                           : folder + QLatin1Char('/') + name);
}

int DeviceUpdateDlg::checkFile(int& kind) {
    m_filePath = m_editPath->text();
    kind = m_comboKind->currentIndex();
    if (m_filePath.isEmpty()) return 1;
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) return 2;
    file.close();
    return 0;
}

QString DeviceUpdateDlg::getFilePath() const {
    return m_filePath;
}

bool DeviceUpdateDlg::getUserPassword(QString& user, QString& password) const {
    user = m_editUser->text();
    password = m_editPassword->text();
    return user.isEmpty() || password.isEmpty();
}

void DeviceUpdateDlg::setUserName(const QString& name) {
    m_editUser->setText(name);
}

void DeviceUpdateDlg::readFile(std::unique_ptr<char[]>& data, qint64& size) const {
    data.reset();
    size = 0;
    QFile file(m_filePath);
    if (m_filePath.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
    const qint64 total = file.size();
    if (total <= 0 || static_cast<quint64>(total) > qyn::firmware::kMaxPackageSize) return;
    auto bytes = std::make_unique<char[]>(static_cast<std::size_t>(total));
    if (file.read(bytes.get(), total) != total) return;
    data = std::move(bytes);
    size = total;
}

void DeviceUpdateDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int h = height();
    m_comboKind->setGeometry(47, 20, 100, 30);
    m_editPath->setGeometry(167, 20, 385, 30);
    m_btnBrowser->setGeometry(572, 20, 84, 30);
    m_labelUser->setGeometry(47, h - 103, 85, 30);
    m_editUser->setGeometry(132, h - 103, 150, 30);
    m_labelPassword->setGeometry(292, h - 103, 110, 30);
    m_editPassword->setGeometry(402, h - 103, 150, 30);
    m_btnUpdate->setGeometry(572, h - 103, 84, 30);
}
