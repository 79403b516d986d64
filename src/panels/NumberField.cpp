#include "panels/NumberField.h"

namespace qyn {

std::optional<std::int64_t> checkedNumber(const QString& text, std::int64_t smallest,
                                          std::int64_t largest) {
    if (text.isEmpty()) return std::nullopt;
    // Past this every value is out of any range a field has, and the sum
    // cannot overflow.
    constexpr std::int64_t kBeyond = std::int64_t{1} << 40;
    std::int64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        if (value < kBeyond) value = value * 10 + (c.unicode() - u'0');
    }
    if (value < smallest || value > largest) return std::nullopt;
    return value;
}

}  // namespace qyn
