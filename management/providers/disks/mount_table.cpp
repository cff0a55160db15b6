#include "management/providers/disks/mount_table.h"

#include "app/runtime/ascii.h"

#include <libmount/libmount.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

namespace kestrow::wbem::disks {
namespace {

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

// Bad entries are skipped; the rest of the table is still read.
int SkipBadEntry(libmnt_table*, const char*, int) { return 1; }

// The table's entries in order, those without a mount point left out.
std::vector<MountRecord> RecordsOf(libmnt_table* table) {
  std::vector<MountRecord> records;
  std::unique_ptr<libmnt_iter, IterDeleter> iter(mnt_new_iter(MNT_ITER_FORWARD));
  if (!iter) return records;
  records.reserve(static_cast<std::size_t>(std::max(0, mnt_table_get_nents(table))));
  libmnt_fs* fs = nullptr;
  while (mnt_table_next_fs(table, iter.get(), &fs) == 0) {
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

  return RecordsOf(table.get());
}

MountTableRead ReadMountTable(const std::string& path) {
  MountTableRead result;
  std::unique_ptr<libmnt_table, TableDeleter> table(mnt_new_table());
  if (!table) {
    result.error = ENOMEM;
    return result;
  }
  mnt_table_set_parser_errcb(table.get(), SkipBadEntry);
  // libmount gives a failure as a negative errno of its own (EINVAL for a directory, whose read
  // failed with EISDIR); the call that failed says more, so its errno is reported when it left one.
  errno = 0;
  const int rc = mnt_table_parse_file(table.get(), path.c_str());
  if (rc < 0) {
    result.error = errno != 0 ? errno : -rc;
    return result;
  }
  result.records = RecordsOf(table.get());
  return result;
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
