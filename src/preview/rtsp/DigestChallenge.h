// The Digest challenge of a WWW-Authenticate header (RFC 2617): scheme and
// parameter names in any case, values as tokens or quoted strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qyn {

struct DigestChallenge {
    // Longer fields are refused, never cut: a cut nonce only earns another
    // 401, and each one counts against the account.
    static constexpr std::size_t kMaxField = 127;

    std::string realm;
    std::string nonce;
    std::string opaque;
    bool stale = false;
};

// False for another scheme, a missing realm or nonce, an algorithm other than
// MD5, a field over kMaxField bytes, a field holding a quote, backslash or
// control character (it could not be sent back quoted), or broken syntax.
[[nodiscard]] bool ParseDigestChallenge(std::string_view header, DigestChallenge& out);

// A text that can stand inside a quoted header value as it is.
bool IsQuotableText(std::string_view text);

}  // namespace qyn
