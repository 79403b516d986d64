// The window's stored device credentials, the export password and the help
// menu that changes them.
#include <QAction>
#include <QTreeWidget>

#include "app/dialogs/AboutDlg.h"
#include "app/dialogs/ModExportPwdDlg.h"
#include "app/dialogs/ModifyDlg.h"
#include "app/window/PasswordRefusal.h"
#include "app/window/StoredPassword.h"
#include "app/window/Velmora_Tool.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/settings/IniFile.h"
#include "foundation/settings/Translator.h"
#include "foundation/text/PasswordRules.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DeviceNetConfigDlg.h"
#include "panels/DevicePwdConfigDlg.h"
#include "panels/DeviceUpdateDlg.h"
#include "widgets/VistaTreeWidget.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

// The help menu's entries, as its actions carry them.
enum HelpEntry { kHelpCredentials = 0, kHelpExportPassword = 1, kHelpAbout = 2, kHelpClose = 3 };

}  // namespace

void Velmora_Tool::getStoredCredentials(QString& user, QString& password) const {
    // Reads the window's current device credentials through deviceCredentials.
    deviceCredentials(user, password);
}

void Velmora_Tool::slot_helpMenuTriggered(QAction* action) {
    QYN_DCHECK_GUI_THREAD();
    // Actions without an int in their data are ignored, as are values outside the four entries.
    if (!action) return;
    bool ok = false;
    const int entry = action->data().toInt(&ok);
    if (!ok) return;
    const QString errorTitle = translated("IDCS_ERROR");
    const QString errorIcon = QStringLiteral(":/skin/Error.png");
    switch (entry) {
        case kHelpCredentials: {
            CModifyDlg dialog(this);
            if (dialog.exec() != QDialog::Accepted) return;
            QString oldUser, oldPassword;
            // The old credentials are read before they are replaced, to tell at the end whether
            // anything changed.
            getStoredCredentials(oldUser, oldPassword);
            QString user, password;
            dialog.getCredentials(user, password);
            // The new credentials take effect at once, and the user name goes into four panels,
            // whatever the file write below does.
            setDeviceCredentials(user, password);
            m_pUpdateDlg->setUserName(user);
            m_pNetDlg->setUserName(user);
            m_pCodeDlg->setUserName(user);
            m_pPwdDlg->setUserName(user);
            CIniFile& ini = GetUserIni();
            bool stored = true;
            // An empty user or password leaves that stored value untouched. stored only turns
            // false on a failed write or a password that cannot be enciphered.
            if (!user.isEmpty()) {
                stored = ini.SetString(L"Username", user.toStdWString(), L"CONFIG");
            }
            if (!password.isEmpty()) {
                qyn::WipedString plain(password.toUtf8().toStdString());
                // A password that cannot be enciphered leaves the stored one.
                const std::string sealed = encryptStoredPassword(plain.str());
                stored = !sealed.empty() && ini.SetStringA("Password", sealed, "CONFIG") && stored;
            }
            // The account holds for this run; the user learns it is not kept.
            if (!stored) showMessage(errorTitle, errorIcon, translated("IDCS_FILE_OPEN_ERROR"));
            if (!user.isEmpty() && !password.isEmpty() &&
                (user != oldUser || password != oldPassword)) {
                // The current row is reloaded only when both fields are set and one differs from
                // before.
                slot_currentItemChanged(m_pTreeWidget->currentItem(), nullptr);
            }
            return;
        }
        case kHelpExportPassword: {
            CModExportPwdDlg dialog(this);
            if (dialog.exec() != QDialog::Accepted) return;
            QString oldPassword, newPassword, confirm;
            dialog.getPasswords(oldPassword, newPassword, confirm);
            // Checks run in this order: strength, then the confirmation, then the old password's
            // digest against the stored one. The first to fail gives the only message.
            if (const QString refusal = qyn::strongPasswordRefusal(newPassword);
                !refusal.isEmpty()) {
                showMessage(errorTitle, errorIcon, refusal);
                return;
            }
            if (newPassword != confirm) {
                showMessage(errorTitle, errorIcon, translated("IDCS_PWD_NOT_EQUAL"));
                return;
            }
            if (qyn::exportPasswordDigest(oldPassword) != qyn::storedExportDigest()) {
                showMessage(errorTitle, errorIcon, translated("IDCS_PWD_ERROR"));
                return;
            }
            // Only the digest of the new password is written, under ExportPassword in CONFIG.
            if (GetUserIni().SetStringA("ExportPassword",
                                        qyn::exportPasswordDigest(newPassword).toStdString(),
                                        "CONFIG")) {
                showMessage(translated("IDCS_TIPS"), QStringLiteral(":/skin/success.png"),
                            translated("IDCS_EXPORT_PWD_SUC"));
            } else {
                showMessage(errorTitle, errorIcon, translated("IDCS_EXPORT_PWD_FAIL"));
            }
            return;
        }
        case kHelpAbout: {
            CAboutDlg dialog(this);
            dialog.exec();
            return;
        }
        case kHelpClose:
            close();
            return;
        default:
            return;
    }
}
