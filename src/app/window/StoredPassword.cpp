#include "app/window/StoredPassword.h"

#include <QSettings>
#include <QString>

#include "app/Edition.h"
#include "foundation/crypto/Digests.h"
#include "foundation/crypto/RsaCrypt.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/settings/IniFile.h"
#include "foundation/text/Base64.h"

namespace qyn {

namespace {

// A key is longer than the settings reader keeps of a value (a private key of
// 2048 bits is 2240 characters), so the pair is read whole.
std::string readKey(const char* key, const char* builtIn) {
    const QString path = QString::fromStdWString(GetAppIni().Path());
    const QSettings settings(path, QSettings::IniFormat);
    const QString value = settings.value(QStringLiteral("CONFIG/") + QLatin1String(key)).toString();
    if (value.isEmpty()) return builtIn;
    return value.toStdString();
}

}  // namespace

std::string passwordPublicKey() {
    return readKey("PasswordPublicKey", kPasswordPublicKey);
}

std::string passwordPrivateKey() {
    return readKey("PasswordPrivateKey", kPasswordPrivateKey);
}

std::string defaultExportDigest() {
    return GetAppIni().GetStringA("DefaultExportDigest", edition::kDefaultExportDigest, "CONFIG");
}

QString exportPasswordDigest(const QString& password) {
    // Every UTF-8 byte, so that a password outside ASCII opens what it set.
    qyn::WipedString bytes(password.toUtf8().toStdString());
    char hex[33] = {};
    // hex holds the 33 characters it needs, so this cannot fail.
    (void)CalcMd5Hex(bytes.str().data(), bytes.str().size(), hex, true);
    return QString::fromLatin1(hex);
}

QString storedExportDigest() {
    return QString::fromStdString(
        GetUserIni().GetStringA("ExportPassword", qyn::defaultExportDigest(), "CONFIG"));
}

}  // namespace qyn

std::string encryptStoredPassword(const std::string& password) {
    std::string pem;
    if (!Base64Decode(qyn::passwordPublicKey(), pem, true)) return {};
    std::string cipher;
    if (!RsaPublicEncrypt(pem, password, cipher)) return {};
    std::string stored;
    if (!Base64Encode(cipher, stored, true)) return {};
    return stored;
}

bool decryptStoredPassword(const std::string& stored, std::string& password) {
    qyn::WipedString pem;
    if (!Base64Decode(qyn::passwordPrivateKey(), pem.str(), true)) return false;
    std::string cipher;
    if (!Base64Decode(stored, cipher, true)) return false;
    qyn::WipedString plain;
    if (!RsaPrivateDecrypt(pem.str(), cipher, plain.str())) return false;
    password = plain.str();
    return true;
}
