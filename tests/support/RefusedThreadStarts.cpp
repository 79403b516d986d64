/*
 * Replaces pthread_create, unless built under a sanitizer, to refuse thread starts while a
 * RefusedThreadStarts lives. The counters are thread_local, so only the thread that made the
 * object is affected. Every other call goes on to the next definition, which dlsym finds.
 */
#include "support/RefusedThreadStarts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

#include "support/Sanitized.h"

#ifdef QYN_TEST_SANITIZED
#define QYN_TEST_OWN_THREAD_CREATE 0
#else
#define QYN_TEST_OWN_THREAD_CREATE 1
#endif

namespace {

thread_local int toMake = 0;
thread_local int toRefuse = 0;
thread_local int refusedSoFar = 0;

}  // namespace

#if QYN_TEST_OWN_THREAD_CREATE
// Every thread of the binary is made here: the C++ library's threads come
// through this definition before the C library's.
extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept {
    // The allowed starts are used up first. With made 2 and count 1, two threads are made, the
    // third gets EAGAIN, and later ones are made.
    if (toMake > 0) {
        --toMake;
    } else if (toRefuse > 0) {
        --toRefuse;
        ++refusedSoFar;
        return EAGAIN;
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attr, start, arg);
}
#endif

namespace qyntest {

RefusedThreadStarts::RefusedThreadStarts(int count, int made) {
    toMake = made;
    toRefuse = count;
    refusedSoFar = 0;
}

RefusedThreadStarts::~RefusedThreadStarts() {
    toMake = 0;
    toRefuse = 0;
}

int RefusedThreadStarts::refused() const {
    return refusedSoFar;
}

bool RefusedThreadStarts::available() {
    return QYN_TEST_OWN_THREAD_CREATE != 0;
}

}  // namespace qyntest
