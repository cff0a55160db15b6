/*
 * Lists the processes under a proc-style directory as management objects, one for each entry whose
 * name parses as a PID. Enumerate walks the directory, reads each process through the open
 * directory's descriptor and hands the object from BuildProcess to the callback before it takes
 * the next entry, so no list is built up first. Sizes and times go through checked arithmetic and
 * become Null on overflow, while a large page fault count becomes a double. Failing to open or
 * list the directory fails the enumeration; a process that yields no information is only skipped.
 */
#include "management/linux/process_provider.h"

#include "app/errors.h"
#include "management/cim_classes.h"
#include "management/linux/proc_reader.h"
#include "management/result_codes.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

namespace kestrow::wbem {
namespace {

using proc::ProcessInfo;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Nothing on overflow, rather than a wrapped product; Counter64 then turns that into Null.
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
    // Whole seconds and the remainder are converted apart, because multiplying all the ticks by
    // ten million first could overflow although the result fits. At 100 ticks a second, 250 ticks
    // give 2 × 10,000,000 plus 50 × 10,000,000 / 100, which is 25,000,000.
    const auto whole = Multiply(*ticks / ticksPerSecond, kPerSecond);
    if (!whole) return std::nullopt;
    return Add(*whole, *ticks % ticksPerSecond * kPerSecond / ticksPerSecond);
  }
};

// The stat and statm parts may each be absent; their properties are then not set at all, while
// Handle, ProcessId and HandleCount are set in every case.
SWbemObjectPtr BuildProcess(const ProcessInfo& info, const Units& units) {
  SWbemObject::Builder b(ProcessSchema());
  b.Set(QStringLiteral("Handle"), QString::number(info.pid));
  b.Set(QStringLiteral("ProcessId"), info.pid);
  if (const auto& stat = info.stat) {
    const QString name = proc::DisplayName(stat->name);
    b.Set(QStringLiteral("Name"), name);
    b.Set(QStringLiteral("Caption"), name);
    b.Set(QStringLiteral("ParentProcessId"), Int32(stat->parentPid));
    b.Set(QStringLiteral("Priority"), Int32(stat->priority));
    b.Set(QStringLiteral("ThreadCount"), Int32(stat->threads));
    if (stat->minorFaults && stat->majorFaults) {
      // The count may pass 2^31 in a long-lived process: then it comes as a double.
      const auto faults = Add(*stat->minorFaults, *stat->majorFaults);
      // Added as doubles, so there is a total to show even when the 64-bit sum overflows and
      // faults is empty.
      const double total = static_cast<double>(*stat->minorFaults) + static_cast<double>(*stat->majorFaults);
      if (faults && *faults <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        b.Set(QStringLiteral("PageFaults"), static_cast<std::int32_t>(*faults));
      } else {
        b.Set(QStringLiteral("PageFaults"), total);
      }
    }
    b.Set(QStringLiteral("KernelModeTime"), Counter64(units.Time(stat->systemTicks)));
    b.Set(QStringLiteral("UserModeTime"), Counter64(units.Time(stat->userTicks)));
  }
  if (const auto& statm = info.statm) {
    b.Set(QStringLiteral("WorkingSetSize"), Counter64(units.Bytes(statm->residentPages)));
    b.Set(QStringLiteral("VirtualSize"), Counter64(units.Bytes(statm->sizePages)));
  }
  b.Set(QStringLiteral("HandleCount"), Int32(info.openDescriptors));
  return b.Build();
}

// sysconf gives -1 for a value it cannot tell. Taking only positive results also keeps
// ticksPerSecond from being zero, which Units::Time divides by.
std::uint64_t SystemValue(int name, std::uint64_t fallback) {
  const long value = ::sysconf(name);
  return value > 0 ? static_cast<std::uint64_t>(value) : fallback;
}

class ProcessProvider final : public ClassProvider {
 public:
  explicit ProcessProvider(ProcessProviderSettings settings)
      : settings_(std::move(settings)),
        units_{SystemValue(_SC_PAGESIZE, 4096), SystemValue(_SC_CLK_TCK, 100)} {}

  ClassSchemaPtr schema() const override { return ProcessSchema(); }

  // The callback is `deliver`, not `emit`: the build keeps `emit` an ordinary word (QT_NO_EMIT), but
  // to a reader of Qt code it is the signal keyword, and this is no signal.
  void Enumerate(const EmitFn& deliver, std::stop_token stop) const override {
    const QByteArray root = QFile::encodeName(settings_.procRoot);
    const int rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) Fail(QStringLiteral("cannot open"), errno);
    // On success the stream owns rootFd and closes it, so rootFd may be used for the reads below
    // only while dir lives.
    const DirPtr dir(::fdopendir(rootFd));
    if (!dir) {
      // Saved before close, which may change errno. A failed fdopendir has not taken over the
      // descriptor, so it is closed by hand.
      const int error = errno;
      ::close(rootFd);
      Fail(QStringLiteral("cannot list"), error);
    }
    const proc::FdCount fdCount = proc::ChooseFdCount(rootFd);

    for (;;) {
      if (stop.stop_requested()) return;
      // readdir returns null both at the end and on an error, and leaves errno alone at the end;
      // clearing it first tells the two apart.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) Fail(QStringLiteral("cannot list"), errno);
        return;
      }
      // Some filesystems do not report entry types, so an unknown one goes on to be judged by its
      // name.
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      const std::optional<std::int32_t> pid = proc::PidFromName(entry->d_name);
      if (!pid) continue;
      const std::optional<ProcessInfo> info = proc::ReadProcess(rootFd, *pid, fdCount);
      if (!info) continue;  // exited while it was read
      // A false return from the callback means that the caller wants no more, and ends the listing
      // early without an error.
      if (!deliver(BuildProcess(*info, units_))) return;
    }
  }

 private:
  [[noreturn]] void Fail(const QString& what, int error) const {
    Raise(E_PROVIDER_FAILURE, QStringLiteral("Provider failure: %1 the process directory \"%2\": %3")
                                  .arg(what, settings_.procRoot, qt_error_string(error)));
  }

  ProcessProviderSettings settings_;
  Units units_;
};

}  // namespace

ClassProviderPtr MakeProcessProvider(ProcessProviderSettings settings) {
  return std::make_shared<const ProcessProvider>(std::move(settings));
}

}  // namespace kestrow::wbem
