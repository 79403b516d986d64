/*
 * Parses a Digest WWW-Authenticate value by hand, reading it as a view. It skips leading blanks,
 * requires the word Digest in any case followed by a space or tab, then reads comma-separated
 * name=value pairs whose values are either tokens or quoted strings with backslash escapes. It
 * keeps realm, nonce, opaque and stale, checks algorithm, and ignores other names after checking
 * their syntax and length. Results are built in a local value and copied to out only on success.
 */
#include "preview/rtsp/DigestChallenge.h"

#include "preview/rtsp/RtspDemux.h"

namespace qyn {
namespace {

// Only space and tab count as blanks; CR and LF do not.
bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// Token characters are printable non-space ASCII other than comma, equals sign and double quote.
bool isTokenChar(char c) {
    return c > 0x20 && c < 0x7F && c != ',' && c != '=' && c != '"';
}

}  // namespace

// Empty text passes. Bytes of 0x80 and above also pass, because only control characters, DEL,
// quote and backslash are refused.
bool IsQuotableText(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

bool ParseDigestChallenge(std::string_view h, DigestChallenge& out) {
    DigestChallenge c;
    while (!h.empty() && isSpace(h.front())) h.remove_prefix(1);
    // "Digest" with nothing after it (6 bytes) fails, and so does a name such as "Digestx".
    if (h.size() < 7 || !EqualsNoCase(h.substr(0, 6), "Digest") || !isSpace(h[6])) return false;
    h.remove_prefix(7);
    bool haveRealm = false, haveNonce = false;
    for (;;) {
        while (!h.empty() && (isSpace(h.front()) || h.front() == ',')) h.remove_prefix(1);
        if (h.empty()) break;
        std::size_t n = 0;
        while (n < h.size() && isTokenChar(h[n])) ++n;
        // The character where a name should start is not a token character, for example '=' or
        // '"'.
        if (n == 0) return false;
        const std::string_view name = h.substr(0, n);
        h.remove_prefix(n);
        while (!h.empty() && isSpace(h.front())) h.remove_prefix(1);
        if (h.empty() || h.front() != '=') return false;
        h.remove_prefix(1);
        while (!h.empty() && isSpace(h.front())) h.remove_prefix(1);
        std::string value;
        if (!h.empty() && h.front() == '"') {
            h.remove_prefix(1);
            bool closed = false;
            while (!h.empty()) {
                char ch = h.front();
                h.remove_prefix(1);
                if (ch == '"') {
                    closed = true;
                    break;
                }
                // A backslash takes the next character as it is; a backslash at the very end
                // fails.
                if (ch == '\\') {
                    if (h.empty()) return false;
                    ch = h.front();
                    h.remove_prefix(1);
                }
                // The length is checked before each character is added, so a quoted value stops
                // growing once it passes kMaxField.
                if (value.size() > DigestChallenge::kMaxField) return false;
                value.push_back(ch);
            }
            if (!closed) return false;
        } else {
            // A token value may be empty, as in "realm=,", and an empty realm or nonce then fails
            // the final check.
            std::size_t t = 0;
            while (t < h.size() && isTokenChar(h[t])) ++t;
            value.assign(h.substr(0, t));
            h.remove_prefix(t);
        }
        while (!h.empty() && isSpace(h.front())) h.remove_prefix(1);
        // Only a comma or the end may follow a value, so "nonce=abc def" fails.
        if (!h.empty() && h.front() != ',') return false;
        if (value.size() > DigestChallenge::kMaxField) return false;
        // If a name repeats, the later value replaces the earlier one.
        if (EqualsNoCase(name, "realm")) {
            if (!IsQuotableText(value)) return false;
            c.realm = std::move(value);
            haveRealm = true;
        } else if (EqualsNoCase(name, "nonce")) {
            if (!IsQuotableText(value)) return false;
            c.nonce = std::move(value);
            haveNonce = true;
        } else if (EqualsNoCase(name, "opaque")) {
            if (!IsQuotableText(value)) return false;
            c.opaque = std::move(value);
        } else if (EqualsNoCase(name, "stale")) {
            // Only "true" in any case sets stale; every other value clears it.
            c.stale = EqualsNoCase(value, "true");
        } else if (EqualsNoCase(name, "algorithm")) {
            // A missing algorithm is accepted, and "MD5-sess" is refused.
            if (!EqualsNoCase(value, "MD5")) return false;
        }
    }
    if (!haveRealm || !haveNonce || c.realm.empty() || c.nonce.empty()) return false;
    out = std::move(c);
    return true;
}

}  // namespace qyn
