// QYN_TEST_SANITIZED is defined where the build runs under a sanitizer,
// which owns the allocator and thread creation: tests that replace either
// step aside there.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QYN_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QYN_TEST_SANITIZED 1
#endif
