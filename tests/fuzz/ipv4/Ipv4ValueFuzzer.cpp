// Address texts typed by users and read from devices reach the strict reader;
// it must stay in bounds, and whatever it takes must print back to a text it
// reads to the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <QString>

#include "foundation/text/Ipv4Value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = qyn::ipv4Value(text);
    if (value) {
        if (size < 7 || size > 15) std::abort();
        char canonical[16];
        std::snprintf(canonical, sizeof canonical, "%u.%u.%u.%u", *value >> 24,
                      (*value >> 16) & 0xff, (*value >> 8) & 0xff, *value & 0xff);
        if (qyn::ipv4Value(std::string_view(canonical)) != value) std::abort();
    }
    // The QString form agrees with the byte form on every ASCII text.
    const QString wide = QString::fromLatin1(text.data(), static_cast<qsizetype>(size));
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && qyn::ipv4Value(QStringView(wide)) != value) std::abort();
    return 0;
}
