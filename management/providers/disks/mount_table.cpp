#include "management/providers/disks/mount_table.h"

#include "app/runtime/ascii.h"
#include "management/providers/disks/fs_kinds.h"

#include <libmount/libmount.h>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <tuple>

namespace kestrow::wbem::disks {
namespace {

// Beyond this the file is not a mount table (a hostile or runaway input): 1,000 mounts take
// about 150 kB.
constexpr std::size_t kMaxTableBytes = 64u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A mount entry starts with its id and its parent's id. libmount guesses the table's format from
// its first line, so a first line of anything else would make it read the whole file as fstab:
// only lines of this shape are handed to it (the others would fail its parser anyway).
bool StartsLikeMountEntry(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  const std::size_t firstDigits = i;
  while (i < line.size() && IsAsciiDigit(line[i])) ++i;
  if (i == firstDigits || i == line.size() || !IsBlank(line[i])) return false;
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i < line.size() && IsAsciiDigit(line[i]);
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

struct TableDeleter {
  void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterDeleter {
  void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Whether stat can give a mount of this type another device number than the table does (a btrfs
// subvolume's), and can be asked while listing: in-kernel filesystems on this machine's own
// devices. Userspace (fuse) and stacked filesystems are left alone: a daemon or a lower layer
// that does not answer would hang the listing, and their roots carry the table's number anyway.
bool StatMaySplit(std::string_view type) {
  if (KindOfFilesystem(type) != FsKind::Local) return false;
  if (type.starts_with("fuse")) return false;
  return type != "overlay" && type != "aufs" && type != "unionfs" && type != "shiftfs";
}

// Whether a path may be walked through a mount of this type while listing: not through one whose
// server or daemon might not answer.
bool WalkableWhileListing(std::string_view type) {
  const FsKind kind = KindOfFilesystem(type);
  return kind != FsKind::Network && kind != FsKind::Unknown && kind != FsKind::Removable && !type.starts_with("fuse");
}

// Bad entries are skipped; the rest of the table is still read.
int SkipBadEntry(libmnt_table*, const char*, int) { return 1; }

}  // namespace

std::vector<MountRecord> ParseMountInfo(std::string_view text) {
  std::string entries;
  entries.reserve(text.size());
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // The kernel escapes what could break a line; a NUL byte means the text is not a mount table.
    if (line.find('\0') == std::string_view::npos && StartsLikeMountEntry(line)) {
      entries.append(line);
      entries.push_back('\n');
    }
    start = end + 1;
  }

  std::vector<MountRecord> records;
  if (entries.empty()) return records;

  std::unique_ptr<libmnt_table, TableDeleter> table(mnt_new_table());
  if (!table) return records;
  mnt_table_set_parser_errcb(table.get(), SkipBadEntry);
  std::unique_ptr<std::FILE, FileCloser> stream(fmemopen(entries.data(), entries.size(), "r"));
  if (!stream) return records;
  // A failure part way keeps what was read before it.
  mnt_table_parse_stream(table.get(), stream.get(), "mountinfo");

  std::unique_ptr<libmnt_iter, IterDeleter> iter(mnt_new_iter(MNT_ITER_FORWARD));
  if (!iter) return records;
  records.reserve(static_cast<std::size_t>(std::max(0, mnt_table_get_nents(table.get()))));
  libmnt_fs* fs = nullptr;
  while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
    MountRecord record;
    record.id = mnt_fs_get_id(fs);
    record.parentId = mnt_fs_get_parent_id(fs);
    const dev_t devno = mnt_fs_get_devno(fs);
    record.major = major(devno);
    record.minor = minor(devno);
    record.root = Text(mnt_fs_get_root(fs));
    record.target = Text(mnt_fs_get_target(fs));
    record.fsType = Text(mnt_fs_get_fstype(fs));
    record.source = Text(mnt_fs_get_source(fs));
    if (record.target.empty()) continue;
    records.push_back(std::move(record));
  }
  return records;
}

MountTableRead ReadMountTable(const std::string& path) {
  MountTableRead result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      break;
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxTableBytes) {
      result.error = EFBIG;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (result.error == 0) result.records = ParseMountInfo(text);
  return result;
}

std::vector<std::size_t> SelectDrives(const std::vector<MountRecord>& records, const StatDevice& statDevice) {
  if (!statDevice) return SelectDrives(records, StatDevices());
  return SelectDrives(records, StatDevices([&](const std::vector<std::size_t>& asked) {
    std::vector<std::optional<DeviceNumber>> seen;
    seen.reserve(asked.size());
    for (std::size_t i : asked) seen.push_back(statDevice(records[i]));
    return seen;
  }));
}

std::vector<std::size_t> SelectDrives(const std::vector<MountRecord>& records, const StatDevices& statDevices) {
  const std::size_t n = records.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;

  // 1. The top mount of each mount point.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(records[a].target, a) < std::tie(records[b].target, b);
  });
  std::vector<std::size_t> tops;
  std::vector<int> underneath;  // ids that another mount of the same point sits on
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin + 1;
    while (end < n && records[order[end]].target == records[order[begin]].target) ++end;
    std::size_t top = order[end - 1];  // latest in the table
    if (end - begin > 1) {
      underneath.clear();
      for (std::size_t k = begin; k < end; ++k) {
        const MountRecord& r = records[order[k]];
        if (r.parentId != r.id) underneath.push_back(r.parentId);
      }
      std::sort(underneath.begin(), underneath.end());
      for (std::size_t k = end; k-- > begin;) {
        if (!std::binary_search(underneath.begin(), underneath.end(), records[order[k]].id)) {
          top = order[k];
          break;
        }
      }
    }
    tops.push_back(top);
    begin = end;
  }

  // 2. Drives only.
  std::erase_if(tops, [&](std::size_t i) { return KindOfFilesystem(records[i].fsType) == FsKind::Pseudo; });

  // 3. One drive per device number as stat gives it, where stat can say more than the table.
  std::vector<DeviceNumber> numbers(n);
  for (std::size_t i : tops) numbers[i] = DeviceNumber{records[i].major, records[i].minor};
  if (statDevices) {
    // The mount point's path runs through the mounts it lies on; none may be one that could hang.
    std::vector<std::pair<int, std::size_t>> byId;
    byId.reserve(n);
    for (std::size_t i = 0; i < n; ++i) byId.emplace_back(records[i].id, i);
    std::sort(byId.begin(), byId.end());
    const auto reachable = [&](std::size_t i) {
      int parent = records[i].parentId;
      for (std::size_t depth = 0; depth < n; ++depth) {
        const auto it = std::lower_bound(byId.begin(), byId.end(), std::make_pair(parent, std::size_t{0}));
        if (it == byId.end() || it->first != parent) return true;  // the namespace's root
        const MountRecord& below = records[it->second];
        if (!WalkableWhileListing(below.fsType)) return false;
        if (below.parentId == below.id) return true;
        parent = below.parentId;
      }
      return true;
    };
    std::vector<std::size_t> byNumber;
    for (std::size_t i : tops) {
      if (StatMaySplit(records[i].fsType)) byNumber.push_back(i);
    }
    const auto tableNumber = [&](std::size_t i) { return std::make_pair(records[i].major, records[i].minor); };
    std::sort(byNumber.begin(), byNumber.end(),
              [&](std::size_t a, std::size_t b) { return std::make_pair(tableNumber(a), a) < std::make_pair(tableNumber(b), b); });
    std::vector<std::size_t> asked;
    for (std::size_t k = 0; k < byNumber.size(); ++k) {
      const bool shared = (k > 0 && tableNumber(byNumber[k - 1]) == tableNumber(byNumber[k])) ||
                          (k + 1 < byNumber.size() && tableNumber(byNumber[k + 1]) == tableNumber(byNumber[k]));
      const std::size_t i = byNumber[k];
      if (!shared || (records[i].major == 0 && records[i].minor == 0) || !reachable(i)) continue;
      asked.push_back(i);
    }
    if (!asked.empty()) {
      const std::vector<std::optional<DeviceNumber>> seen = statDevices(asked);
      for (std::size_t k = 0; k < asked.size() && k < seen.size(); ++k) {
        if (seen[k]) numbers[asked[k]] = *seen[k];
      }
    }
  }
  struct Key {
    unsigned major, minor;
    std::string_view source;  // network mounts only
    std::size_t alone;        // mounts without a device number are never merged
    auto operator<=>(const Key&) const = default;
  };
  const auto keyOf = [&](std::size_t i) {
    const MountRecord& r = records[i];
    const bool noDevice = r.major == 0 && r.minor == 0;
    const bool network = KindOfFilesystem(r.fsType) == FsKind::Network;
    return Key{numbers[i].major, numbers[i].minor, network ? std::string_view(r.source) : std::string_view(),
               noDevice ? i + 1 : 0};
  };
  const auto preferred = [&](std::size_t a, std::size_t b) {  // a makes the better drive
    const MountRecord& x = records[a];
    const MountRecord& y = records[b];
    return std::make_tuple(x.root != "/", x.root.size(), x.target.size(), std::string_view(x.target), a) <
           std::make_tuple(y.root != "/", y.root.size(), y.target.size(), std::string_view(y.target), b);
  };
  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(tops.size());
  for (std::size_t i : tops) keyed.emplace_back(keyOf(i), i);
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return preferred(a.second, b.second);
  });
  std::vector<std::size_t> drives;
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    if (k == 0 || keyed[k].first != keyed[k - 1].first) drives.push_back(keyed[k].second);
  }
  std::sort(drives.begin(), drives.end());
  return drives;
}

std::string ProductText(std::uint64_t count, std::uint64_t unit) {
  __extension__ using Wide = unsigned __int128;
  Wide product = static_cast<Wide>(count) * unit;  // at most (2^64 - 1)^2: fits in 128 bits
  char digits[40];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(product % 10));
    product /= 10;
  } while (product != 0);
  std::string text(n, '0');
  for (std::size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  return text;
}

}  // namespace kestrow::wbem::disks
