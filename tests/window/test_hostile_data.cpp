// Hostile values from the machine, through the real providers into the window: process names
// and priorities as ps shows them, mount points and labels as df and udev give them, and free
// space beyond what a double holds exactly. Each value shows on its own row or line, as it should,
// and leaves the rows and lines around it as they were.

#include "management/providers/disks/disk_provider.h"
#include "management/providers/disks/mount_table.h"
#include "management/providers/processes/process_provider.h"
#include "tests/window/disk_check_kinds.h"
#include "tests/window/process_list_fixture.h"

#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace kestrow::testing::reports {
namespace {

namespace fs = std::filesystem;

const QString kHostile = QStringLiteral(KESTROW_FIXTURES "/hostile");

wbem::ProviderRegistryPtr RegistryWith(std::vector<wbem::ClassProviderPtr> providers) {
  auto registry = std::make_shared<wbem::ProviderRegistry>();
  for (auto& provider : providers) registry->Add(std::move(provider));
  return registry;
}

// ---- processes ---------------------------------------------------------------------------------

// A resident size of `pages` as the Working Set column shows it.
QString Kilobytes(std::uint64_t pages) {
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return QString::number(pages * page / 1024) + QStringLiteral(" K");
}

// Every process of tests/fixtures/hostile/proc, by PID, as its row should read: the name with each
// control character, line or paragraph separator, bidirectional formatting character and stray
// byte escaped (where ps -o comm shows a '?' or the character itself), so that names ps shows alike
// stay apart; the priority as top shows it, and "0" where the process did not say.
const std::map<QString, QStringList>& ExpectedProcessRows() {
  static const std::map<QString, QStringList> rows = {
      {"10", {"before", "10", "20", Kilobytes(250), "101", "1", "3"}},
      {"11", {R"(two\u000Alines)", "11", "20", Kilobytes(10), "7", "2", "1"}},
      {"12", {R"(tab\u0009here)", "12", "20", Kilobytes(10), "7", "2", "1"}},
      {"13", {R"(caf\xE9 \xFF\xFE)", "13", "20", Kilobytes(10), "7", "2", "1"}},
      // names that ps shows as it shows 13 and 11
      {"24", {R"(caf\xE8 \xFF\xFE)", "24", "20", Kilobytes(10), "7", "2", "1"}},
      {"26", {"caf? ??", "26", "20", Kilobytes(10), "7", "2", "1"}},
      {"25", {R"(two\u0009lines)", "25", "20", Kilobytes(10), "7", "2", "1"}},
      {"14", {") (x) ( y", "14", "20", Kilobytes(10), "7", "2", "1"}},
      // a name that looks like the fields after it: the real fields are those after the last ')'
      {"15", {"a) Z 99 99 (b", "15", "25", Kilobytes(20), "9", "4", "2"}},
      // the kernel keeps 15 bytes of a name: all of an ASCII one, or half of its last character
      {"16", {"abcdefghijklmno", "16", "20", Kilobytes(10), "7", "2", "1"}},
      {"17", {QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\\xC3"), "17", "20", Kilobytes(10),
              "7", "2", "1"}},
      // U+2028 and U+2029 would break the cell into lines
      {"18", {R"(line\u2028para\u2029)", "18", "20", Kilobytes(10), "7", "2", "1"}},
      {"19", {"", "19", "20", Kilobytes(10), "7", "2", "1"}},
      // a right-to-left override would draw the cell backwards, isolates reorder it; Arabic stays
      {"22", {R"(\u202Eexe.gpj)", "22", "20", Kilobytes(10), "7", "2", "1"}},
      {"23", {QString::fromUtf8("\\u2066\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\\u2069"), "23", "20", Kilobytes(10), "7", "2", "1"}},
      {"21", {"after", "21", "20", Kilobytes(500), "202", "3", "4"}},
      // real-time (SCHED_FIFO 99 and 1), nice 19 and -20, the ends of 32 bits, and beyond them
      {"30", {"fifo99", "30", "-100", Kilobytes(10), "1", "1", "1"}},
      {"31", {"fifo1", "31", "-2", Kilobytes(10), "1", "1", "1"}},
      {"32", {"nice19", "32", "39", Kilobytes(10), "1", "1", "1"}},
      {"33", {"nice-20", "33", "0", Kilobytes(10), "1", "1", "1"}},
      {"34", {"int32max", "34", "2147483647", Kilobytes(10), "1", "1", "1"}},
      {"35", {"int32min", "35", "-2147483648", Kilobytes(10), "1", "1", "1"}},
      {"36", {"beyond32", "36", "0", Kilobytes(10), "1", "1", "1"}},
      {"37", {"beyond64", "37", "0", Kilobytes(10), "1", "1", "1"}},
      {"38", {"notnumber", "38", "0", Kilobytes(10), "1", "1", "1"}},
      // missing files and fields: what there is, and "0" for the rest
      {"40", {"bare", "40", "0", "0 K", "0", "0", "1"}},                // PID and name only; statm one number
      {"41", {"", "41", "0", Kilobytes(30), "0", "0", "2"}},            // an empty stat file
      {"42", {"half", "42", "0", "0 K", "15", "0", "5"}},              // cut after the faults; statm not numbers
      {"43", {"", "43", "0", Kilobytes(40), "0", "0", "1"}},            // a name without its ')'
      {"44", {"nofd", "44", "20", "0 K", "15", "6", "0"}},             // empty statm; fd not a directory
  };
  return rows;
}

TEST(HostileProcesses, EachRowShowsWhatPsWouldAndNoRowDisturbsAnother) {
  ProcessListTest t;
  t.locator->UseProviders(RegistryWith({wbem::MakeProcessProvider({kHostile + QStringLiteral("/proc")})}));
  t.MakeWindow();
  const auto& expected = ExpectedProcessRows();
  t.ListAll(static_cast<int>(expected.size()));

  std::map<QString, QStringList> shown;
  for (const QStringList& row : t.Rows()) {
    EXPECT_TRUE(shown.emplace(row.value(1), row).second) << "two rows for PID " << row.value(1).toStdString();
  }
  for (const auto& [pid, row] : expected) {
    const auto it = shown.find(pid);
    if (it == shown.end()) {
      ADD_FAILURE() << "no row for PID " << pid.toStdString();
      continue;
    }
    EXPECT_EQ(it->second, row) << "PID " << pid.toStdString() << ": " << it->second.join(u'|').toStdString();
  }
  EXPECT_EQ(shown.size(), expected.size());
  // Each name takes one line's height: nothing in it starts a line of its own.
  const QAbstractItemModel& model = *t.window->ListView->model();
  const int height = t.window->ListView->sizeHintForIndex(model.index(0, 0)).height();
  for (int row = 1; row < model.rowCount(); ++row) {
    const QModelIndex name = model.index(row, 0);
    EXPECT_EQ(t.window->ListView->sizeHintForIndex(name).height(), height) << name.data().toString().toStdString();
  }
  EXPECT_TRUE(t.recorder.messages.empty()) << t.recorder.Texts().join(u'|').toStdString();
  EXPECT_TRUE(IsIdle(*t.window));
}

// ---- mount points and labels -------------------------------------------------------------------

// The mount points of tests/fixtures/hostile/mounts/mountinfo as the kernel's escapes stand for
// them, byte for byte. Each gets a stand-in under the test's mount prefix: a link to /proc, whose
// free space is always 0 and which has no label of its own, so the report lines do not depend on
// the disk the tests run on, and the labels come from the fixture's by-label links.
const std::vector<std::string> kMountPoints = {
    "/mnt/before",   "/mnt/with space",      "/mnt/tab\there",     "/mnt/tab?here",      "/mnt/back\\slash",
    "/mnt/caf\xe9",  "/mnt/caf\xe8",
    "/mnt/new\nline", "/mnt/not\\040a space", "/mnt/nfs\tshare",    "/mnt/ends with \\",  "/mnt/ram disk",
    "/mnt/long label", "/mnt/uni\xe2\x80\xa8" "code", "/mnt/rlo\xe2\x80\xaeolr_p",
    "/mnt/\xd7\xa2\xd7\x91\xe2\x80\x8fx\xe2\x80\xaa", "/mnt/after",
};

// A label of 255 bytes: 100 two-byte letters and 55 one-byte ones.
QString LongLabel() { return QString(100, QChar(0x03A9)) + QString(55, u'x'); }

// The local fixed drives among them, in table order: the network and RAM drives are left out. A
// mount point or label shows with each control character, line separator, bidirectional
// formatting character (Hebrew and Arabic letters stay) and byte that is not UTF-8 escaped, and a
// backslash doubled, so that mount points df shows alike ("caf\xe9" and "caf\xe8", "tab\there"
// and "tab?here") give lines of their own.
QStringList ExpectedHostileLines() {
  const QString zero = QStringLiteral(" has only 0.0 MEG free!");
  return {
      QStringLiteral("Vol /mnt/before [Before]") + zero,
      QStringLiteral("Vol /mnt/with space [space label]") + zero,
      QStringLiteral(R"(Vol /mnt/tab\u0009here [tab\u0009label])") + zero,
      QStringLiteral("Vol /mnt/tab?here [Unknown]") + zero,
      QStringLiteral(R"(Vol /mnt/back\\slash [back\\slash])") + zero,
      QStringLiteral(R"(Vol /mnt/caf\xE9 [caf\xE9])") + zero,
      QStringLiteral(R"(Vol /mnt/caf\xE8 [caf\xE8])") + zero,
      QStringLiteral(R"(Vol /mnt/new\u000Aline [two\u000Alines])") + zero,
      QStringLiteral(R"(Vol /mnt/not\\040a space [[x] y])") + zero,
      QStringLiteral(R"(Vol /mnt/ends with \\ [Unknown])") + zero,
      QStringLiteral("Vol /mnt/long label [") + LongLabel() + QStringLiteral("]") + zero,
      QStringLiteral(R"(Vol /mnt/uni\u2028code [uni\u2028label])") + zero,
      // a right-to-left override would draw "0.0" and the rest of the line backwards
      QStringLiteral(R"(Vol /mnt/rlo\u202Eolr_p [rlo\u202Elabel])") + zero,
      QString::fromUtf8("Vol /mnt/\xd7\xa2\xd7\x91\\u200Fx\\u202A [\\u2066\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\\u061C\\u2069]") + zero,
      QStringLiteral("Vol /mnt/after [After]") + zero,
  };
}

// A temporary directory that std::filesystem removes: QDir cannot name a file whose name is not
// UTF-8, and would leave it behind.
class ByteNamedTemporaryDir {
 public:
  ByteNamedTemporaryDir() { dir_.setAutoRemove(false); }
  ~ByteNamedTemporaryDir() {
    std::error_code ignored;
    if (dir_.isValid()) fs::remove_all(path(), ignored);  // removes links, not what they lead to
  }
  ByteNamedTemporaryDir(const ByteNamedTemporaryDir&) = delete;
  ByteNamedTemporaryDir& operator=(const ByteNamedTemporaryDir&) = delete;

  bool isValid() const { return dir_.isValid(); }
  fs::path path() const { return fs::path(QFile::encodeName(dir_.path()).toStdString()); }
  QString qpath() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

class HostileDiskTest : public ::testing::TestWithParam<DiskCheck>, public ReportWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mounts_.isValid());
    for (const std::string& point : kMountPoints) {
      const fs::path standIn = mounts_.path() / point.substr(1);
      fs::create_directories(standIn.parent_path());
      fs::create_directory_symlink("/proc", standIn);
    }
    const QString fixture = kHostile + QStringLiteral("/mounts");
    wbem::DiskProviderSettings settings;
    settings.mountInfo = fixture + QStringLiteral("/mountinfo");
    settings.sysRoot = fixture + QStringLiteral("/no-sys");  // no block device says more
    settings.devRoot = fixture + QStringLiteral("/dev");
    settings.byLabelDir = fixture + QStringLiteral("/dev/disk/by-label");
    settings.blkidCache = fixture + QStringLiteral("/no-blkid-cache");
    settings.mountPrefix = mounts_.qpath();
    locator->UseProviders(RegistryWith({wbem::MakeDiskProvider(settings)}));
    MakeWindow();
  }

  ByteNamedTemporaryDir mounts_;
};

TEST_P(HostileDiskTest, EachDriveGivesOneIntactLineBetweenIntactNeighbours) {
  window->txtMinSize->setText(QStringLiteral("500"));
  (window.get()->*GetParam().click)();

  EXPECT_EQ(Lines(*window->List1), ExpectedHostileLines());
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
  EXPECT_TRUE(IsIdle(*window));
  // Each line takes one line's height in the list: nothing in it starts a line of its own.
  ASSERT_GT(window->List1->count(), 0);
  const int height = window->List1->visualItemRect(window->List1->item(0)).height();
  for (int i = 1; i < window->List1->count(); ++i) {
    EXPECT_EQ(window->List1->visualItemRect(window->List1->item(i)).height(), height)
        << window->List1->item(i)->text().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(BothChecks, HostileDiskTest, ::testing::Values(kEnumCheck, kQueryCheck),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- free space beyond 2^53 --------------------------------------------------------------------

// statvfs's figures here are the disk's own, so the provider's exact product of blocks and block
// size stands in for what a huge filesystem would report.
struct HugeSpace {
  const char* mountPoint;
  std::uint64_t blocks;
  std::uint64_t blockSize;
  const char* megabytes;  // as the line shows them
};

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t k2To53 = std::uint64_t{1} << 53;

const HugeSpace kHugeDrives[] = {
    {"/small", 1, 1048576, "1.0"},
    {"/at2^53", k2To53, 1, "8,589,934,592.0"},
    {"/past2^53", k2To53 + 5243, 1, "8,589,934,592.01"},  // 0.005 MB past: the second decimal counts
    {"/at2^64-1", kMax64, 1, "17,592,186,044,416.0"},
    {"/beyond2^64", kMax64, 4096, "72,057,594,037,927,936.0"},
    {"/beyond2^127", kMax64, kMax64, "324,518,553,658,426,726,783,156,020,576,256.0"},
    {"/small again", 3, 524288, "1.5"},
};

class HugeSpaceTest : public ::testing::TestWithParam<DiskCheck>, public ReportWindowTest {
 protected:
  void SetUp() override {
    for (const HugeSpace& d : kHugeDrives) {
      const QString freeText = QString::fromStdString(wbem::disks::ProductText(d.blocks, d.blockSize));
      disks->AddRow(Disk(QString::fromUtf8(d.mountPoint), std::int32_t{3}, freeText, QStringLiteral("big")));
    }
    MakeWindow();
  }

  QStringList Run(const QString& threshold) {
    window->txtMinSize->setText(threshold);
    (window.get()->*GetParam().click)();
    return Lines(*window->List1);
  }

  static QString Line(const HugeSpace& d) {
    return QStringLiteral("Vol ") + QString::fromUtf8(d.mountPoint) + QStringLiteral(" [big] has only ") +
           QString::fromUtf8(d.megabytes) + QStringLiteral(" MEG free!");
  }
};

TEST_P(HugeSpaceTest, AHugeThresholdShowsEachFigureInFull) {
  QStringList expected;
  for (const HugeSpace& d : kHugeDrives) expected << Line(d);
  EXPECT_EQ(Run(QStringLiteral("1e33")), expected);
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
  EXPECT_TRUE(IsIdle(*window));
}

TEST_P(HugeSpaceTest, AnOrdinaryThresholdLeavesTheHugeDrivesOut) {
  EXPECT_EQ(Run(QStringLiteral("500")), (QStringList{Line(kHugeDrives[0]), Line(kHugeDrives[6])}));
  EXPECT_EQ(Run(QStringLiteral("17592186044417")),
            (QStringList{Line(kHugeDrives[0]), Line(kHugeDrives[1]), Line(kHugeDrives[2]), Line(kHugeDrives[3]),
                         Line(kHugeDrives[6])}));
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothChecks, HugeSpaceTest, ::testing::Values(kEnumCheck, kQueryCheck),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrow::testing::reports
