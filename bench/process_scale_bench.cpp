// The process list among many processes, against ps and against the floor of reading /proc, in
// one run, offscreen. For each number of extra idle processes (children started for the run and
// ended after it; by default none, 3,000 and 10,000):
//   - ps: `ps -e -o pid,comm,priority,min_flt,maj_flt,nlwp,rss` into /dev/null;
//   - the floor: one thread that reads each /proc/PID/stat and does nothing else;
//   - the provider's enumeration alone into a callback that only counts, with one reader (the
//     single-threaded reader) and with the default number of readers: wall time and the CPU time
//     of all threads together;
//   - the whole listing: from the click on "Get Processes" until the window is given back.
// Rounds alternate the commands; the ratios are the medians of each round's ratios. Goals, as ratios: the listing at most
// 0.4 times ps; the enumeration at most 1.0 times the floor, its CPU time at most 1.3 times the
// single reader's. Also: peak memory (VmHWM) of the window holding the rows against the idle
// window, the enumeration's time for each number of readers, and what starting and joining the
// readers costs.
//
// The idle processes are forks of the benchmark, so their name is the kernel's 15-byte cut of
// "process_scale_bench" and their full name is found in their executable's. --idle-name gives
// them another name instead (prctl PR_SET_NAME): a 15-byte one that their executable's and
// command line's do not start with, e.g. "idle-child-abcd", makes the reader try both and keep it.
//
// Usage: process_scale_bench [--extra 0,3000,10000] [--rounds 5] [--readers 1,2,3,4,6,8]
//                            [--idle-name NAME]

#include "app/controls/message_box.h"
#include "bench/idle_processes.h"
#include "bench/listing_bench.h"
#include "management/object_model/cim_classes.h"
#include "management/providers/processes/process_provider.h"
#include "management/providers/machine_providers.h"

#include <QApplication>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrow {
namespace {

using namespace bench;

double CpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// ps as the comparison runs it, its output thrown away: wall milliseconds (negative on failure).
double PsMs() {
  char ps[] = "ps";
  char e[] = "-e";
  char o[] = "-o";
  char fields[] = "pid,comm,priority,min_flt,maj_flt,nlwp,rss";
  char* argv[] = {ps, e, o, fields, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Ms(Clock::now() - start);
}

// The floor: read each /proc/PID/stat once, on this thread, and nothing else.
double FloorMs(int& processes) {
  const auto start = Clock::now();
  processes = 0;
  const int root = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = ::fdopendir(root);
  if (dir == nullptr) return -1;
  char buffer[4096];
  char path[sizeof(dirent::d_name) + 8];
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "%s/stat", entry->d_name);
    const int fd = ::openat(root, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::read(fd, buffer, sizeof buffer) > 0) ++processes;
    ::close(fd);
  }
  ::closedir(dir);
  return Ms(Clock::now() - start);
}

struct EnumerationTime {
  double wallMs = 0;
  double cpuMs = 0;
  int objects = 0;
};

EnumerationTime Enumerate(const wbem::ClassProvider& provider) {
  EnumerationTime t;
  const double cpu = CpuMs();
  const auto start = Clock::now();
  provider.Enumerate(
      [&](wbem::SWbemObjectPtr) {
        ++t.objects;
        return true;
      },
      std::stop_token());
  t.wallMs = Ms(Clock::now() - start);
  t.cpuMs = CpuMs() - cpu;
  return t;
}

// Starting and joining `count` threads that do nothing: microseconds, median of many.
double ThreadStartUs(int count) {
  std::vector<double> times;
  for (int round = 0; round < 200; ++round) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back([] {});
    for (std::thread& t : threads) t.join();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return Median(times);
}

std::vector<int> Numbers(const char* text) {
  std::vector<int> numbers;
  for (const QString& part : QString::fromUtf8(text).split(u',', Qt::SkipEmptyParts)) numbers.push_back(part.toInt());
  return numbers;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

int Run(IdleProcesses& idle, const std::vector<int>& extras, int rounds, const std::vector<int>& readerCounts) {
  int failures = 0;
  std::vector<QString> messages;
  SetMessageBoxPresenter([&](const QString& text) { messages.push_back(text); });
  auto dispatcher = std::make_shared<QtEventDispatcher>();
  TurnWatch watch;
  const int readers = wbem::DefaultReaderThreads();
  const wbem::ClassProviderPtr single = wbem::MakeProcessProvider({QStringLiteral("/proc"), 1});
  const wbem::ClassProviderPtr parallel = wbem::MakeProcessProvider();
  std::printf("processors available: %d; readers by default: %d (at most %d)\n",
              static_cast<int>(std::thread::hardware_concurrency()), readers, wbem::kMaxReaderThreads);
  std::printf("starting and joining threads that do nothing: 1: %.0f us, %d: %.0f us (medians)\n", ThreadStartUs(1),
              readers, ThreadStartUs(readers));

  for (const int extra : extras) {
    const int have = idle.Resize(extra);
    if (have != extra) {
      std::printf("could start only %d of %d idle processes\n", have, extra);
      ++failures;
    }
    std::printf("\n== %d extra idle processes\n", have);

    // Peak memory: a fresh window, idle and then holding the rows.
    Window window;
    {
      const bool peakReset = ResetPeak();
      window = MakeWindow(wbem::MachineProviders(), dispatcher);
      Settle();
      const long idleHwm = StatusKb("VmHWM").value_or(0);
      const ListingResult first = ListOnce(*window.form, watch);
      Settle();
      const long fullHwm = StatusKb("VmHWM").value_or(0);
      const double ratio = idleHwm > 0 ? static_cast<double>(fullHwm) / static_cast<double>(idleHwm) : 0.0;
      std::printf("peak memory: idle window %ld KiB, holding %d rows %ld KiB: %.2fx%s\n", idleHwm, first.rows, fullHwm,
                  ratio, peakReset ? "" : " (peak not resettable: cumulative)");
      if (!first.completed) ++failures;
    }

    std::vector<double> ps, floor, wall1, cpu1, wallN, cpuN, listing, holds;
    std::vector<double> listingToPs, enumerationToFloor, cpuToSingle;  // round by round
    int processes = 0;
    int objects = 0;
    int rows = 0;
    for (int round = 0; round <= rounds; ++round) {
      const double psMs = PsMs();
      const double floorMs = FloorMs(processes);
      const EnumerationTime one = Enumerate(*single);
      const EnumerationTime many = Enumerate(*parallel);
      const ListingResult r = ListOnce(*window.form, watch);
      if (psMs < 0 || !r.completed) ++failures;
      if (round == 0) continue;  // warm-up
      ps.push_back(psMs);
      floor.push_back(floorMs);
      wall1.push_back(one.wallMs);
      cpu1.push_back(one.cpuMs);
      wallN.push_back(many.wallMs);
      cpuN.push_back(many.cpuMs);
      listing.push_back(r.totalMs);
      holds.push_back(r.longestHoldMs);
      listingToPs.push_back(r.totalMs / psMs);
      enumerationToFloor.push_back(many.wallMs / floorMs);
      cpuToSingle.push_back(many.cpuMs / one.cpuMs);
      objects = many.objects;
      rows = r.rows;
    }
    const double psM = Median(ps), floorM = Median(floor), listingM = Median(listing);
    const double wall1M = Median(wall1), cpu1M = Median(cpu1), wallNM = Median(wallN), cpuNM = Median(cpuN);
    std::printf("ps                                        %6d processes  median %8.1f ms  (least %.1f)\n", processes,
                psM, Least(ps));
    std::printf("floor: each /proc/PID/stat read once                          median %8.1f ms  (least %.1f)\n",
                floorM, Least(floor));
    std::printf("enumeration, 1 reader          %6d objects  wall median %8.1f ms, CPU %8.1f ms\n", objects, wall1M,
                cpu1M);
    std::printf("enumeration, %d readers         %6d objects  wall median %8.1f ms, CPU %8.1f ms\n", readers, objects,
                wallNM, cpuNM);
    std::printf("whole listing into the window  %6d rows     median %8.1f ms  (least %.1f), longest hold median %.1f ms\n",
                rows, listingM, Least(listing), Median(holds));
    // The ratios are medians of each round's ratio, so that a drift of the machine's speed over
    // the run cancels out; the ratio of the medians follows in brackets.
    const double toPs = Median(listingToPs), toFloor = Median(enumerationToFloor), toSingle = Median(cpuToSingle);
    std::printf("  goal: listing <= 0.4x ps ........................ %.2fx %s (%.2fx)\n", toPs, Verdict(toPs <= 0.4),
                listingM / psM);
    std::printf("  goal: enumeration <= 1.0x the floor ............. %.2fx %s (%.2fx; 1 reader: %.2fx)\n", toFloor,
                Verdict(toFloor <= 1.0), wallNM / floorM, wall1M / floorM);
    std::printf("  goal: its CPU time <= 1.3x the single reader's .. %.2fx %s (%.2fx)\n", toSingle,
                Verdict(toSingle <= 1.3), cpuNM / cpu1M);
    std::printf("  goal: longest hold <= 16 ms ..................... %s\n", Verdict(Median(holds) <= 16));

    // How the enumeration goes with each number of readers.
    std::printf("  enumeration by readers (median wall / CPU ms):");
    for (const int n : readerCounts) {
      const wbem::ClassProviderPtr provider = wbem::MakeProcessProvider({QStringLiteral("/proc"), n});
      std::vector<double> w, c;
      for (int round = 0; round <= rounds; ++round) {
        const EnumerationTime t = Enumerate(*provider);
        if (round == 0) continue;
        w.push_back(t.wallMs);
        c.push_back(t.cpuMs);
      }
      std::printf("  %d: %.1f/%.1f", n, Median(w), Median(c));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  idle.Resize(0);
  if (!messages.empty()) {
    std::printf("messages shown:\n");
    for (const QString& m : messages) std::printf("  %s\n", qPrintable(m));
  }
  SetMessageBoxPresenter({});
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrow

int main(int argc, char** argv) {
  std::vector<int> extras{0, 3000, 10000};
  std::vector<int> readerCounts{1, 2, 3, 4, 6, 8};
  int rounds = 5;
  const char* idleName = "";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--extra") == 0) extras = kestrow::Numbers(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--readers") == 0) readerCounts = kestrow::Numbers(argv[i + 1]);
    if (std::strcmp(argv[i], "--idle-name") == 0) idleName = argv[i + 1];
  }
  // Before any thread exists: the helper that starts the idle processes is forked from here.
  kestrow::bench::IdleProcesses idle(idleName);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return kestrow::Run(idle, extras, rounds, readerCounts);
}
