// Reading the mount table into records, and the df-like choice of drives among them.
#include "management/providers/disks/drive_selection.h"
#include "management/providers/disks/mount_table.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace kestrow::wbem::disks {
namespace {

using namespace std::string_literals;
using Targets = std::vector<std::string>;

Targets TargetsOf(const std::vector<MountRecord>& records) {
  Targets out;
  for (const auto& r : records) out.push_back(r.target);
  return out;
}

// SelectDrives gives indices into the records it was handed, so they mean something only for that
// same vector in that same order.
Targets DriveTargets(const std::vector<MountRecord>& records) {
  Targets out;
  for (std::size_t i : SelectDrives(records)) out.push_back(records[i].target);
  return out;
}

// The table separates fields by blanks and entries by newlines, so those characters are written
// inside a path as a backslash and three octal digits: \040 is a space, \011 a tab, \012 a newline
// and \134 the backslash itself. The first entry has an optional field, master:1, and the second
// has none, so the type must be found by the lone "-" and not by counting fields.
TEST(DiskMountTable, ParsesEntriesAndUndoesEscapes) {
  const auto records = ParseMountInfo(
      "36 35 98:0 /mnt1 /mnt/my\\040disk\\011tab\\134back\\012line rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "37 36 0:52 / /srv/x rw - nfs4 server:/a\\040b rw\n");
  // An assertion that ends the test, because the lines below index into the vector.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, 36);
  EXPECT_EQ(records[0].parentId, 35);
  EXPECT_EQ(records[0].major, 98u);
  EXPECT_EQ(records[0].minor, 0u);
  EXPECT_EQ(records[0].root, "/mnt1");
  EXPECT_EQ(records[0].target, "/mnt/my disk\ttab\\back\nline");
  EXPECT_EQ(records[0].fsType, "ext3");
  EXPECT_EQ(records[0].source, "/dev/root");
  EXPECT_EQ(records[1].target, "/srv/x");
  // The source is unescaped as well as the mount point.
  EXPECT_EQ(records[1].source, "server:/a b");
}

// A line that is no entry is dropped by itself, and the good entry beside it must survive wherever
// it stands: after garbage, between short lines, or without its final newline.
TEST(DiskMountTable, SkipsWhatIsNotAMountEntry) {
  // A first line of another shape must not make libmount read the rest as fstab.
  const std::string good = "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
  const struct {
    const char* name;
    // A std::string, because one case holds a NUL in the middle. The s suffix on that literal
    // keeps the bytes after it, where a plain C string would end.
    std::string text;
    Targets expected;
  } cases[] = {
      {"empty", "", {}},
      {"garbage first", "garbage line here\n" + good, {"/"}},
      {"comment first", "# 1 2 3\n" + good, {"/"}},
      {"blank lines", "\n\n" + good + "\n", {"/"}},
      {"no final newline", good.substr(0, good.size() - 1), {"/"}},
      {"too few fields", "1 2\n" + good + "3 4 0:1 / /x\n", {"/"}},
      {"no separator", "5 1 8:1 / /a rw ext4 /dev/sda1 rw\n" + good, {"/"}},
      {"NUL in a line", "6 1 8:1 / /a\0b rw - ext4 /dev/sda1 rw\n"s + good, {"/"}},
      {"only garbage", "\xff\xfe\n\t\n-1 -2\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TargetsOf(ParseMountInfo(c.text)), c.expected) << c.name;
}

TEST(DiskMountTable, UnreadableFileGivesItsError) {
  const MountTableRead read = ReadMountTable(KESTROW_FIXTURES "/mounts/no-such-file");
  EXPECT_EQ(read.error, ENOENT);
  EXPECT_TRUE(read.records.empty());
  // On Linux a directory can be opened for reading and fails only when it is read, so an error
  // that comes after a successful open has to be reported too.
  EXPECT_EQ(ReadMountTable(KESTROW_FIXTURES "/mounts").error, EISDIR);
}

TEST(DiskMountTable, ReadsAFixtureFile) {
  const MountTableRead read = ReadMountTable(KESTROW_FIXTURES "/mounts/desktop.mountinfo");
  ASSERT_EQ(read.error, 0);
  // Ends the test on a wrong count, since fixed positions are indexed next.
  ASSERT_EQ(read.records.size(), 34u);
  EXPECT_EQ(read.records.front().target, "/proc");
  EXPECT_EQ(read.records[13].target, "/media/me/USB STICK");
  EXPECT_EQ(read.records[14].target, "/media/me/Card\tReader\\x");
  // Bytes outside ASCII come through unchanged, here as UTF-8.
  EXPECT_EQ(read.records.back().target, "/mnt/\xc3\xa9t\xc3\xa9");
}

// The machine's own table as libmount reads the file agrees with the line filter over its text
// (mounts may come and go meanwhile: a few tries until two reads see the same table).
TEST(DiskMountTable, TheMachinesTableReadsAsItsTextParses) {
  bool agreed = false;
  for (int attempt = 0; attempt < 5 && !agreed; ++attempt) {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.errorString().toStdString();
    const std::string text = file.readAll().toStdString();
    const MountTableRead read = ReadMountTable("/proc/self/mountinfo");
    ASSERT_EQ(read.error, 0);
    const std::vector<MountRecord> parsed = ParseMountInfo(text);
    // Equal lists of mount points are taken as the sign that both reads saw the same table. Only
    // then do the same indices mean the same mounts, so the other fields are compared inside this
    // branch alone.
    agreed = TargetsOf(read.records) == TargetsOf(parsed);
    if (agreed) {
      ASSERT_FALSE(read.records.empty());
      for (std::size_t i = 0; i < parsed.size(); ++i) {
        EXPECT_EQ(read.records[i].id, parsed[i].id);
        EXPECT_EQ(read.records[i].fsType, parsed[i].fsType);
        EXPECT_EQ(read.records[i].source, parsed[i].source);
      }
    }
  }
  EXPECT_TRUE(agreed);
}

// Builds a record in the order of MountRecord's fields. The defaults suit a local disk, so a case
// spells out the type and source only where they matter.
MountRecord M(int id, int parent, unsigned major, unsigned minor, std::string root, std::string target,
              std::string type = "ext4", std::string source = "/dev/sda1") {
  return MountRecord{id, parent, major, minor, std::move(root), std::move(target), std::move(type), std::move(source)};
}

// Three steps show in these cases. Mounts hidden under another on the same point drop out, then
// pseudo filesystems, and then mounts of one device are reduced to one. A mount of the
// filesystem's own root wins there, then the shorter root, then the shorter mount point. Among the
// btrfs subvolumes "/@home" beats "/@snapshots", so the drive is /home.
TEST(DiskMountTable, SelectsDrivesAsDfDoes) {
  const struct {
    const char* name;
    // What lies on top is told by the parent ID, not by the order of the table: a record with ID 3
    // and parent 2 on the same mount point covers record 2, even when it is listed first.
    std::vector<MountRecord> records;
    // Compared in order, which is that of the table. Of the three nfs4 mounts of device 0:60,
    // /mnt/a and /mnt/c share a source and become one drive, while /mnt/b has another source and
    // stays.
    Targets expected;
  } cases[] = {
      {"pseudo filesystems are left out",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 0, 20, "/", "/proc", "proc", "proc"),
        M(3, 1, 0, 21, "/", "/sys", "sysfs", "sysfs"), M(4, 1, 0, 5, "/", "/dev", "devtmpfs", "udev"),
        M(5, 4, 0, 22, "/", "/dev/pts", "devpts", "devpts"), M(6, 3, 0, 26, "/", "/sys/fs/cgroup", "cgroup", "cgroup"),
        M(7, 1, 0, 23, "/", "/run", "tmpfs", "tmpfs")},
       {"/", "/run"}},
      {"a bind mount of part of a device gives way to its root",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 8, 1, "/srv/data", "/data")},
       {"/"}},
      {"the root mount wins even with the longer mount point",
       {M(1, 0, 8, 3, "/sub", "/a"), M(2, 0, 8, 3, "/", "/mnt/long/path")},
       {"/mnt/long/path"}},
      {"of root mounts the shortest mount point wins",
       {M(1, 0, 8, 3, "/", "/mnt/home2"), M(2, 0, 8, 3, "/", "/home"), M(3, 0, 8, 3, "/", "/home/me/x")},
       {"/home"}},
      {"without a root mount the one nearest the root wins (btrfs subvolumes)",
       {M(1, 0, 0, 31, "/@snapshots", "/.snapshots", "btrfs"), M(2, 0, 0, 31, "/@home", "/home", "btrfs")},
       {"/home"}},
      {"different devices stay apart",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 8, 2, "/", "/home"), M(3, 1, 0, 40, "/", "/tmp", "tmpfs", "tmpfs"),
        M(4, 1, 0, 41, "/", "/run", "tmpfs", "tmpfs")},
       {"/", "/home", "/tmp", "/run"}},
      {"only the top of stacked mounts counts",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 8, 4, "/", "/mnt"), M(3, 2, 0, 44, "/", "/mnt", "tmpfs", "tmpfs")},
       {"/", "/mnt"}},
      {"the top is found by parent even when listed first",
       {M(1, 0, 8, 1, "/", "/"), M(3, 2, 0, 44, "/", "/mnt", "tmpfs", "tmpfs"), M(2, 1, 8, 4, "/", "/mnt")},
       {"/", "/mnt"}},
      {"a stacked device stays hidden under another mount of itself elsewhere",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 8, 4, "/", "/mnt"), M(3, 2, 0, 44, "/", "/mnt", "tmpfs", "tmpfs"),
        M(4, 1, 8, 4, "/", "/zz/other")},
       {"/", "/mnt", "/zz/other"}},
      {"a pseudo filesystem on top hides what is under it",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 8, 4, "/", "/net"), M(3, 2, 0, 47, "/", "/net", "autofs", "auto.net")},
       {"/"}},
      {"a network mount on an automount point is the drive",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 0, 47, "/", "/net", "autofs", "auto.net"),
        M(3, 2, 0, 48, "/", "/net", "nfs", "server:/net")},
       {"/", "/net"}},
      {"network mounts of one device from different sources stay apart",
       {M(1, 0, 0, 60, "/", "/mnt/a", "nfs4", "server:/export/a"), M(2, 0, 0, 60, "/", "/mnt/b", "nfs4", "server:/export/b"),
        M(3, 0, 0, 60, "/", "/mnt/c", "nfs4", "server:/export/a")},
       {"/mnt/a", "/mnt/b"}},
      {"mounts without a device number are not merged",
       {M(1, 0, 0, 0, "/", "/a", "weirdfs", "x"), M(2, 0, 0, 0, "/", "/b", "weirdfs", "x")},
       {"/a", "/b"}},
      {"unknown types are drives", {M(1, 0, 0, 50, "/", "/mnt/weird", "fuse.unknownfs", "x")}, {"/mnt/weird"}},
      {"table order is kept",
       {M(5, 1, 8, 5, "/", "/z"), M(6, 1, 8, 6, "/", "/a"), M(7, 1, 8, 7, "/", "/m")},
       {"/z", "/a", "/m"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveTargets(c.records), c.expected) << c.name;
}

TEST(DiskMountTable, ManyMountsAreReducedCorrectly) {
  // 400 bind mounts of one device, 300 tmpfs, 200 mounts stacked on one point, 100 proc.
  std::vector<MountRecord> records{M(1, 0, 8, 1, "/", "/")};
  int id = 2;
  // Each bind has a root of its own below "/" on device 8:1, so all 400 must give way to the first
  // record.
  for (int i = 0; i < 400; ++i) records.push_back(M(id++, 1, 8, 1, "/dir" + std::to_string(i), "/bind/" + std::to_string(i)));
  for (int i = 0; i < 300; ++i) {
    records.push_back(M(id++, 1, 0, static_cast<unsigned>(100 + i), "/", "/tmp/t" + std::to_string(i), "tmpfs", "tmpfs"));
  }
  // The ID of the mount each new one is stacked on. It starts at the root mount and moves up with
  // every step, so the 200 mounts form one chain of parents.
  int below = 1;
  for (int i = 0; i < 200; ++i) {
    records.push_back(M(id, below, 0, static_cast<unsigned>(1000 + i), "/", "/stack", "tmpfs", "tmpfs"));
    // Takes the ID just used as the next parent and then advances it.
    below = id++;
  }
  for (int i = 0; i < 100; ++i) records.push_back(M(id++, 1, 0, static_cast<unsigned>(2000 + i), "/", "/p" + std::to_string(i), "proc", "proc"));

  const auto drives = SelectDrives(records);
  // The root, the 300 tmpfs mounts with device numbers of their own, and the top of the stack. The
  // 400 binds fold into the root and the 100 proc mounts are left out.
  ASSERT_EQ(drives.size(), 1u + 300u + 1u);
  EXPECT_EQ(records[drives.front()].target, "/");
  EXPECT_EQ(records[drives[1]].target, "/tmp/t0");
  EXPECT_EQ(records[drives.back()].target, "/stack");
  // All stacked mounts share one mount point, so only the minor number shows which was chosen:
  // 1000 + 199.
  EXPECT_EQ(records[drives.back()].minor, 1199u);  // the last one stacked
}

// The product of two 64-bit numbers can need 128 bits, and the text must hold every digit. A
// double would lose the last one of 2^53 + 1, and 64-bit arithmetic would turn 2^63 times 2 into
// 0. The last case is the largest product there is.
TEST(DiskMountTable, ProductTextIsExact) {
  const struct {
    std::uint64_t count, unit;
    const char* expected;
  } cases[] = {
      {0, 4096, "0"},
      {1, 1, "1"},
      {20871168, 4096, "85488304128"},
      {(1ull << 53) + 1, 1, "9007199254740993"},          // not a double
      {(1ull << 41) + 1, 4096, "9007199254745088"},       // above 2^53
      {~0ull, 1, "18446744073709551615"},                 // 2^64 - 1
      {1ull << 63, 2, "18446744073709551616"},            // 2^64: beyond, given in full
      {~0ull, ~0ull, "340282366920938463426481119284349108225"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProductText(c.count, c.unit), c.expected) << c.count << " x " << c.unit;
}

// stat as a table of answers, by mount point; every mount point asked is kept.
struct StatAnswers {
  std::map<std::string, DeviceNumber> devices;
  // Kept in the order of the calls and with repeats, so that a mount statted twice shows.
  std::vector<std::string> asked;
  // The function holds a pointer to this object, which must therefore outlive it and stay where it
  // is.
  StatDevice Function() {
    return [this](const MountRecord& r) -> std::optional<DeviceNumber> {
      asked.push_back(r.target);
      const auto it = devices.find(r.target);
      // A mount point missing from the map stands for a stat that gives no answer.
      return it == devices.end() ? std::nullopt : std::optional(it->second);
    };
  }
};

// stat is asked only where visible mounts share a device number, and its answer then takes the
// place of the table's number. In the first case /data and /home are both 0:41 in the table, but
// stat gives 0:43 and 0:44, so they stay two drives. In the second /srv/me answers 0:44 like /home
// and folds into it, because the root "/@home" is shorter than "/@home/me".
TEST(DiskMountTable, MountsOfOneDeviceAreToldApartAsStatTellsThem) {
  const struct {
    const char* name;
    std::vector<MountRecord> records;
    // Some cases hold answers for mounts that must not be asked. If /net/x were statted it would
    // become 8:5 and a drive of its own; left alone it keeps 8:1 and folds into "/". A stat there
    // has to pass through the nfs4 mount above it, whose server may not answer. /run/z lies under
    // a tmpfs, so it is asked.
    std::map<std::string, DeviceNumber> stat;
    Targets expected;
    // Checked apart from the drives, since a needless stat may leave the choice the same and still
    // hang on a dead server.
    Targets asked;  // the mounts statted
  } cases[] = {
      {"two subvolumes of one btrfs volume are two drives",
       {M(1, 0, 254, 0, "/", "/"), M(2, 1, 0, 41, "/@", "/data", "btrfs", "/dev/vdb"),
        M(3, 1, 0, 41, "/@home", "/home", "btrfs", "/dev/vdb")},
       {{"/data", {0, 43}}, {"/home", {0, 44}}},
       {"/", "/data", "/home"},
       {"/data", "/home"}},
      {"a bind of one subvolume stays one drive with it",
       {M(1, 0, 0, 41, "/@", "/", "btrfs", "/dev/vda2"), M(2, 1, 0, 41, "/@home", "/home", "btrfs", "/dev/vda2"),
        M(3, 1, 0, 41, "/@home/me", "/srv/me", "btrfs", "/dev/vda2")},
       {{"/", {0, 43}}, {"/home", {0, 44}}, {"/srv/me", {0, 44}}},
       {"/", "/home"},
       {"/", "/home", "/srv/me"}},
      {"binds of an ext4 filesystem give one drive",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 8, 1, "/srv", "/data")},
       {{"/", {8, 1}}, {"/data", {8, 1}}},
       {"/"},
       {"/", "/data"}},
      {"a mount stat cannot tell keeps the table's number",
       {M(1, 0, 0, 41, "/@", "/a", "btrfs", "/dev/vdb"), M(2, 0, 0, 41, "/@b", "/b", "btrfs", "/dev/vdb"),
        M(3, 0, 0, 41, "/@c", "/c", "btrfs", "/dev/vdb")},
       {{"/b", {0, 44}}},
       {"/a", "/b"},
       {"/a", "/b", "/c"}},
      {"a device number of its own needs no stat",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 8, 2, "/", "/home"), M(3, 1, 0, 40, "/", "/tmp", "tmpfs", "tmpfs")},
       {},
       {"/", "/home", "/tmp"},
       {}},
      {"network, userspace and stacked filesystems are never statted",
       {M(1, 0, 0, 60, "/", "/mnt/a", "nfs4", "server:/export"), M(2, 0, 0, 60, "/", "/mnt/b", "nfs4", "server:/export"),
        M(3, 0, 0, 61, "/", "/m/f1", "fuse.bindfs", "x"), M(4, 0, 0, 61, "/", "/m/f2", "fuse.bindfs", "x"),
        M(5, 0, 0, 62, "/", "/m/o1", "overlay", "overlay"), M(6, 0, 0, 62, "/", "/m/o2", "overlay", "overlay"),
        M(7, 0, 0, 63, "/", "/m/u1", "fuse.unknownfs", "x"), M(8, 0, 0, 63, "/", "/m/u2", "fuse.unknownfs", "x"),
        M(9, 0, 0, 64, "/", "/m/r1", "tmpfs", "tmpfs"), M(10, 0, 0, 64, "/", "/m/r2", "tmpfs", "tmpfs")},
       {{"/mnt/b", {0, 99}}, {"/m/f2", {0, 98}}, {"/m/o2", {0, 97}}, {"/m/u2", {0, 96}}, {"/m/r2", {0, 95}}},
       {"/mnt/a", "/m/f1", "/m/o1", "/m/u1", "/m/r1"},
       {}},
      {"a mount point under a network or userspace mount is not statted",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 0, 60, "/", "/net", "nfs4", "server:/"),
        M(3, 2, 8, 1, "/x", "/net/x"), M(4, 1, 0, 61, "/", "/f", "fuse.bindfs", "x"), M(5, 4, 8, 1, "/y", "/f/y"),
        M(6, 1, 0, 62, "/", "/run", "tmpfs", "tmpfs"), M(7, 6, 8, 1, "/z", "/run/z")},
       {{"/", {8, 1}}, {"/net/x", {8, 5}}, {"/f/y", {8, 6}}, {"/run/z", {8, 7}}},
       {"/", "/net", "/f", "/run", "/run/z"},
       {"/", "/run/z"}},
      {"a mount hidden under another is not statted",
       {M(1, 0, 8, 1, "/", "/"), M(2, 1, 8, 1, "/x", "/mnt"), M(3, 2, 0, 44, "/", "/mnt", "tmpfs", "tmpfs")},
       {},
       {"/", "/mnt"},
       {}},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the list of mounts asked starts empty.
    StatAnswers stat{c.stat, {}};
    const auto drives = SelectDrives(c.records, stat.Function());
    Targets targets;
    for (std::size_t i : drives) targets.push_back(c.records[i].target);
    EXPECT_EQ(targets, c.expected) << c.name;
    // The order of the stat calls does not matter, so both lists are sorted. Repeats stay in, and
    // a second call for the same mount fails the comparison.
    std::sort(stat.asked.begin(), stat.asked.end());
    Targets asked = c.asked;
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(stat.asked, asked) << c.name;
  }
}

}  // namespace
}  // namespace kestrow::wbem::disks
