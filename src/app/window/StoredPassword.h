// The stored device password: RSA-enciphered with the build's key pair and
// kept as Base64 text in the per-user settings. The pair and the export
// password's default digest are program settings (section CONFIG), with this
// build's values as their defaults, so an installation can keep its own.
#pragma once

#include <QString>

#include <string>

namespace qyn {

// The build's pair: Base64 (one line) of the PEM texts, a SubjectPublicKeyInfo
// and a PKCS#1 RSA private key of 2048 bits.
extern const char kPasswordPublicKey[];
extern const char kPasswordPrivateKey[];

// The program settings' values, or the build's.
std::string passwordPublicKey();
std::string passwordPrivateKey();
std::string defaultExportDigest();

// The export password's digest: MD5 of its UTF-8 bytes, 32 capitals.
QString exportPasswordDigest(const QString& password);
// ExportPassword of the per-user settings, or the default digest.
QString storedExportDigest();

}  // namespace qyn

// The Password form of an 8-bit password; empty when it cannot be made.
[[nodiscard]] std::string encryptStoredPassword(const std::string& password);
// The password of a stored text; false, password unchanged, when the text
// does not decipher with the private key.
[[nodiscard]] bool decryptStoredPassword(const std::string& stored, std::string& password);
