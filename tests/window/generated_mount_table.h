#pragma once
// A large mount table written at run time, with stand-ins for its mount points, for the scale test
// and the benchmark of the disk checks.
//
// Mounts come in groups of twenty, in table order:
//   0-11  a local ext4 drive on a device of its own, /mnt/dNNNNN         a drive
//   12    an ext4 drive at /cover/NNNNN, with 13 stacked on it          hidden
//   13    a tmpfs on top of 12                                          a RAM disk
//   14    a bind mount of the group's first drive, of a subdirectory    the same device
//   15    a bind mount of the group's second drive, at a longer point   the same device
//   16    an ext4 drive at /stack/NNNNN, with 17 stacked on it          hidden
//   17    another ext4 drive on top of 16                               a drive
//   18    a tmpfs                                                       a RAM disk
//   19    an nfs share                                                  a network drive
// so thirteen in twenty are local fixed drives. Each stand-in is a link to /proc, whose free space
// is 0 and which has no label of its own: what the lines show does not move while they are read.
// Each drive's label ("dNNNNN") comes from a udev by-label link, or from an entry of libblkid's
// cache, or from nowhere (then every label is unknown).

#include "management/providers/disks/disk_provider.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kestrow::testing {

enum class GeneratedLabels { None, Links, BlkidCache };

struct GeneratedMounts {
  std::filesystem::path root;  // holds everything below
  QString mountInfo;           // the table
  QString mountPrefix;         // the stand-ins, by mount point
  QString devRoot;             // a file for each drive's device node
  QString byLabelDir;          // udev's links by label (an empty directory unless they give the labels)
  QString blkidCache;          // libblkid's cache file (none unless it gives the labels)
  QStringList expectedLines;   // the report lines below any threshold above 0, in table order
  QStringList networkDrives;   // the nfs mount points
  int driveCount = 0;
};

// Writes a table of `count` mounts under `root` (an empty directory). Returns false, with `error`
// set, when a file cannot be made.
inline bool GenerateMounts(const std::filesystem::path& root, int count, GeneratedLabels labels,
                           GeneratedMounts& out, std::string& error) {
  namespace fs = std::filesystem;
  out = GeneratedMounts{};
  out.root = root;
  const fs::path prefix = root / "mounts";
  const fs::path dev = root / "dev";
  const fs::path byLabel = dev / "disk" / "by-label";
  std::error_code ec;
  fs::create_directories(prefix, ec);
  if (!ec) fs::create_directories(byLabel, ec);
  if (ec) {
    error = "cannot make " + root.string() + ": " + ec.message();
    return false;
  }

  std::string table;
  table.reserve(static_cast<std::size_t>(count) * 90);
  std::string cache;
  char number[16];
  const auto padded = [&](int i) {
    std::snprintf(number, sizeof number, "%05d", i);
    return std::string(number);
  };
  std::vector<std::string> standIns;
  std::string linkError;
  const auto drive = [&](int i, const std::string& point, bool shown) {
    const std::string node = std::string("sd").append(padded(i));
    {
      std::FILE* file = std::fopen((dev / node).c_str(), "w");
      if (file != nullptr) std::fclose(file);
    }
    const std::string label = std::string("d").append(padded(i));
    if (labels == GeneratedLabels::BlkidCache) {
      char devno[24];
      std::snprintf(devno, sizeof devno, "0x%llx", static_cast<unsigned long long>(makedev(259, i)));
      cache += "<device DEVNO=\"" + std::string(devno) + "\" LABEL=\"" + label +
               "\" TYPE=\"ext4\">" + (dev / node).string() + "</device>\n";
    }
    if (labels == GeneratedLabels::Links) {
      std::error_code linkEc;
      fs::create_symlink("../../" + node, byLabel / label, linkEc);
      if (linkEc && linkError.empty()) linkError = "cannot make a label link: " + linkEc.message();
    }
    if (shown) {
      out.expectedLines << QStringLiteral("Vol ") + QString::fromStdString(point) + QStringLiteral(" [") +
                               (labels != GeneratedLabels::None ? QString::fromStdString(label)
                                                                : QStringLiteral("Unknown")) +
                               QStringLiteral("] has only 0.0 MEG free!");
      ++out.driveCount;
    }
    return " 259:" + std::to_string(i) + " / " + point + " rw,relatime - ext4 /dev/" + node + " rw\n";
  };
  for (int i = 0; i < count; ++i) {
    const int id = 100 + i;
    const int group = i - i % 20;
    const std::string n = padded(i);
    std::string line = std::to_string(id) + " ";
    std::string point;
    switch (i % 20) {
      case 12: point = "/cover/" + n; line += "1" + drive(i, point, false); break;
      case 13:
        point = "/cover/" + padded(i - 1);
        line += std::to_string(id - 1) + " 0:" + std::to_string(100000 + i) + " / " + point +
                " rw,nosuid - tmpfs tmpfs rw\n";
        break;
      case 14:
        point = "/srv/b" + n;
        line += "1 259:" + std::to_string(group) + " /sub " + point + " rw - ext4 /dev/sd" + padded(group) + " rw\n";
        break;
      case 15:
        point = "/mnt/d" + padded(group + 1) + "-again";
        line += "1 259:" + std::to_string(group + 1) + " / " + point + " rw - ext4 /dev/sd" + padded(group + 1) + " rw\n";
        break;
      case 16: point = "/stack/" + n; line += "1" + drive(i, point, false); break;
      case 17:
        point = "/stack/" + padded(i - 1);
        line += std::to_string(id - 1) + drive(i, point, true);
        break;
      case 18:
        point = "/run/t" + n;
        line += "1 0:" + std::to_string(100000 + i) + " / " + point + " rw,nosuid - tmpfs tmpfs rw\n";
        break;
      case 19:
        point = "/net/n" + n;
        line += "1 0:" + std::to_string(100000 + i) + " / " + point + " rw - nfs server:/export/" + n +
                " rw,vers=3,addr=192.0.2.7\n";
        out.networkDrives << QString::fromStdString(point);
        break;
      default: point = "/mnt/d" + n; line += "1" + drive(i, point, true); break;
    }
    table += line;
    standIns.push_back(point);
  }
  if (!linkError.empty()) {
    error = linkError;
    return false;
  }
  for (const std::string& point : standIns) {
    const fs::path standIn = prefix / point.substr(1);
    fs::create_directories(standIn.parent_path(), ec);
    // A point stacked on another, or one below another's stand-in, has its stand-in already.
    if (!ec && !fs::exists(fs::symlink_status(standIn))) fs::create_directory_symlink("/proc", standIn, ec);
    if (ec) {
      error = "cannot make the stand-in " + standIn.string() + ": " + ec.message();
      return false;
    }
  }

  const auto write = [&](const fs::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (!written) error = "cannot write " + path.string() + ": " + std::generic_category().message(errno);
    if (file != nullptr) std::fclose(file);
    return written;
  };
  const fs::path tablePath = root / "mountinfo";
  const fs::path cachePath = root / "blkid.tab";
  if (!write(tablePath, table)) return false;
  if (labels == GeneratedLabels::BlkidCache && !write(cachePath, cache)) return false;

  const auto text = [](const fs::path& p) { return QFile::decodeName(p.c_str()); };
  out.mountInfo = text(tablePath);
  out.mountPrefix = text(prefix);
  out.devRoot = text(dev);
  out.byLabelDir = text(byLabel);
  out.blkidCache = text(cachePath);
  return true;
}

// Settings of the real disk provider that read the generated table; `sysRoot` stands in for /sys.
inline wbem::DiskProviderSettings SettingsFor(const GeneratedMounts& mounts, const QString& sysRoot) {
  wbem::DiskProviderSettings settings;
  settings.mountInfo = mounts.mountInfo;
  settings.mountPrefix = mounts.mountPrefix;
  settings.devRoot = mounts.devRoot;
  settings.byLabelDir = mounts.byLabelDir;
  settings.sysRoot = sysRoot;
  settings.blkidCache = mounts.blkidCache;
  return settings;
}

}  // namespace kestrow::testing
