#pragma once
// Reading a small file whole: /proc and /sys files. Interrupted calls are
// retried and short reads read on, here and nowhere else; what does not fit is said, not cut
// silently, since a cut line would cut a number.

#include "management/linux/system_calls.h"

#include <cstddef>
#include <span>
#include <string>

namespace kestrow::os {

struct SmallFileRead {
  std::size_t size = 0;  // the bytes read into the buffer (all of them when the file is cut)
  int error = 0;         // errno of the open or read that failed; 0 when it was read
  bool cut = false;      // the file has more than the buffer holds
  bool ok() const { return error == 0 && !cut; }
};

// Reads the open descriptor `fd` to its end into `buffer`.
SmallFileRead ReadToEnd(int fd, std::span<char> buffer, const SystemCalls& calls = RealSystemCalls());

// Opens `path` as openat does from `dirFd` (AT_FDCWD, or a directory's descriptor; an absolute
// path ignores it), read-only, close-on-exec, never as a controlling terminal, and with
// `extraFlags` (O_NONBLOCK for an attribute that could stand for a device), and reads it whole
// into `buffer`.
SmallFileRead ReadSmallFile(int dirFd, const char* path, std::span<char> buffer, int extraFlags = 0,
                            const SystemCalls& calls = RealSystemCalls());

struct SmallFileText {
  std::string text;  // what was read (the first maxBytes when cut)
  int error = 0;
  bool cut = false;
  bool ok() const { return error == 0 && !cut; }
};

// The same into a string of at most `maxBytes`, grown as the file is read: for a file whose
// usual size is far below its bound.
SmallFileText ReadSmallFile(int dirFd, const char* path, std::size_t maxBytes, int extraFlags = 0,
                            const SystemCalls& calls = RealSystemCalls());

}  // namespace kestrow::os
