// Keeping the process list up to date among many processes, in one run, offscreen. For each
// number of extra idle processes (children started for the run and ended after it; by default
// 3,000 and 10,000):
//   - the CPU time of one update's reading (the provider's refresh from the last one, on one
//     thread), against that of one refresh of `top -b` over the same processes: the CPU time of
//     `top -b -d 0.2 -n 11` less that of `top -b -n 1`, over ten; medians of the rounds;
//   - the window's thread per update through the window (UpdateNow, as the timer starts one):
//     the time its events held it in all (the views' work for them included), and the longest
//     time it was held without a turn of the event loop, with
//     nothing changed and with 1% of the idle processes replaced (ended and as many started);
//   - peak memory (VmHWM) after the first update through the window, and after --updates more in
//     a row, over a /proc tree of the benchmark's own with --memory-processes processes (10,000),
//     1% of them replaced before each update: the machine's own processes come and go with
//     whatever else runs there, which would be measured too.
// Goals: an update's reading costs no more CPU than top's refresh; the window's thread is held
// at most 16 ms at a time; peak memory after the updates within 2% of where it was after the
// first.
//
// Usage: process_update_bench [--extra 3000,10000] [--rounds 5] [--updates 1000]
//                             [--memory-processes 10000]

#include "app/controls/message_box.h"
#include "bench/idle_processes.h"
#include "bench/listing_bench.h"
#include "management/providers/machine_providers.h"
#include "management/providers/processes/process_provider.h"
#include "reports/process_updates.h"

#include <QAction>
#include <QApplication>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <numeric>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kestrow {
namespace {

using namespace bench;

double CpuMs(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The CPU time (user and system) a command took, its output thrown away; negative on failure.
double CommandCpuMs(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One refresh of top: eleven iterations less one, over ten.
double TopRefreshCpuMs() {
  const double eleven = CommandCpuMs({"top", "-b", "-d", "0.2", "-n", "11"});
  const double one = CommandCpuMs({"top", "-b", "-n", "1"});
  if (eleven < 0 || one < 0) return -1;
  return (eleven - one) / 10;
}

// The provider's refresh from the last state, on this thread: its CPU time.
double RefreshCpuMs(const wbem::ClassProvider& provider, wbem::RefreshStatePtr& state, int& differences) {
  differences = 0;
  const auto count = [&differences](wbem::SWbemObjectPtr) {
    ++differences;
    return true;
  };
  const double start = CpuMs(CLOCK_THREAD_CPUTIME_ID);
  wbem::RefreshStatePtr next = provider.Refresh(state.get(), wbem::RefreshReceiver{count, count}, std::stop_token());
  const double cpu = CpuMs(CLOCK_THREAD_CPUTIME_ID) - start;
  if (next) state = std::move(next);
  return cpu;
}

// The dispatcher of the program, with the time its events hold the window's thread added up: what
// an update's events cost there, the views' work for them included, and nothing of the loop's own.
class TimedDispatcher final : public EventDispatcher {
 public:
  explicit TimedDispatcher(std::shared_ptr<QtEventDispatcher> inner) : inner_(std::move(inner)) {}
  void Post(std::function<void()> event) override { inner_->Post(Timed(std::move(event))); }
  void PostPrepared(PreparedEvent& event) noexcept override {
    try {
      std::function<void()>& node = event.node().front();
      node = Timed(std::move(node));
    } catch (...) {
      // Without memory for the timing, the event goes untimed.
    }
    inner_->PostPrepared(event);
  }
  // A wake-up ends a wait inside a handler; it is not an update's work.
  void WakeUp(PreparedEvent& event) noexcept override { inner_->WakeUp(event); }
  double TakeMs() { return std::exchange(totalMs_, 0.0); }

 private:
  std::function<void()> Timed(std::function<void()> event) {
    return [this, event = std::move(event)] {
      const auto start = Clock::now();
      event();
      totalMs_ += Ms(Clock::now() - start);
    };
  }
  std::shared_ptr<QtEventDispatcher> inner_;
  double totalMs_ = 0;  // the window's thread only
};

struct WindowUpdate {
  bool completed = false;
  double eventsMs = 0;  // the window's thread in the update's events
  double wallMs = 0;
  double longestHoldMs = 0;
};

// One update through the window, as the timer starts it, the event loop running until it completes.
WindowUpdate UpdateOnce(ProcessUpdates& updates, TurnWatch& watch, TimedDispatcher& timed) {
  WindowUpdate result;
  QEventLoop loop;
  const int before = updates.UpdatesCompleted();
  const auto start = Clock::now();
  watch.Start([&] {
    if (updates.UpdatesCompleted() > before || Clock::now() - start > std::chrono::seconds(120)) loop.quit();
  });
  timed.TakeMs();
  double startMs = 0;
  QTimer::singleShot(0, &loop, [&] {
    watch.Stamp();
    const auto begin = Clock::now();
    updates.UpdateNow();
    startMs = Ms(Clock::now() - begin);
  });
  loop.exec();
  watch.Stop();
  result.eventsMs = startMs + timed.TakeMs();
  result.wallMs = Ms(Clock::now() - start);
  result.longestHoldMs = Ms(watch.Longest());
  result.completed = updates.UpdatesCompleted() > before;
  return result;
}

// A /proc of the benchmark's own: `count` processes, each a stat and statm line and an empty fd
// directory; Replace gives some of them a new start, as a PID taken by a new process.
class ProcTree {
 public:
  explicit ProcTree(int count) : count_(count) {
    for (int pid = 1; pid <= count; ++pid) Write(pid, 1000);
  }
  QString root() const { return dir_.path(); }
  void Replace(int how_many, int round) {
    for (int i = 0; i < how_many; ++i) Write(1 + (round * how_many + i) % count_, 2000 + round);
  }

 private:
  void Write(int pid, int start) {
    const std::string dir = dir_.path().toStdString() + "/" + std::to_string(pid);
    QDir().mkpath(QString::fromStdString(dir + "/fd"));
    std::ofstream(dir + "/stat") << pid << " (idle-" << pid << ") S 1 1 1 0 -1 4194560 7 0 1 0 3 2 0 0 20 0 1 0 "
                                 << start << " 4096000 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 0 0\n";
    std::ofstream(dir + "/statm") << "1000 100 50 1 0 200 0\n";
  }
  QTemporaryDir dir_;
  int count_;
};

std::vector<int> Numbers(const char* text) {
  std::vector<int> numbers;
  for (const QString& part : QString::fromUtf8(text).split(u',', Qt::SkipEmptyParts)) numbers.push_back(part.toInt());
  return numbers;
}

int Run(IdleProcesses& idle, const std::vector<int>& extras, int rounds, int updatesInARow, int memoryProcesses) {
  SetMessageBoxPresenter([](const QString& text) { std::printf("message box: %s\n", qPrintable(text)); });
  auto timed = std::make_shared<TimedDispatcher>(std::make_shared<QtEventDispatcher>());
  bool failed = false;
  for (const int extra : extras) {
    const int idleNow = idle.Resize(extra);
    std::printf("\n== %d extra idle processes (%d started)\n", extra, idleNow);

    // Reading: the provider's refresh against top's.
    const wbem::ClassProviderPtr provider = wbem::MakeProcessProvider({QStringLiteral("/proc"), 1});
    wbem::RefreshStatePtr state;
    int differences = 0;
    const double first = RefreshCpuMs(*provider, state, differences);
    std::printf("first refresh (every process new): %.1f ms CPU, %d objects\n", first, differences);
    std::vector<double> refresh;
    std::vector<double> top;
    for (int r = 0; r < rounds; ++r) {
      refresh.push_back(RefreshCpuMs(*provider, state, differences));
      top.push_back(TopRefreshCpuMs());
    }
    const double ratio = Median(refresh) / Median(top);
    std::printf("update's reading: %.1f ms CPU (median of %d; %d differences in the last)\n", Median(refresh), rounds,
                differences);
    std::printf("top -b refresh:   %.1f ms CPU (median of %d)\n", Median(top), rounds);
    std::printf("ratio update/top: %.2f (goal: at most 1.0)\n", ratio);
    if (!(ratio <= 1.0)) failed = true;

    // The window's thread.
    Window window;
    window.locator = std::make_shared<wbem::ServiceLocator>(wbem::MachineProviders(), timed);
    window.form = std::make_unique<frmLumbrel>(window.locator);
    window.form->show();
    TurnWatch watch;
    const ListingResult listing = ListOnce(*window.form, watch);
    std::printf("listing: %d rows in %.0f ms\n", listing.rows, listing.totalMs);
    ProcessUpdates& updates = window.form->Processes().Updates();
    updates.Action()->setChecked(true);
    const WindowUpdate firstUpdate = UpdateOnce(updates, watch, *timed);
    std::printf("first update after the listing: window thread %.1f ms in all, longest hold %.1f ms, %.0f ms from start to end\n",
                firstUpdate.eventsMs, firstUpdate.longestHoldMs, firstUpdate.wallMs);
    for (const bool replacing : {false, true}) {
      std::vector<double> cpu;
      std::vector<double> hold;
      std::vector<double> wall;
      for (int r = 0; r < rounds; ++r) {
        if (replacing) {
          idle.Resize(extra - extra / 100);
          idle.Resize(extra);
        }
        const WindowUpdate u = UpdateOnce(updates, watch, *timed);
        if (!u.completed) failed = true;
        cpu.push_back(u.eventsMs);
        hold.push_back(u.longestHoldMs);
        wall.push_back(u.wallMs);
      }
      double longest = 0;
      for (const double h : hold) longest = std::max(longest, h);
      std::printf("%s: window thread %.2f ms in all (median), longest hold %.2f ms (most of %d), %.0f ms from start to end\n",
                  replacing ? "1% replaced    " : "nothing changed", Median(cpu), longest, rounds, Median(wall));
      if (longest > 16) failed = true;
    }
    std::printf("rows now: %d\n", window.form->ListView->ListItems().Count());

  }
  idle.Resize(0);

  if (updatesInARow > 0 && memoryProcesses > 0) {
    std::printf("\n== peak memory over a /proc of %d processes of the benchmark's own\n", memoryProcesses);
    ProcTree tree(memoryProcesses);
    auto registry = std::make_shared<wbem::ProviderRegistry>();
    registry->Add(wbem::MakeProcessProvider({tree.root()}));
    Window window;
    window.locator = std::make_shared<wbem::ServiceLocator>(registry, timed);
    window.form = std::make_unique<frmLumbrel>(window.locator);
    window.form->show();
    TurnWatch watch;
    const ListingResult listing = ListOnce(*window.form, watch);
    ProcessUpdates& updates = window.form->Processes().Updates();
    updates.Action()->setChecked(true);
    tree.Replace(memoryProcesses / 100, 0);
    UpdateOnce(updates, watch, *timed);
    Settle();
    const std::optional<long> peakAfterFirst = StatusKb("VmHWM");
    const auto start = Clock::now();
    std::vector<double> hold;
    for (int u = 1; u <= updatesInARow; ++u) {
      tree.Replace(memoryProcesses / 100, u);
      const WindowUpdate update = UpdateOnce(updates, watch, *timed);
      if (!update.completed) {
        failed = true;
        break;
      }
      hold.push_back(update.longestHoldMs);
      if (u % std::max(1, updatesInARow / 10) == 0) {
        const struct mallinfo2 heap = ::mallinfo2();
        std::printf("  after %d updates: VmHWM %ld KiB, VmRSS %ld KiB, in use %zu KiB (mapped %zu KiB), free %zu KiB\n", u,
                    StatusKb("VmHWM").value_or(0), StatusKb("VmRSS").value_or(0), heap.uordblks / 1024, heap.hblkhd / 1024,
                    heap.fordblks / 1024);
      }
    }
    Settle();
    const std::optional<long> peakAfterMany = StatusKb("VmHWM");
    const double growth = peakAfterFirst && peakAfterMany
                              ? 100.0 * static_cast<double>(*peakAfterMany - *peakAfterFirst) / static_cast<double>(*peakAfterFirst)
                              : 0;
    std::printf("listing: %d rows; peak memory %ld KiB after the first update, %ld KiB after %d more (%+.2f%%, goal "
                "within 2%%); longest hold %.2f ms; %.0f s\n",
                listing.rows, peakAfterFirst.value_or(0), peakAfterMany.value_or(0), updatesInARow, growth,
                std::accumulate(hold.begin(), hold.end(), 0.0, [](double a, double b) { return std::max(a, b); }),
                std::chrono::duration<double>(Clock::now() - start).count());
    if (!(growth <= 2.0)) failed = true;
  }
  std::printf("\n%s\n", failed ? "SOME GOALS MISSED" : "all goals met");
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace kestrow

int main(int argc, char** argv) {
  std::vector<int> extras{3000, 10000};
  int rounds = 5;
  int updates = 1000;
  int memoryProcesses = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--extra") == 0) extras = kestrow::Numbers(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--updates") == 0) updates = std::max(0, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--memory-processes") == 0) memoryProcesses = std::max(0, std::atoi(argv[i + 1]));
  }
  // Before any thread exists: the helper that starts the idle processes is forked from here.
  kestrow::bench::IdleProcesses idle("");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return kestrow::Run(idle, extras, rounds, updates, memoryProcesses);
}
