#include "management/providers/processes/process_provider.h"

#include "app/runtime/errors.h"
#include "management/linux/unique_fd.h"
#include "management/object_model/cim_classes.h"
#include "management/providers/processes/open_files.h"
#include "management/providers/processes/proc_reader.h"
#include "management/providers/processes/process_details.h"
#include "management/providers/processes/process_priority.h"
#include "management/providers/processes/process_refresh.h"
#include "management/object_model/result_codes.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestrow::wbem {
namespace {

using proc::ProcessInfo;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

std::optional<std::uint64_t> Multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

std::optional<std::uint64_t> Add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// An Int32 property; a value that is not a 32-bit integer is no such value, so it is Null.
Variant Int32(std::optional<std::int64_t> value) {
  if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
    return Variant::null();
  }
  return Variant(static_cast<std::int32_t>(*value));
}

// A Counter64 property: its decimal text.
Variant Counter64(std::optional<std::uint64_t> value) {
  return value ? Variant(QString::number(static_cast<qulonglong>(*value))) : Variant::null();
}

// What the kernel's units are in this program's.
struct Units {
  std::uint64_t pageBytes;
  std::uint64_t ticksPerSecond;

  std::optional<std::uint64_t> Bytes(std::uint64_t pages) const { return Multiply(pages, pageBytes); }

  // Clock ticks in 100-nanosecond units.
  std::optional<std::uint64_t> Time(std::optional<std::uint64_t> ticks) const {
    if (!ticks) return std::nullopt;
    constexpr std::uint64_t kPerSecond = 10'000'000;
    const auto whole = Multiply(*ticks / ticksPerSecond, kPerSecond);
    if (!whole) return std::nullopt;
    return Add(*whole, *ticks % ticksPerSecond * kPerSecond / ticksPerSecond);
  }
};

// The kernel's word for a state letter of the stat line, as /proc/PID/status spells it.
struct StateWord {
  char letter;
  const char16_t* word;
};

constexpr std::array<StateWord, 12> kStates{{
    {'R', u"running"},
    {'S', u"sleeping"},
    {'D', u"disk sleep"},
    {'T', u"stopped"},
    {'t', u"tracing stop"},
    {'Z', u"zombie"},
    {'X', u"dead"},
    {'x', u"dead"},
    {'I', u"idle"},
    {'P', u"parked"},
    {'W', u"waking"},
    {'K', u"wakekill"},
}};

Variant Status(std::optional<char> state) {
  if (!state) return Variant::null();
  for (const StateWord& s : kStates) {
    if (s.letter == *state) return Variant(QString::fromRawData(reinterpret_cast<const QChar*>(s.word),
                                                                static_cast<qsizetype>(std::char_traits<char16_t>::length(s.word))));
  }
  return Variant::null();
}

// The properties a process's object reads from /proc only when they are first asked for, and
// only while the process is the one listed (its PID and start).
class ProcessDetailsSource final : public SWbemObject::LazySource {
 public:
  ProcessDetailsSource(std::shared_ptr<const proc::ProcessDetails> details, std::int32_t pid, std::uint64_t startTicks)
      : details_(std::move(details)), pid_(pid), startTicks_(startTicks) {}

  static const std::array<QString, 5>& Names() {
    // Never destroyed, as the schemas are not: a reader let go at exit may still ask.
    static const auto& names = *new std::array<QString, 5>{QStringLiteral("CommandLine"), QStringLiteral("ExecutablePath"),
                                                           QStringLiteral("UserName"), QStringLiteral("PeakWorkingSetSize"),
                                                           QStringLiteral("CreationDate")};
    return names;
  }

  Variant Read(int index) const override {
    static const std::array<int, 5> at = [] {
      std::array<int, 5> indices{};
      for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = ProcessSchema()->indexOf(Names()[i]);
      return indices;
    }();
    if (index == at[0]) return details_->CommandLine(pid_, startTicks_);
    if (index == at[1]) return details_->ExecutablePath(pid_, startTicks_);
    if (index == at[2]) return details_->UserName(pid_, startTicks_);
    if (index == at[3]) return details_->PeakWorkingSetSize(pid_, startTicks_);
    if (index == at[4]) return details_->CreationDate(startTicks_);
    return Variant::null();
  }

 private:
  std::shared_ptr<const proc::ProcessDetails> details_;
  std::int32_t pid_;
  std::uint64_t startTicks_;
};

// Makes the objects of one provider: the values read with the listing, and the lazy ones that
// read more of the process when they are first asked for.
struct ObjectMaker {
  Units units;
  std::shared_ptr<const proc::ProcessDetails> details;

  SWbemObjectPtr operator()(const ProcessInfo& info) const {
    SWbemObject::Builder b(ProcessSchema());
    b.Set(QStringLiteral("Handle"), QString::number(info.pid));
    b.Set(QStringLiteral("ProcessId"), info.pid);
    if (const auto& stat = info.stat) {
      const QString name = proc::DisplayName(info.name);
      b.Set(QStringLiteral("Name"), name);
      b.Set(QStringLiteral("Caption"), name);
      b.Set(QStringLiteral("ParentProcessId"), Int32(stat->parentPid));
      b.Set(QStringLiteral("Status"), Status(stat->state));
      b.Set(QStringLiteral("Priority"), Int32(stat->priority));
      b.Set(QStringLiteral("SessionId"), Int32(stat->session));
      b.Set(QStringLiteral("ThreadCount"), Int32(stat->threads));
      if (stat->minorFaults && stat->majorFaults) {
        // The count may pass 2^31 in a long-lived process: then it comes as a double.
        const auto faults = Add(*stat->minorFaults, *stat->majorFaults);
        const double total = static_cast<double>(*stat->minorFaults) + static_cast<double>(*stat->majorFaults);
        if (faults && *faults <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
          b.Set(QStringLiteral("PageFaults"), static_cast<std::int32_t>(*faults));
        } else {
          b.Set(QStringLiteral("PageFaults"), total);
        }
      }
      b.Set(QStringLiteral("KernelModeTime"), Counter64(units.Time(stat->systemTicks)));
      b.Set(QStringLiteral("UserModeTime"), Counter64(units.Time(stat->userTicks)));
      b.Set(QStringLiteral("StartTime"), Counter64(stat->startTicks));
      if (stat->flags) b.Set(QStringLiteral("KernelThread"), Variant::boolean((*stat->flags & proc::kKernelThreadFlag) != 0));
      // Only a process known by its start can be read again later, and be sure to be the same.
      if (const std::optional<std::uint64_t> start = stat->startTicks) {
        b.SetSource(std::make_shared<const ProcessDetailsSource>(details, info.pid, *start));
        for (const QString& lazy : ProcessDetailsSource::Names()) b.SetFromSource(lazy);
      }
    }
    if (const auto& statm = info.statm) {
      b.Set(QStringLiteral("WorkingSetSize"), Counter64(units.Bytes(statm->residentPages)));
      b.Set(QStringLiteral("VirtualSize"), Counter64(units.Bytes(statm->sizePages)));
    }
    b.Set(QStringLiteral("HandleCount"), Int32(info.openDescriptors));
    return b.Build();
  }
};

std::uint64_t SystemValue(int name, std::uint64_t fallback) {
  const long value = ::sysconf(name);
  return value > 0 ? static_cast<std::uint64_t>(value) : fallback;
}

// The process directory, listed one entry at a time.
class ProcDirectory {
 public:
  // Raises through `fail(what, errno)` when the directory cannot be opened or listed. Lists
  // through `readEntry` (readdir when null).
  template <class Fail>
  ProcDirectory(const QString& procRoot, const std::function<const dirent*(DIR*)>& readEntry, const Fail& fail)
      : readEntry_(readEntry) {
    os::UniqueFd root = os::OpenAt(AT_FDCWD, QFile::encodeName(procRoot).constData(), O_RDONLY | O_DIRECTORY);
    if (!root) fail(QStringLiteral("cannot open"), errno);
    dir_.reset(::fdopendir(root.get()));
    if (!dir_) fail(QStringLiteral("cannot list"), errno);
    rootFd_ = root.release();
  }

  int fd() const { return rootFd_; }

  // The next process's PID; nullopt at the end of the listing. A failing listing gives the errno
  // in `error`.
  std::optional<std::int32_t> NextPid(int& error) {
    error = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = readEntry_ ? readEntry_(dir_.get()) : ::readdir(dir_.get());
      if (entry == nullptr) {
        error = errno;
        return std::nullopt;
      }
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      if (const std::optional<std::int32_t> pid = proc::PidFromName(entry->d_name)) return pid;
    }
  }

 private:
  const std::function<const dirent*(DIR*)>& readEntry_;
  int rootFd_ = -1;  // owned by dir_ once it is open
  DirPtr dir_;
};

// One enumeration read by a few threads. The enumerating thread lists the directory into runs of
// PIDs (slots) and hands the objects of each slot on, in order, once it is read; the readers take
// the next unread slot, read it on their own and mark it done. At most four slots a reader are
// listed and not yet handed on, so a slow caller holds the readers back and little is kept.
class ParallelReading {
 public:
  static constexpr std::size_t kSlotSize = 16;

  // `readers` threads at most, each started as the listing gives it a slot to read, so the first
  // one reads while the others start.
  ParallelReading(int rootFd, std::string_view rootPath, proc::FdCount fdCount, const os::SystemCalls& system,
                  const ObjectMaker& make, int readers, const os::ThreadStarter& startReader)
      : rootFd_(rootFd),
        rootPath_(rootPath),
        fdCount_(fdCount),
        system_(system),
        make_(make),
        startReader_(startReader),
        wantedReaders_(static_cast<std::size_t>(readers)),
        slotsAhead_(4 * wantedReaders_) {
    readers_.reserve(wantedReaders_);
  }
  ParallelReading(const ParallelReading&) = delete;
  ParallelReading& operator=(const ParallelReading&) = delete;
  // Stops every reader, drops what was read and not handed on, and waits for the readers (on the
  // enumerating thread, never the window's: a reader held in the kernel holds only its listing).
  ~ParallelReading() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    abandon_.store(true, std::memory_order_relaxed);
    workToDo_.notify_all();
    for (std::jthread& t : readers_) t.join();
  }

  // Hands every process to `deliver`, in the order of `dir`'s listing. Returns early when
  // `deliver` returns false or `stop` is requested, also while it waits for a reader that is held
  // (by a /proc read that blocks); raises what a reader raised, once every process before it has
  // been handed on.
  template <class Fail>
  void Run(ProcDirectory& dir, const EmitFn& deliver, const std::stop_token& stop, const Fail& fail) {
    const std::stop_callback wake(stop, [this] {
      abandon_.store(true, std::memory_order_relaxed);
      std::lock_guard lock(mutex_);
      stopRequested_ = true;
      frontDone_.notify_all();
    });
    bool listed = false;
    int listError = 0;  // the listing failed part way: raised once what was listed is handed on
    for (;;) {
      // Keep the readers supplied, then wait for the oldest slot.
      while (!listed && Pending() < slotsAhead_) {
        std::vector<std::int32_t> pids;
        pids.reserve(kSlotSize);
        int error = 0;
        while (pids.size() < kSlotSize) {
          const std::optional<std::int32_t> pid = dir.NextPid(error);
          if (!pid) {
            listError = error;
            listed = true;
            break;
          }
          pids.push_back(*pid);
        }
        if (pids.empty()) break;
        {
          std::lock_guard lock(mutex_);
          slots_.emplace_back().pids = std::move(pids);
        }
        workToDo_.notify_one();
        if (readers_.size() < wantedReaders_ && !refused_) StartReader();
      }
      Slot slot;
      {
        std::unique_lock lock(mutex_);
        if (slots_.empty()) {  // all listed and handed on
          lock.unlock();
          if (listError != 0) fail(QStringLiteral("cannot list"), listError);
          return;
        }
        if (readers_.empty()) {
          // The system gave no thread at all: read here, one slot at a time.
          Slot& front = slots_.front();
          ++nextSlot_;
          lock.unlock();
          Read(front);
          lock.lock();
          front.done = true;
        }
        frontDone_.wait(lock, [this] { return stopRequested_ || slots_.front().done; });
        if (stopRequested_) return;
        slot = std::move(slots_.front());
        slots_.pop_front();
        ++firstSlot_;
      }
      for (SWbemObjectPtr& object : slot.objects) {
        if (stop.stop_requested() || !deliver(std::move(object))) return;
      }
      if (slot.failure) std::rethrow_exception(slot.failure);
      if (stop.stop_requested()) return;
    }
  }

 private:
  struct Slot {
    std::vector<std::int32_t> pids;
    std::vector<SWbemObjectPtr> objects;
    std::exception_ptr failure;  // what stopped the reading of this slot part way
    bool done = false;
  };

  void StartReader() {
    os::StartedThread reader = startReader_.Begin([this](std::stop_token) { ReadSlots(); });
    if (reader) {
      readers_.push_back(std::move(reader.thread));
    } else {
      refused_ = true;  // out of threads: read with those that started
    }
  }

  std::size_t Pending() {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }

  void ReadSlots() {
    std::unique_lock lock(mutex_);
    for (;;) {
      workToDo_.wait(lock, [this] { return stopping_ || nextSlot_ < firstSlot_ + slots_.size(); });
      if (stopping_) return;
      // Slots are only taken off the front once done, and deque elements stay where they are
      // while others come and go: this one is the reader's alone until it is marked done.
      Slot& slot = slots_[nextSlot_++ - firstSlot_];
      lock.unlock();
      Read(slot);
      lock.lock();
      slot.done = true;
      if (&slot == &slots_.front()) frontDone_.notify_one();
    }
  }

  void Read(Slot& slot) const {
    try {
      slot.objects.reserve(slot.pids.size());
      for (const std::int32_t pid : slot.pids) {
        if (abandon_.load(std::memory_order_relaxed)) return;
        const std::optional<ProcessInfo> info = proc::ReadProcess(rootFd_, pid, fdCount_, system_, rootPath_);
        if (!info) continue;  // exited while it was read
        slot.objects.push_back(make_(*info));
      }
    } catch (...) {
      slot.failure = std::current_exception();
    }
  }

  const int rootFd_;
  const std::string_view rootPath_;
  const proc::FdCount fdCount_;
  const os::SystemCalls& system_;
  const ObjectMaker& make_;
  const os::ThreadStarter& startReader_;
  const std::size_t wantedReaders_;
  const std::size_t slotsAhead_;
  std::vector<std::jthread> readers_;  // started and joined by the enumerating thread only
  bool refused_ = false;
  std::atomic<bool> abandon_{false};

  std::mutex mutex_;
  std::condition_variable workToDo_;   // a slot to read, or stopping_
  std::condition_variable frontDone_;  // the oldest slot is read
  std::deque<Slot> slots_;             // listed and not yet handed on, oldest first
  std::size_t firstSlot_ = 0;          // the number of slots handed on: the index of slots_.front()
  std::size_t nextSlot_ = 0;           // the index of the next slot for a reader to take
  bool stopping_ = false;
  bool stopRequested_ = false;  // the enumeration's stop, seen while it waits
};

class ProcessProvider final : public ClassProvider {
 public:
  explicit ProcessProvider(ProcessProviderSettings settings)
      : settings_(std::move(settings)),
        readers_(settings_.readerThreads > 0 ? std::min(settings_.readerThreads, 256)
                                             : DefaultReaderThreads()),
        system_(settings_.system != nullptr ? *settings_.system : os::RealSystemCalls()),
        rootPath_(QFile::encodeName(settings_.procRoot).toStdString()) {
    const Units units{SystemValue(_SC_PAGESIZE, 4096), SystemValue(_SC_CLK_TCK, 100)};
    make_ = ObjectMaker{units, std::make_shared<const proc::ProcessDetails>(settings_.procRoot, system_, units.ticksPerSecond)};
  }

  ClassSchemaPtr schema() const override { return ProcessSchema(); }

  SWbemObjectPtr ExecMethod(const QString& key, const QString& methodName, const SWbemObjectPtr& inParams) const override {
    using Method = SWbemObjectPtr (ProcessProvider::*)(const QString& key, const SWbemObjectPtr& inParams) const;
    static constexpr std::array<std::pair<const char16_t*, Method>, 4> kMethods{{
        {u"Terminate", &ProcessProvider::Terminate},
        {u"SetPriority", &ProcessProvider::SetPriority},
        {u"SendSignal", &ProcessProvider::SendSignal},
        {u"OpenFiles", &ProcessProvider::OpenFiles},
    }};
    for (const auto& [name, method] : kMethods) {
      if (methodName.compare(QStringView(name), Qt::CaseInsensitive) == 0) return (this->*method)(key, inParams);
    }
    return ClassProvider::ExecMethod(key, methodName, inParams);
  }

  // One process, read as the listing reads it.
  SWbemObjectPtr Get(const QString& key, std::stop_token /*stop*/) const override {
    const std::optional<std::int32_t> pid = proc::PidFromName(key.toStdString());
    if (!pid) Raise(E_NOT_FOUND, QStringLiteral("Not found: no process has the handle \"%1\"").arg(key));
    const QByteArray root = QFile::encodeName(settings_.procRoot);
    const os::UniqueFd rootFd(system_.OpenAt(AT_FDCWD, root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), system_);
    if (!rootFd) Fail(QStringLiteral("cannot open"), errno);
    const std::optional<ProcessInfo> info =
        proc::ReadProcess(rootFd.get(), *pid, proc::ChooseFdCount(rootFd.get(), system_), system_, rootPath_);
    if (!info) Raise(E_NOT_FOUND, QStringLiteral("Not found: process %1 has already ended").arg(*pid));
    return make_(*info);
  }

  // The callback is `deliver`, not `emit`: the build keeps `emit` an ordinary word (QT_NO_EMIT), but
  // to a reader of Qt code it is the signal keyword, and this is no signal.
  void Enumerate(const EmitFn& deliver, std::stop_token stop) const override {
    const auto fail = [this](const QString& what, int error) { Fail(what, error); };
    ProcDirectory dir(settings_.procRoot, settings_.readEntry, fail);
    const proc::FdCount fdCount = proc::ChooseFdCount(dir.fd(), system_);
    if (readers_ > 1) {
      ParallelReading reading(dir.fd(), rootPath_, fdCount, system_, make_, readers_, settings_.startReader);
      reading.Run(dir, deliver, stop, fail);
      return;
    }
    // One reader: each process is read and handed on before the next.
    for (;;) {
      if (stop.stop_requested()) return;
      int error = 0;
      const std::optional<std::int32_t> pid = dir.NextPid(error);
      if (!pid) {
        if (error != 0) Fail(QStringLiteral("cannot list"), error);
        return;
      }
      const std::optional<ProcessInfo> info = proc::ReadProcess(dir.fd(), *pid, fdCount, system_, rootPath_);
      if (!info) continue;  // exited while it was read
      if (!deliver(make_(*info))) return;
    }
  }

  // Single-threaded: a known process costs a few small reads, so a refresh is short even alone.
  RefreshStatePtr Refresh(const RefreshState* previous, const RefreshReceiver& deliver,
                          std::stop_token stop) const override {
    const auto fail = [this](const QString& what, int error) { Fail(what, error); };
    ProcDirectory dir(settings_.procRoot, settings_.readEntry, fail);
    const proc::FdCount fdCount = proc::ChooseFdCount(dir.fd(), system_);
    const proc::RefreshSources sources{
        [&dir](int& error) { return dir.NextPid(error); },
        [&](std::int32_t pid, const proc::KnownName& knownName) {
          return proc::ReadProcess(dir.fd(), pid, fdCount, system_, rootPath_, knownName);
        },
        [this](const ProcessInfo& info) { return make_(info); },
        [this](int error) { Fail(QStringLiteral("cannot list"), error); },
    };
    return proc::RefreshProcesses(previous, sources, deliver, stop);
  }

 private:
  SWbemObjectPtr Terminate(const QString& key, const SWbemObjectPtr& inParams) const {
    return proc::TerminateProcess(settings_.procRoot, key, inParams, system_);
  }

  SWbemObjectPtr SendSignal(const QString& key, const SWbemObjectPtr& inParams) const {
    return proc::SendSignalToProcess(settings_.procRoot, key, inParams, system_);
  }

  SWbemObjectPtr OpenFiles(const QString& key, const SWbemObjectPtr& inParams) const {
    return proc::ReadOpenFiles(settings_.procRoot, key, inParams, system_);
  }

  SWbemObjectPtr SetPriority(const QString& key, const SWbemObjectPtr& inParams) const {
    return proc::SetProcessPriority(settings_.procRoot, key, inParams, system_);
  }

  [[noreturn]] void Fail(const QString& what, int error) const {
    Raise(E_PROVIDER_FAILURE, QStringLiteral("Provider failure: %1 the process directory \"%2\": %3")
                                  .arg(what, settings_.procRoot, qt_error_string(error)));
  }

  ProcessProviderSettings settings_;
  int readers_;
  const os::SystemCalls& system_;
  std::string rootPath_;  // the root as messages name it
  ObjectMaker make_;
};

}  // namespace

int DefaultReaderThreads() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int available = 0;
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) available = CPU_COUNT(&cpus);
  if (available <= 0) available = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(available, 1, kMaxReaderThreads);
}

ClassProviderPtr MakeProcessProvider(ProcessProviderSettings settings) {
  return std::make_shared<const ProcessProvider>(std::move(settings));
}

}  // namespace kestrow::wbem
