/*
 * Takes the one-line text from qyn::Base64Encode and copies it out with a CR LF after each full
 * line. The output size is worked out first, so nothing is written unless everything fits.
 */
#include "foundation/text/Base64Encoder.h"

#include <cstring>
#include <string>

#include "foundation/text/Base64.h"

int CBase64Encoder::Encode(std::span<const uint8_t> in, std::span<char> out) const {
    const std::string text = qyn::Base64Encode(in, false);
    const size_t n = text.size();
    const bool endsInPad = n > 0 && text[n - 1] == '=';

    // A break follows every lineLength-th character except the closing "=".
    const size_t lineLength = m_lineLength > 0 ? static_cast<size_t>(m_lineLength) : 0;
    // With lineLength 4 and 8 characters ending in "=", 8 / 4 = 2 breaks, less the one after the
    // final "=", so total is 10.
    size_t breaks = 0;
    if (lineLength > 0) {
        breaks = n / lineLength;
        if (breaks > 0 && n % lineLength == 0 && endsInPad) --breaks;
    }
    const size_t total = n + 2 * breaks;
    if (total + 1 > out.size() || total > 0x7FFFFFFF) return -1;

    size_t w = 0;
    size_t column = 0;
    for (size_t i = 0; i < n; ++i) {
        out[w++] = text[i];
        if (lineLength == 0 || ++column != lineLength) continue;
        column = 0;
        if (i + 1 == n && endsInPad) continue;
        out[w++] = '\r';
        out[w++] = '\n';
    }
    out[w] = '\0';
    return static_cast<int>(w);
}
