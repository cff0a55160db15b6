#include "management/providers/disks/drive_selection.h"

#include "management/providers/disks/fs_kinds.h"

#include <algorithm>
#include <compare>
#include <numeric>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace kestrow::wbem::disks {
namespace {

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

// Phase 1: the top mount of each mount point, in no particular order.
std::vector<std::size_t> TopMounts(const std::vector<MountRecord>& records) {
  const std::size_t n = records.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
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
  return tops;
}

// Whether the path to a mount point runs through no mount that could hang: walks the parents by
// id up to the namespace's root. `byId` is (id, index) of every record, sorted.
bool ReachableWhileListing(const std::vector<MountRecord>& records, const std::vector<std::pair<int, std::size_t>>& byId,
                           std::size_t i) {
  int parent = records[i].parentId;
  for (std::size_t depth = 0; depth < records.size(); ++depth) {
    const auto it = std::lower_bound(byId.begin(), byId.end(), std::make_pair(parent, std::size_t{0}));
    if (it == byId.end() || it->first != parent) return true;  // the namespace's root
    const MountRecord& below = records[it->second];
    if (!WalkableWhileListing(below.fsType)) return false;
    if (below.parentId == below.id) return true;
    parent = below.parentId;
  }
  return true;
}

// The mounts among `tops` that stat is asked of: local in-kernel ones whose table number another
// of them shares, with a device number, reachable without touching a mount that could hang.
std::vector<std::size_t> MountsToStat(const std::vector<MountRecord>& records, const std::vector<std::size_t>& tops) {
  std::vector<std::pair<int, std::size_t>> byId;
  byId.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) byId.emplace_back(records[i].id, i);
  std::sort(byId.begin(), byId.end());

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
    if (!shared || (records[i].major == 0 && records[i].minor == 0) || !ReachableWhileListing(records, byId, i)) continue;
    asked.push_back(i);
  }
  return asked;
}

// Phase 3: one drive per device number, `numbers` by record; the best mount of each, in table
// order.
std::vector<std::size_t> OnePerDevice(const std::vector<MountRecord>& records, const std::vector<std::size_t>& tops,
                                      const std::vector<DeviceNumber>& numbers) {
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

}  // namespace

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
  std::vector<std::size_t> tops = TopMounts(records);
  // Phase 2: drives only.
  std::erase_if(tops, [&](std::size_t i) { return KindOfFilesystem(records[i].fsType) == FsKind::Pseudo; });

  std::vector<DeviceNumber> numbers(records.size());
  for (std::size_t i : tops) numbers[i] = DeviceNumber{records[i].major, records[i].minor};
  if (statDevices) {
    const std::vector<std::size_t> asked = MountsToStat(records, tops);
    if (!asked.empty()) {
      const std::vector<std::optional<DeviceNumber>> seen = statDevices(asked);
      for (std::size_t k = 0; k < asked.size() && k < seen.size(); ++k) {
        if (seen[k]) numbers[asked[k]] = *seen[k];
      }
    }
  }
  return OnePerDevice(records, tops, numbers);
}

}  // namespace kestrow::wbem::disks
