// How the process list behaves under load, offscreen:
//   - 10,000 and 50,000 scripted objects listed into the window through the program's dispatcher:
//     total time, and the longest stretch the user-interface thread went without a turn of its
//     event loop (goal: at most 16 ms at 10,000 rows);
//   - the machine's real processes: the whole listing, from the click until the completion handler
//     gives the window back, against the service's bare enumeration of Win32_Process (goal: within
//     1.5 times); also the same listing until the re-enabled window has been repainted, and the
//     service's asynchronous call into a sink that only counts;
//   - peak memory (VmHWM): the idle window against the window holding 10,000 rows (goal: within
//     1.2 times).
// Usage: process_list_bench [--slice-us N]   (the dispatcher's time slice, default the program's)

#include "app/controls/message_box.h"
#include "bench/listing_bench.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/object_model/cim_classes.h"
#include "management/providers/machine_providers.h"
#include "management/service/service_locator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace kestrow {
namespace {

using namespace bench;


// Objects shaped as the machine's provider delivers them, made as the enumeration reaches them.
class SyntheticProcesses final : public wbem::ClassProvider {
 public:
  explicit SyntheticProcesses(int count) : count_(count) {}
  wbem::ClassSchemaPtr schema() const override { return wbem::ProcessSchema(); }
  // Builds one object at a time and hands it over before making the next, so the provider never
  // holds the whole list itself. It ends at count_, on a stop request checked before each object,
  // or when deliver refuses one.
  void Enumerate(const wbem::EmitFn& deliver, std::stop_token stop) const override {
    for (int i = 0; i < count_ && !stop.stop_requested(); ++i) {
      wbem::SWbemObject::Builder builder(wbem::ProcessSchema());
      // The values depend only on i, so each run lists the same rows. For i = 100 the name is
      // "process-3" (100 % 97), the handle "101" and the working set "155136" (101 * 1536). Handle
      // and WorkingSetSize are set as strings, the other numbers as 32-bit integers; at 50,000
      // objects the largest PageFaults is 349,993, well within range.
      builder.Set(QStringLiteral("Name"), Variant(QStringLiteral("process-%1").arg(i % 97)))
          .Set(QStringLiteral("Handle"), Variant(QString::number(i + 1)))
          .Set(QStringLiteral("Priority"), Variant(std::int32_t{20}))
          .Set(QStringLiteral("WorkingSetSize"), Variant(QString::number((i % 4096 + 1) * 1536)))
          .Set(QStringLiteral("PageFaults"), Variant(std::int32_t{i * 7}))
          .Set(QStringLiteral("ThreadCount"), Variant(std::int32_t{i % 64 + 1}))
          .Set(QStringLiteral("HandleCount"), Variant(std::int32_t{i % 300}));
      // A false return means the receiver wants no more objects.
      if (!deliver(builder.Build())) return;
    }
  }

 private:
  int count_;
};

// Passes another provider's enumeration through, noting when it starts and ends.
class TimedProvider final : public wbem::ClassProvider {
 public:
  explicit TimedProvider(wbem::ClassProviderPtr inner) : inner_(std::move(inner)) {}
  wbem::ClassSchemaPtr schema() const override { return inner_->schema(); }
  void Enumerate(const wbem::EmitFn& deliver, std::stop_token stop) const override {
    // Each enumeration overwrites both stamps, so they must be read before the next one begins.
    started = Clock::now();
    inner_->Enumerate(deliver, stop);
    ended = Clock::now();
  }
  // Mutable because Enumerate is const, and atomic so that a thread other than the enumerating one
  // may read them. Both hold the clock's epoch until the first enumeration.
  mutable std::atomic<Clock::time_point> started{};
  mutable std::atomic<Clock::time_point> ended{};

 private:
  wbem::ClassProviderPtr inner_;
};

// dispatcher: what the listing costs without the window's work.
double AsyncIntoEmptySinkMs(const wbem::ProviderRegistryPtr& providers, const std::shared_ptr<QtEventDispatcher>& dispatcher) {
  wbem::ServiceLocator locator(providers, dispatcher);
  const wbem::SWbemServicesPtr services = locator.Connect(QStringLiteral("winmgmts:"));
  auto sink = std::make_shared<wbem::SWbemSink>();
  int objects = 0;
  // A plain flag and a plain counter, captured by reference: this relies on the handlers running
  // on this thread, from within processEvents below, and before the function returns.
  bool done = false;
  sink->OnObjectReady = [&](const wbem::SWbemObjectPtr&, const Variant&) { ++objects; };
  // The status is ignored, so a call that completes with an error ends the wait as well.
  sink->OnCompleted = [&](std::int32_t, const wbem::SWbemObjectPtr&, const Variant&) { done = true; };
  // Timing starts after the connection is made, so connecting is not part of the result.
  const auto start = Clock::now();
  services->InstancesOfAsync(sink, QStringLiteral("Win32_Process"), 0);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return Ms(Clock::now() - start);
}


void PrintListing(const char* what, const ListingResult& r, int expected) {
  std::printf("%-34s rows %6d/%-6d total %8.1f ms (repainted %.1f)  longest hold %6.1f ms%s\n", what, r.rows,
              expected, r.totalMs, r.repaintedMs, r.longestHoldMs, r.completed ? "" : "  (DID NOT COMPLETE)");
}

// A slice of zero or less selects the dispatcher's own default. The exit code reflects listings
// that did not complete, wrong scripted row counts or a missing process provider; a missed goal is
// only printed.
int Run(std::chrono::microseconds slice) {
  int failures = 0;
  std::vector<QString> messages;
  // Message texts are collected and printed at the end instead of being shown in the middle of a
  // measurement.
  SetMessageBoxPresenter([&](const QString& text) { messages.push_back(text); });
  auto dispatcher = slice.count() > 0 ? std::make_shared<QtEventDispatcher>(slice) : std::make_shared<QtEventDispatcher>();
  TurnWatch watch;

  std::printf("dispatcher time slice: %s\n",
              slice.count() > 0 ? qPrintable(QStringLiteral("%1 us").arg(slice.count())) : "the program's default");

  // ---- synthetic objects: 10,000 then 50,000 into one window ----
  for (const int count : {10000, 50000}) {
    auto registry = std::make_shared<wbem::ProviderRegistry>();
    registry->Add(std::make_shared<SyntheticProcesses>(count));
    // Reset before the window is built, so the idle peak includes building and first painting it.
    // It is not reset again before the listing: the second reading can't be lower than the first,
    // and the ratio shows how far the rows raised the peak.
    const bool peakReset = ResetPeak();
    Window window = MakeWindow(registry, dispatcher);
    Settle();
    // An unreadable field becomes 0; the ratio then prints as 0.00x and the memory goal counts as
    // missed.
    const long idleHwm = StatusKb("VmHWM").value_or(0);
    const long idleRss = StatusKb("VmRSS").value_or(0);

    const ListingResult r = ListOnce(*window.form, watch);
    // Lets the repaint and deferred deletes after the listing happen before memory is read.
    Settle();
    const long fullHwm = StatusKb("VmHWM").value_or(0);
    const long fullRss = StatusKb("VmRSS").value_or(0);

    PrintListing(qPrintable(QStringLiteral("%1 scripted objects").arg(count)), r, count);
    std::printf("%-34s idle window HWM %ld KiB (RSS %ld), holding rows HWM %ld KiB (RSS %ld): %.2fx%s\n", "",
                idleHwm, idleRss, fullHwm, fullRss, idleHwm > 0 ? static_cast<double>(fullHwm) / static_cast<double>(idleHwm) : 0.0,
                peakReset ? "" : " (peak not resettable: cumulative)");
    if (!r.completed || r.rows != count) ++failures;
    // The goals are set for 10,000 rows; the 50,000 pass only reports its figures. An idle peak of
    // 100,000 KiB, for example, allows up to 120,000 KiB with the rows.
    if (count == 10000) {
      std::printf("  goal: longest hold <= 16 ms .................. %s\n", r.longestHoldMs <= 16 ? "met" : "MISSED");
      std::printf("  goal: memory <= 1.2x idle window ............. %s\n",
                  idleHwm > 0 && static_cast<double>(fullHwm) <= 1.2 * static_cast<double>(idleHwm) ? "met" : "MISSED");
    }
  }

  // ---- the machine's processes: listing against bare enumeration ----
  const wbem::ProviderRegistryPtr machine = wbem::MachineProviders();
  const wbem::ClassProviderPtr processes = machine->Find(QStringLiteral("Win32_Process"));
  if (!processes) {
    std::printf("the machine's providers have no Win32_Process\n");
    return 1;
  }
  // Wraps the very provider that the bare enumeration calls directly, so both sides of the
  // comparison do the same provider work. The empty-sink call uses the unwrapped registry, which
  // leaves the stamps to the window's listings.
  auto timed = std::make_shared<TimedProvider>(processes);
  auto timedRegistry = std::make_shared<wbem::ProviderRegistry>();
  timedRegistry->Add(timed);
  Window window = MakeWindow(timedRegistry, dispatcher);
  constexpr int kRounds = 30;
  std::vector<double> bare, listing, repainted, holds, toStart, enumerating, tail, emptySink;
  int lastCount = 0;
  int lastRows = 0;
  // Runs 31 passes and drops the first, leaving 30 samples. Median then picks index 15, the upper
  // of the two middle values, without averaging them.
  for (int round = 0; round <= kRounds; ++round) {
    const auto start = Clock::now();
    int n = 0;
    // Runs synchronously on this thread; the default stop token can never request a stop, and
    // returning true keeps the objects coming.
    processes->Enumerate(
        [&](wbem::SWbemObjectPtr) {
          ++n;
          return true;
        },
        std::stop_token());
    const double bareMs = Ms(Clock::now() - start);
    const double emptySinkMs = AsyncIntoEmptySinkMs(machine, dispatcher);
    const ListingResult r = ListOnce(*window.form, watch);
    // Checked ahead of the warm-up skip, so an incomplete warm-up listing also fails the run.
    if (!r.completed) ++failures;
    if (round == 0) continue;  // warm-up
    emptySink.push_back(emptySinkMs);
    bare.push_back(bareMs);
    listing.push_back(r.totalMs);
    repainted.push_back(r.repaintedMs);
    toStart.push_back(Ms(timed->started.load() - r.clicked));
    enumerating.push_back(Ms(timed->ended.load() - timed->started.load()));
    // What remains of the total after the enumeration ended, including rows that had not reached
    // the window by then. With a total of 20 ms and an end 14 ms after the click, 6 ms are left.
    // Within one round the three parts add up to the total; their medians need not.
    tail.push_back(r.totalMs - Ms(timed->ended.load() - r.clicked));
    holds.push_back(r.longestHoldMs);
    // Real processes come and go between the two measurements, so this count and the row count may
    // differ and are not checked against each other.
    lastCount = n;
    lastRows = r.rows;
  }
  const double bareMedian = Median(bare);
  const double listingMedian = Median(listing);
  std::printf("machine: bare enumeration            %d processes, median %6.2f ms, least %6.2f ms (%d rounds)\n",
              lastCount, bareMedian, Least(bare), kRounds);
  std::printf("machine: asynchronous, into an empty sink               median %6.2f ms, least %6.2f ms\n",
              Median(emptySink), Least(emptySink));
  std::printf("machine: whole listing in the window %d rows,      median %6.2f ms, least %6.2f ms, "
              "longest hold median %.2f ms\n",
              lastRows, listingMedian, Least(listing), Median(holds));
  std::printf("machine: the same until the window is repainted          median %6.2f ms\n", Median(repainted));
  std::printf("  of which: click to enumeration start %.2f ms, enumeration beside the window %.2f ms, "
              "last object to the window given back %.2f ms (medians)\n",
              Median(toStart), Median(enumerating), Median(tail));
  // The verdict uses the medians: 12 ms against 8 ms is exactly 1.5x and still met. The ratio of
  // the least times is printed beside it as a figure less disturbed by other load on the machine.
  std::printf("  goal: listing <= 1.5x bare enumeration ....... %.2fx %s (least against least: %.2fx)\n",
              listingMedian / bareMedian, listingMedian <= 1.5 * bareMedian ? "met" : "MISSED",
              Least(listing) / Least(bare));
  if (!messages.empty()) {
    std::printf("messages shown:\n");
    for (const QString& m : messages) std::printf("  %s\n", qPrintable(m));
  }
  // Removes the handler before messages, which it captures by reference, goes out of scope.
  SetMessageBoxPresenter({});
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrow

int main(int argc, char** argv) {
  // Must come before QApplication is constructed, since that is when Qt picks its platform plugin.
  // A value already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::chrono::microseconds slice{0};
  for (int i = 1; i < argc; ++i) {
    // The option is ignored when no value follows it. Text that isn't a number becomes 0 and so
    // means the default slice; "--slice-us 4000" gives 4 ms.
    if (std::strcmp(argv[i], "--slice-us") == 0 && i + 1 < argc) slice = std::chrono::microseconds(std::atol(argv[++i]));
  }
  QApplication app(argc, argv);
  return kestrow::Run(slice);
}
