/*
 * Builds the translated texts for a password that fails the strong rule or a device's byte limit:
 * a refusal naming its reason and the rule, a UTF-8 length test, and a row text that adds the
 * device rule only when asked.
 */
#include "app/window/PasswordRefusal.h"

#include "foundation/crypto/SecureWipe.h"
#include "foundation/settings/Translator.h"
#include "foundation/text/PasswordRules.h"

namespace qyn {

namespace {
constexpr int kMinLength = 8;
constexpr int kMaxLength = 16;
}  // namespace

QString strongPasswordRefusal(const QString& password) {
    const WipedString local(password.toLocal8Bit().toStdString());
    if (IsStrongPassword(local.str(), kMinLength, kMaxLength)) return {};
    const CTranslator& tr = CTranslator::Instance();
    // Any other failure, too short included, reads as too weak; a 17-byte password reads as too
    // long.
    const bool tooLong = local.str().size() > static_cast<std::size_t>(kMaxLength);
    return tr.Translate(tooLong ? "IDCS_PWD_TOO_LONG" : "IDCS_PWD_TOO_WEAK") + QLatin1Char(' ') +
           tr.Translate("IDCS_EXPORT_PWD_TIPS");
}

bool breaksDeviceByteRule(std::string_view utf8) {
    // A 15-byte form passes; 16 bytes break the rule.
    return utf8.size() > kDevicePasswordBytes;
}

QString weakPasswordRowText(const QString& text, bool byteRule) {
    if (!byteRule) return text;
    return text + QStringLiteral(". ") + CTranslator::Instance().Translate("IDCS_DEVICE_PWD_RULE");
}

}  // namespace qyn
