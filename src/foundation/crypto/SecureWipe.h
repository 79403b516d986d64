// Wiping secrets from memory in a way the compiler may not drop: a plain
// fill of a buffer that dies next is a dead store and may vanish.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace qyn {

void secureWipe(void* data, std::size_t size) noexcept;

// The whole capacity, not only the current size: a shrunk string keeps its
// old bytes behind the end.
void secureWipe(std::string& text) noexcept;
template <class T>
void secureWipe(std::vector<T>& bytes) noexcept {
    secureWipe(bytes.data(), bytes.capacity() * sizeof(T));
}
template <class T, std::size_t N>
void secureWipe(std::span<T, N> bytes) noexcept {
    secureWipe(bytes.data(), bytes.size_bytes());
}

// A string that wipes its bytes when it dies.
class WipedString {
public:
    WipedString() = default;
    explicit WipedString(std::string text) : text_(std::move(text)) {}
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { secureWipe(text_); }

    std::string& str() noexcept { return text_; }
    const std::string& str() const noexcept { return text_; }

private:
    std::string text_;
};

}  // namespace qyn
