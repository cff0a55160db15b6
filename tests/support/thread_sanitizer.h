#pragma once
// Whether this binary is built with ThreadSanitizer: KESTROW_THREAD_SANITIZER is 1 or 0.
// A few machine tests compare this program's figures with those of other programs over the whole
// machine, or re-run themselves through Qt's process handling in a namespace of their own. They test
// what is read, not how threads meet, and under the sanitizer they run ten times slower (so the
// machine changes under them) or inside Qt and GLib code that the sanitizer cannot see the locks
// of. They run in the other builds; under this one they skip and say why.

#if defined(__SANITIZE_THREAD__)
#define KESTROW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTROW_THREAD_SANITIZER 1
#endif
#endif
#ifndef KESTROW_THREAD_SANITIZER
#define KESTROW_THREAD_SANITIZER 0
#endif

#include <gtest/gtest.h>

// Skips the current test under ThreadSanitizer, saying why.
#define KESTROW_SKIP_UNDER_THREAD_SANITIZER(why)                        \
  do {                                                                  \
    if (KESTROW_THREAD_SANITIZER) GTEST_SKIP() << "under ThreadSanitizer: " << (why); \
  } while (false)
