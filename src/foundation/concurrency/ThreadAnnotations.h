// Clang's thread-safety attributes: the clang build checks them with
// -Wthread-safety; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QYN_TSA(x) __attribute__((x))
#else
#define QYN_TSA(x)
#endif

#define QYN_CAPABILITY(x) QYN_TSA(capability(x))
#define QYN_SCOPED_CAPABILITY QYN_TSA(scoped_lockable)
#define QYN_GUARDED_BY(x) QYN_TSA(guarded_by(x))
#define QYN_PT_GUARDED_BY(x) QYN_TSA(pt_guarded_by(x))
#define QYN_REQUIRES(...) QYN_TSA(requires_capability(__VA_ARGS__))
#define QYN_EXCLUDES(...) QYN_TSA(locks_excluded(__VA_ARGS__))
#define QYN_ACQUIRE(...) QYN_TSA(acquire_capability(__VA_ARGS__))
#define QYN_RELEASE(...) QYN_TSA(release_capability(__VA_ARGS__))
#define QYN_TRY_ACQUIRE(...) QYN_TSA(try_acquire_capability(__VA_ARGS__))
#define QYN_RETURN_CAPABILITY(x) QYN_TSA(lock_returned(x))
#define QYN_NO_THREAD_SAFETY_ANALYSIS QYN_TSA(no_thread_safety_analysis)
