// Passwords held in Qt strings are overwritten before they are let go, and
// measured without a copy.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

#include "foundation/crypto/SecureWipe.h"

namespace qyn {

inline void wipeText(QString& text) {
    if (!text.isEmpty()) secureWipe(text.data(), static_cast<std::size_t>(text.size()) * 2);
    text.clear();
}

inline void wipeText(QByteArray& bytes) {
    if (!bytes.isEmpty()) secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

// The length of the text's UTF-8 form, counted without making a copy of it.
inline qsizetype utf8Size(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            n += 4;
            ++i;
        } else {
            n += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return n;
}

}  // namespace qyn
