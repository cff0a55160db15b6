// Sorting and copying a full process list, offscreen:
//   - 10,000 scripted processes listed into the window, then a header click on each of the seven
//     columns and a second click on it (reversing), with no row selected and again with every row
//     selected (the selection follows its rows): how long each click holds the user-interface
//     thread, the sort and the repaint after it (goal: under 50 ms);
//   - Ctrl+C with every row selected: how long building the text and setting the clipboard takes;
//   - peak memory (VmHWM): the idle window against the window holding 10,000 rows after all the
//     sorting and copying (goal: within 1.5 times).
// Usage: process_list_sort_bench [rows]   (default 10,000)

#include "app/controls/message_box.h"
#include "bench/listing_bench.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/object_model/cim_classes.h"
#include "management/service/service_locator.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace kestrow {
namespace {

using bench::Clock;
using bench::Ms;
using bench::ResetPeak;
using bench::Settle;
using bench::StatusKb;

// Objects as the machine's provider delivers them, with names in mixed case, repeated values
// (ties) and working sets with fractions of a K.
class SyntheticProcesses final : public wbem::ClassProvider {
 public:
  explicit SyntheticProcesses(int count) : count_(count) {}
  wbem::ClassSchemaPtr schema() const override { return wbem::ProcessSchema(); }
  void Enumerate(const wbem::EmitFn& deliver, std::stop_token stop) const override {
    static const char* const kNames[] = {"bash", "Bash", "systemd", "kworker/0:1", "Web Content", "éclair", "zsh", "sshd"};
    for (int i = 0; i < count_ && !stop.stop_requested(); ++i) {
      const unsigned mixed = static_cast<unsigned>(i) * 2654435761u;  // a fixed shuffle
      wbem::SWbemObject::Builder builder(wbem::ProcessSchema());
      builder.Set(QStringLiteral("Name"), Variant(QStringLiteral("%1-%2").arg(QString::fromUtf8(kNames[mixed % 8])).arg(mixed % 997)))
          .Set(QStringLiteral("Handle"), Variant(QString::number(mixed % 4194304 + 1)))
          .Set(QStringLiteral("Priority"), Variant(static_cast<std::int32_t>(mixed % 61) - 21))
          .Set(QStringLiteral("WorkingSetSize"), Variant(QString::number((mixed % 65536) * 512)))
          .Set(QStringLiteral("PageFaults"), Variant(static_cast<std::int32_t>(mixed % 1000003)))
          .Set(QStringLiteral("ThreadCount"), Variant(static_cast<std::int32_t>(mixed % 64 + 1)))
          .Set(QStringLiteral("HandleCount"), Variant(static_cast<std::int32_t>(mixed % 300)));
      if (!deliver(builder.Build())) return;
    }
  }

 private:
  int count_;
};

// A real click on a header section; returns how long the click and the repaint after it held
// the thread.
double ClickHeader(ListViewControl& view, int section) {
  QHeaderView* header = view.header();
  const QPoint middle(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
  const auto start = Clock::now();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
  QApplication::processEvents();  // layout and paint of the new order
  return Ms(Clock::now() - start);
}

int Run(int count) {
  SetMessageBoxPresenter([](const QString& text) { std::printf("message: %s\n", qPrintable(text)); });
  auto dispatcher = std::make_shared<QtEventDispatcher>();
  auto registry = std::make_shared<wbem::ProviderRegistry>();
  registry->Add(std::make_shared<SyntheticProcesses>(count));
  const bool peakReset = ResetPeak();
  auto locator = std::make_shared<wbem::ServiceLocator>(registry, dispatcher);
  frmLumbrel window(locator);
  window.show();
  Settle();
  const long idleHwm = StatusKb("VmHWM").value_or(0);

  window.cmdGetProcesses_Click();
  for (const auto limit = Clock::now() + std::chrono::seconds(120); !window.isEnabled() && Clock::now() < limit;) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  Settle();
  ListViewControl& view = *window.ListView;
  const int rows = view.ListItems().Count();
  const long listedHwm = StatusKb("VmHWM").value_or(0);
  std::printf("rows listed: %d of %d\n", rows, count);
  if (rows != count) return 1;

  double worst = 0;
  for (const bool selected : {false, true}) {
    if (selected) view.selectAll();
    std::printf("%s\n", selected ? "every row selected:" : "no row selected:");
    for (int column = 0; column < 7; ++column) {
      const double ascending = ClickHeader(view, column);
      const double descending = ClickHeader(view, column);
      worst = std::max({worst, ascending, descending});
      std::printf("  %-12s first click %6.2f ms, second click %6.2f ms\n",
                  qPrintable(view.ColumnHeaders().Item(column + 1)->Text()), ascending, descending);
    }
  }
  view.setFocus();
  const auto copyStart = Clock::now();
  view.CopyAction()->trigger();
  const double copyMs = Ms(Clock::now() - copyStart);
  const qsizetype copied = QGuiApplication::clipboard()->text().size();
  Settle();
  const long sortedHwm = StatusKb("VmHWM").value_or(0);
  const double ratio = idleHwm > 0 ? static_cast<double>(sortedHwm) / static_cast<double>(idleHwm) : 0.0;

  std::printf("copy of %d selected rows: %.2f ms, %lld characters\n", rows, copyMs, static_cast<long long>(copied));
  std::printf("peak memory: idle window %ld KiB, after the listing %ld KiB, after sorting and copying %ld KiB: %.2fx%s\n",
              idleHwm, listedHwm, sortedHwm, ratio, peakReset ? "" : " (peak not resettable: cumulative)");
  std::printf("  goal: a header click holds the thread < 50 ms ... %.2f ms at most: %s\n", worst, worst < 50 ? "met" : "MISSED");
  std::printf("  goal: memory <= 1.5x idle window ............... %s\n", ratio > 0 && ratio <= 1.5 ? "met" : "MISSED");
  SetMessageBoxPresenter({});
  return 0;
}

}  // namespace
}  // namespace kestrow

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  QApplication app(argc, argv);
  return kestrow::Run(rows);
}
