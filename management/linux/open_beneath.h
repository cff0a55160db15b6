#pragma once
// Opening a file beneath a directory and only there: a name a directory holds, whose resolution
// may neither leave the directory (through "..", an absolute link or a link that climbs), nor
// follow a /proc link that leads anywhere (a "magic" link), nor cross into another mount. For
// paths built from what the system lists (a mount's source beneath /dev, a process's files beneath
// /proc/PID), which could otherwise be made to lead to any file on the machine.

#include "management/linux/system_calls.h"
#include "management/linux/unique_fd.h"

namespace kestrow::os {

// Opens the existing file `relativePath` beneath `dirFd` with `flags` (O_CLOEXEC is added; O_CREAT
// is not for this). openat2 with RESOLVE_BENEATH, RESOLVE_NO_MAGICLINKS and RESOLVE_NO_XDEV; on a
// kernel without openat2 (ENOSYS, or EPERM from a filter that refuses it), the path is walked one
// component at a time without following links, refusing ".." and absolute links, following a
// relative link within the directory, and refusing a step onto another mount. The way out is
// refused with EXDEV, a magic link with ELOOP, as openat2 does; any other failure is the open's
// own. No descriptor and errno set on failure.
UniqueFd OpenBeneath(int dirFd, const char* relativePath, int flags, const SystemCalls& calls = RealSystemCalls());

}  // namespace kestrow::os
