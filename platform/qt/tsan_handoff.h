// Qt hands posted events from thread to thread under locks of its own that
// the thread sanitizer cannot see (Qt is not built for it): a poster marks
// an event released before posting it, its receiver acquired when it
// arrives. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define ANNOTATE_HANDOFF_RELEASE(address) __tsan_release(address)
#define ANNOTATE_HANDOFF_ACQUIRE(address) __tsan_acquire(address)
#else
#define ANNOTATE_HANDOFF_RELEASE(address) static_cast<void>(address)
#define ANNOTATE_HANDOFF_ACQUIRE(address) static_cast<void>(address)
#endif
