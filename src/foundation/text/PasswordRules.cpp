#include "foundation/text/PasswordRules.h"

#include <regex>
#include <string_view>

namespace {

// The special characters that the devices accept: ` ~ ! @ # $ % ^ & * ( ) - _
// = + [ { ] } \ | ; : ' " , < . > / ?
constexpr std::string_view kStrong =
    R"re(^(?=.*?[A-Z])(?=.*?[a-z])(?=.*?[0-9])(?=.*?[`~!@#$%^&*()\-_=+\[{\]}\\|;:'",<.>/?']).{%min%,%max%}$)re";
constexpr std::string_view kMedium =
    R"re(^(?=.*?[A-Za-z`~!@#$%^&*()\-_=+\[{\]}\\|;:'",<.>/?'])(?=.*?[0-9]).{%min%,%max%}$)re";
constexpr std::string_view kWeak =
    R"re(^(?=.*?[A-Za-z0-9`~!@#$%^&*()\-_=+\[{\]}\\|;:'",<.>/?']).{%min%,%max%}$)re";

void ReplaceFirst(std::string& s, std::string_view what, long long value) {
    const size_t at = s.find(what);
    if (at != std::string::npos) s.replace(at, what.size(), std::to_string(value));
}

bool Check(std::string_view stored, const std::string& password, int minLength, int maxLength) {
    // The pattern spans the whole password, so a longer one can never match;
    // this also keeps the matcher's recursion short on a pasted novel.
    if (maxLength < 0 || password.size() > static_cast<size_t>(maxLength)) return false;
    std::string pattern(stored);
    ReplaceFirst(pattern, "%min%", minLength);
    ReplaceFirst(pattern, "%max%", maxLength);
    try {
        const std::regex re(pattern, std::regex::nosubs);
        return std::regex_search(password, re);
    } catch (const std::regex_error&) {
        // A range whose minimum exceeds its maximum (or is negative) makes no
        // valid expression; no password meets it.
        return false;
    }
}

}  // namespace

bool IsStrongPassword(const std::string& password, int minLength, int maxLength) {
    return Check(kStrong, password, minLength, maxLength);
}

bool IsMediumPassword(const std::string& password, int minLength, int maxLength) {
    return Check(kMedium, password, minLength, maxLength);
}

bool IsWeakPassword(const std::string& password, int minLength, int maxLength) {
    return Check(kWeak, password, minLength, maxLength);
}
