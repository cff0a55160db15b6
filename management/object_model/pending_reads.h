#pragma once
// Reads in flight that some lazy properties of objects wait for: a drive's figures, read on worker
// threads under a deadline. A caller that must not wait in a property read (the window's thread)
// asks to be told when they have settled, and reads the properties then, at once.

#include <functional>

namespace kestrow::wbem {

class PendingReads {
 public:
  virtual ~PendingReads() = default;
  // Starts the reads if they have not started, and calls `settled` once, on any thread, as soon
  // as no property read waits for them any more: each has ended or been given up at its deadline.
  // Calls it at once, on this thread, when that is so already. `settled` must not raise. May raise
  // std::bad_alloc (before anything is registered) or a RuntimeError when the reads cannot start;
  // `settled` is then never called.
  virtual void OnSettled(std::function<void()> settled) = 0;
};

}  // namespace kestrow::wbem
