// Clang's thread-safety attributes: the clang build checks them with
// -Wthread-safety; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QYN_TSA(x) __attribute__((x))
#else
#define QYN_TSA(x)
#endif

#define QYN_CAPABILITY(x) QYN_TSA(capability(x))
#define QYN_SHARED_CAPABILITY(x) QYN_TSA(shared_capability(x))
#define QYN_SCOPED_CAPABILITY QYN_TSA(scoped_lockable)
#define QYN_GUARDED_BY(x) QYN_TSA(guarded_by(x))
#define QYN_PT_GUARDED_BY(x) QYN_TSA(pt_guarded_by(x))
#define QYN_REQUIRES(...) QYN_TSA(requires_capability(__VA_ARGS__))
#define QYN_REQUIRES_SHARED(...) QYN_TSA(requires_shared_capability(__VA_ARGS__))
#define QYN_EXCLUDES(...) QYN_TSA(locks_excluded(__VA_ARGS__))
#define QYN_ACQUIRE(...) QYN_TSA(acquire_capability(__VA_ARGS__))
#define QYN_RELEASE(...) QYN_TSA(release_capability(__VA_ARGS__))
#define QYN_TRY_ACQUIRE(...) QYN_TSA(try_acquire_capability(__VA_ARGS__))
#define QYN_ACQUIRE_SHARED(...) QYN_TSA(acquire_shared_capability(__VA_ARGS__))
#define QYN_RELEASE_SHARED(...) QYN_TSA(release_shared_capability(__VA_ARGS__))
#define QYN_RELEASE_GENERIC(...) QYN_TSA(release_generic_capability(__VA_ARGS__))
#define QYN_TRY_ACQUIRE_SHARED(...) QYN_TSA(try_acquire_shared_capability(__VA_ARGS__))
// For a check that ends the program unless the capability is held: the
// analysis counts it as held from the call on.
#define QYN_ASSERT_CAPABILITY(x) QYN_TSA(assert_capability(x))
#define QYN_ASSERT_SHARED_CAPABILITY(x) QYN_TSA(assert_shared_capability(x))
// Lock order: a capability taken while another is held must be listed after
// it (checked with -Wthread-safety-beta).
#define QYN_ACQUIRED_BEFORE(...) QYN_TSA(acquired_before(__VA_ARGS__))
#define QYN_ACQUIRED_AFTER(...) QYN_TSA(acquired_after(__VA_ARGS__))
#define QYN_RETURN_CAPABILITY(x) QYN_TSA(lock_returned(x))
#define QYN_NO_THREAD_SAFETY_ANALYSIS QYN_TSA(no_thread_safety_analysis)
