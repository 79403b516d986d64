// Counts heap blocks that still hold a secret when they are freed: this test
// binary's operator delete looks into every block before giving it back.
// Include it in exactly one source file of a test binary.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace freedscan {

inline std::atomic<const char*> g_secret{nullptr};
inline std::atomic<std::size_t> g_secretSize{0};
inline std::atomic<int> g_hits{0};

// Looks for the secret in every block freed from now on; the text itself must
// not live on the heap (a short string on the stack or a literal).
inline void watch(std::string_view secret) {
    g_hits = 0;
    g_secretSize = secret.size();
    g_secret = secret.data();
}
inline void stop() {
    g_secret = nullptr;
}
inline int hits() {
    return g_hits.load();
}

inline void inspect(void* p) {
    const char* secret = g_secret.load();
    if (p == nullptr || secret == nullptr) return;
    const std::size_t n = malloc_usable_size(p);
    if (memmem(p, n, secret, g_secretSize.load()) != nullptr) ++g_hits;
}

}  // namespace freedscan

void* operator new(std::size_t n) {
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return ::operator new(n);
}
void operator delete(void* p) noexcept {
    freedscan::inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    ::operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    ::operator delete(p);
}
