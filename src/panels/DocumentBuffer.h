// A device document leaves a panel as a new buffer holding its text and one
// terminating zero; the length counts the zero. The device job frees it.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

namespace qyn {

inline void toDocumentBuffer(std::string_view text, std::unique_ptr<char[]>& buffer, int& length) {
    buffer = std::make_unique<char[]>(text.size() + 1);  // zero-filled
    std::memcpy(buffer.get(), text.data(), text.size());
    length = static_cast<int>(text.size() + 1);
}

}  // namespace qyn
