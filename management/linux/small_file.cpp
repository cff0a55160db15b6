#include "management/linux/small_file.h"

#include "management/linux/unique_fd.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace kestrow::os {
namespace {

UniqueFd OpenForReading(int dirFd, const char* path, int extraFlags, const SystemCalls& calls) {
  return OpenAt(dirFd, path, O_RDONLY | O_NOCTTY | extraFlags, calls);
}

// One read, retried while interrupted: the bytes read, 0 at the end, or -1 with errno set.
ssize_t ReadOnce(int fd, char* at, std::size_t room, const SystemCalls& calls) {
  ssize_t got = -1;
  do {
    got = calls.Read(fd, at, room);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Whether `fd` has a byte more to give; -1 with errno for a failed read.
int HasMore(int fd, const SystemCalls& calls) {
  char spare = 0;
  const ssize_t got = ReadOnce(fd, &spare, 1, calls);
  return got < 0 ? -1 : got > 0 ? 1 : 0;
}

}  // namespace

SmallFileRead ReadToEnd(int fd, std::span<char> buffer, const SystemCalls& calls) {
  SmallFileRead result;
  for (;;) {
    if (result.size == buffer.size()) {
      // Full: one byte more tells a file that fits exactly from one that does not.
      const int more = HasMore(fd, calls);
      if (more < 0) result.error = errno;
      result.cut = more > 0;
      return result;
    }
    const ssize_t got = ReadOnce(fd, buffer.data() + result.size, buffer.size() - result.size, calls);
    if (got < 0) {
      result.error = errno;
      return result;
    }
    if (got == 0) return result;
    result.size += static_cast<std::size_t>(got);
  }
}

SmallFileRead ReadSmallFile(int dirFd, const char* path, std::span<char> buffer, int extraFlags,
                            const SystemCalls& calls) {
  const UniqueFd fd = OpenForReading(dirFd, path, extraFlags, calls);
  if (!fd) return SmallFileRead{0, errno, false};
  return ReadToEnd(fd.get(), buffer, calls);
}

SmallFileText ReadSmallFile(int dirFd, const char* path, std::size_t maxBytes, int extraFlags,
                            const SystemCalls& calls) {
  SmallFileText result;
  const UniqueFd fd = OpenForReading(dirFd, path, extraFlags, calls);
  if (!fd) {
    result.error = errno;
    return result;
  }
  std::string& text = result.text;
  for (;;) {
    // Room for one byte beyond the bound, which tells a file that fits from one that does not.
    if (text.size() > maxBytes) {
      text.resize(maxBytes);
      result.cut = true;
      return result;
    }
    const std::size_t used = text.size();
    text.resize(used + std::min(std::max<std::size_t>(used, 4096), maxBytes + 1 - used));
    const ssize_t got = ReadOnce(fd.get(), text.data() + used, text.size() - used, calls);
    const int error = got < 0 ? errno : 0;
    text.resize(used + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (error != 0) {
      result.error = error;
      return result;
    }
    if (got == 0) return result;
  }
}

}  // namespace kestrow::os
