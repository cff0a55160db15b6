// How the disk checks grow with the mount table, offscreen: "Check Disks (&Enum)" and "Check Disks
// (&Query)" in the window over the real disk provider, at 1,000 and 10,000 mounts of a generated
// table (see tests/window/generated_mount_table.h), with every drive's label coming from udev's
// by-label links, from libblkid's cache, or from nowhere; also the provider's bare enumeration. Work that grows in
// proportion to the table takes about 10 times as long for 10 times the mounts.
// Run as root, it also measures the provider over real mounts: a private mount namespace with
// 1,000 tmpfs mounts and 1,000 bind mounts of one directory, every drive's space and label read.
// Last, what one drive whose filesystem does not answer costs the checks, with the machine's
// deadline: the first check waits for it until the deadline, the next ones not at all.
// Usage: disk_scale_bench [--rounds N]   (default 5; the median is shown)

#include "app/controls/message_box.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/providers/disks/disk_provider.h"
#include "management/service/service_locator.h"
#include "tests/support/fake_mount_calls.h"
#include "tests/window/generated_mount_table.h"

#include <QApplication>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

namespace kestrow {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

QStringList Lines(const QListWidget& list) {
  QStringList lines;
  for (int i = 0; i < list.count(); ++i) lines << list.item(i)->text();
  return lines;
}

struct Timings {
  double enumerate = 0;  // the provider alone: every drive, its drive type read
  double byEnum = 0;
  double byQuery = 0;
  bool correct = false;
};

const char* Describe(testing::GeneratedLabels labels) {
  switch (labels) {
    case testing::GeneratedLabels::None: return "no labels:";
    case testing::GeneratedLabels::Links: return "label links:";
    case testing::GeneratedLabels::BlkidCache: return "blkid cache:";
  }
  return "";
}

Timings Measure(int mounts, testing::GeneratedLabels labels, int rounds, const std::shared_ptr<QtEventDispatcher>& dispatcher,
                std::vector<QString>& messages) {
  Timings result;
  QTemporaryDir temp;
  testing::GeneratedMounts table;
  std::string error;
  if (!temp.isValid() ||
      !testing::GenerateMounts(QFile::encodeName(temp.path()).toStdString(), mounts, labels, table, error)) {
    std::printf("cannot generate the mount table: %s\n", error.c_str());
    return result;
  }
  const wbem::DiskProviderSettings settings = testing::SettingsFor(table, temp.filePath(QStringLiteral("no-sys")));
  const wbem::ClassProviderPtr provider = wbem::MakeDiskProvider(settings);
  auto registry = std::make_shared<wbem::ProviderRegistry>();
  registry->Add(provider);
  auto locator = std::make_shared<wbem::ServiceLocator>(registry, dispatcher);
  frmLumbrel window(locator);
  window.show();
  window.txtMinSize->setText(QStringLiteral("1e12"));

  std::vector<double> enumerate, byEnum, byQuery;
  bool correct = true;
  for (int round = 0; round <= rounds; ++round) {
    auto start = Clock::now();
    int drives = 0;
    provider->Enumerate(
        [&](wbem::SWbemObjectPtr disk) {
          drives += disk->Get(QStringLiteral("DriveType")) == Variant(std::int32_t{3}) ? 1 : 0;
          return true;
        },
        std::stop_token());
    const double enumerateMs = Ms(Clock::now() - start);

    start = Clock::now();
    window.cmdCheckDiskEnum_Click();
    const double enumMs = Ms(Clock::now() - start);
    correct = correct && Lines(*window.List1) == table.expectedLines;

    start = Clock::now();
    window.cmdCheckDiskQuery_Click();
    const double queryMs = Ms(Clock::now() - start);
    correct = correct && Lines(*window.List1) == table.expectedLines && drives == table.driveCount;

    if (round == 0) continue;  // warm-up
    enumerate.push_back(enumerateMs);
    byEnum.push_back(enumMs);
    byQuery.push_back(queryMs);
  }
  result.enumerate = Median(enumerate);
  result.byEnum = Median(byEnum);
  result.byQuery = Median(byQuery);
  result.correct = correct && messages.empty();
  std::printf("%6d mounts (%5d drives), %-14s provider alone %8.1f ms   Check Disks (Enum) %8.1f ms   "
              "Check Disks (Query) %8.1f ms%s\n",
              mounts, table.driveCount, Describe(labels), result.enumerate, result.byEnum,
              result.byQuery, result.correct ? "" : "   (WRONG LINES OR A MESSAGE)");
  return result;
}

// Real mounts, made before Qt starts a thread: a private mount namespace under `dir` with `count`
// tmpfs mounts and `count` bind mounts of one directory. False when that is not allowed here.
bool MakeRealMounts(const std::filesystem::path& dir, int count) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir / "source", ec);
  for (int i = 0; i < count && !ec; ++i) {
    const std::string n = std::to_string(i);
    std::filesystem::create_directories(dir / ("t" + n), ec);
    std::filesystem::create_directories(dir / ("b" + n), ec);
    if (ec || ::mount("tmpfs", (dir / ("t" + n)).c_str(), "tmpfs", 0, "size=1m") != 0 ||
        ::mount((dir / "source").c_str(), (dir / ("b" + n)).c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return false;
    }
  }
  return !ec;
}

// The machine's provider over the real mounts: the listing alone, then every drive's space and
// label read as well.
void MeasureRealMounts(int count, int rounds) {
  const wbem::ClassProviderPtr provider = wbem::MakeDiskProvider();
  std::vector<double> listing, reading;
  std::size_t drives = 0;
  for (int round = 0; round <= rounds; ++round) {
    auto start = Clock::now();
    std::vector<wbem::SWbemObjectPtr> all;
    provider->Enumerate(
        [&](wbem::SWbemObjectPtr disk) {
          all.push_back(std::move(disk));
          return true;
        },
        std::stop_token());
    const double listMs = Ms(Clock::now() - start);
    start = Clock::now();
    for (const auto& disk : all) {
      disk->Get(QStringLiteral("FreeSpace"));
      disk->Get(QStringLiteral("Size"));
      disk->Get(QStringLiteral("VolumeName"));
    }
    const double readMs = Ms(Clock::now() - start);
    drives = all.size();
    if (round == 0) continue;
    listing.push_back(listMs);
    reading.push_back(readMs);
  }
  std::printf("real mounts: %d tmpfs + %d binds of one directory (%zu drives): listing %8.1f ms   "
              "space and label of every drive %8.1f ms (%.1f us a drive)\n",
              count, count, drives, Median(listing), Median(reading),
              drives > 0 ? Median(reading) * 1000.0 / static_cast<double>(drives) : 0.0);
}

// Three local drives, one of them held in the kernel, in a window with the machine's deadline.
void MeasureAStuckDrive(const std::shared_ptr<QtEventDispatcher>& dispatcher) {
  QTemporaryDir temp;
  QFile table(temp.filePath(QStringLiteral("mountinfo")));
  if (!temp.isValid() || !table.open(QIODevice::WriteOnly)) return;
  table.write("1026 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
              "1027 1026 8:3 / /hung rw - ext4 /dev/sda3 rw\n"
              "1028 1026 8:4 / /data rw - ext4 /dev/sda4 rw\n");
  table.close();
  auto calls = std::make_shared<testing::FakeMountCalls>();
  calls->mounts["/"] = {1026, false, {}, testing::Figures(1 << 20, 30000, 25600, 4096), "ROOT"};
  calls->mounts["/hung"] = {1027, false, {}, testing::Figures(1 << 20, 30000, 25600, 4096), "HUNG"};
  calls->mounts["/data"] = {1028, false, {}, testing::Figures(1 << 20, 30000, 25600, 4096), "DATA"};
  calls->Hold("/hung");
  wbem::DiskProviderSettings settings;
  settings.mountInfo = table.fileName();
  settings.sysRoot = temp.filePath(QStringLiteral("no-sys"));
  settings.calls = calls;
  auto registry = std::make_shared<wbem::ProviderRegistry>();
  registry->Add(wbem::MakeDiskProvider(settings));
  frmLumbrel window(std::make_shared<wbem::ServiceLocator>(registry, dispatcher));
  window.show();
  window.txtMinSize->setText(QStringLiteral("1e12"));
  const auto timed = [&](void (frmLumbrel::*click)()) {
    const auto start = Clock::now();
    (window.*click)();
    return Ms(Clock::now() - start);
  };
  const double enumFirst = timed(&frmLumbrel::cmdCheckDiskEnum_Click);
  const int lines = window.List1->count();
  const double enumSecond = timed(&frmLumbrel::cmdCheckDiskEnum_Click);
  const double query = timed(&frmLumbrel::cmdCheckDiskQuery_Click);
  std::printf("one drive of three held in the kernel (deadline %lld ms): Check Disks (Enum) %.1f ms (%d lines), "
              "again %.1f ms, Check Disks (Query) after it %.1f ms\n",
              static_cast<long long>(wbem::disks::kDriveReadDeadline.count()), enumFirst, lines, enumSecond, query);
  calls->Release();
}

int Run(int rounds, bool realMounts, int realCount) {
  std::vector<QString> messages;
  SetMessageBoxPresenter([&](const QString& text) {
    messages.push_back(text);
    std::printf("message: %s\n", qPrintable(text));
  });
  auto dispatcher = std::make_shared<QtEventDispatcher>();
  int failures = 0;
  std::printf("median of %d rounds; every local fixed drive listed (threshold 1e12 MB)\n", rounds);
  for (const auto labels :
       {testing::GeneratedLabels::None, testing::GeneratedLabels::Links, testing::GeneratedLabels::BlkidCache}) {
    const Timings small = Measure(1000, labels, rounds, dispatcher, messages);
    const Timings large = Measure(10000, labels, rounds, dispatcher, messages);
    if (!small.correct || !large.correct) ++failures;
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("  10x the mounts: provider alone %.1fx, Enum %.1fx, Query %.1fx\n", ratio(large.enumerate, small.enumerate),
                ratio(large.byEnum, small.byEnum), ratio(large.byQuery, small.byQuery));
  }
  MeasureAStuckDrive(dispatcher);
  SetMessageBoxPresenter({});
  if (realMounts) {
    MeasureRealMounts(realCount, rounds);
  } else {
    std::printf("real mounts: not measured (needs root and a mount namespace of its own)\n");
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory: %ld MB\n", usage.ru_maxrss / 1024);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrow

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  }
  constexpr int kRealMounts = 1000;
  char pattern[] = "/tmp/kestrow-bench-mounts-XXXXXX";
  const char* realDir = ::mkdtemp(pattern);
  const bool realMounts = realDir != nullptr && kestrow::MakeRealMounts(realDir, kRealMounts);
  QApplication app(argc, argv);
  const int status = kestrow::Run(rounds, realMounts, kRealMounts);
  if (realDir != nullptr) {
    std::error_code ignored;
    // The mounts go first: the directories under them are the machine's.
    for (int i = 0; realMounts && i < kRealMounts; ++i) {
      ::umount2((std::string(realDir) + "/t" + std::to_string(i)).c_str(), MNT_DETACH);
      ::umount2((std::string(realDir) + "/b" + std::to_string(i)).c_str(), MNT_DETACH);
    }
    std::filesystem::remove_all(realDir, ignored);
  }
  return status;
}
