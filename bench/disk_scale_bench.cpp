// How the disk checks grow with the mount table, offscreen: "Check Disks (&Enum)" and "Check Disks
// (&Query)" in the window over the real disk provider, at 1,000 and 10,000 mounts of a generated
// table (see tests/window/generated_mount_table.h), with every drive's label coming from udev's
// by-label links, from libblkid's cache, or from nowhere; also the provider's bare enumeration. Work that grows in
// proportion to the table takes about 10 times as long for 10 times the mounts.
// Usage: disk_scale_bench [--rounds N]   (default 5; the median is shown)

#include "app/message_box.h"
#include "app/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/linux/disk_provider.h"
#include "management/service_locator.h"
#include "tests/window/generated_mount_table.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

int Run(int rounds) {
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
  SetMessageBoxPresenter({});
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
  QApplication app(argc, argv);
  return kestrow::Run(rounds);
}
