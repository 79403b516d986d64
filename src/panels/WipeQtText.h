// Passwords held in Qt strings are overwritten before they are let go.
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

}  // namespace qyn
