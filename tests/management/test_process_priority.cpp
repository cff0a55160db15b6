// Win32_Process.SetPriority on real child processes: each of the menu's nice values read back from
// /proc, every thread changed, a reused PID refused, a priority an ordinary user may not raise
// refused; and the service's calls that read one process or run a method off the caller's thread.

#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/object_path.h"
#include "management/object_model/result_codes.h"
#include "management/providers/processes/process_provider.h"
#include "management/service/swbem_services.h"
#include "tests/support/child_process.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/thread_sanitizer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace kestrow::wbem {
namespace {

using testing::ChildProcess;

// Without a dispatcher the service gets one of its own, enough for the synchronous calls. The
// asynchronous tests pass theirs in, because they must run what is posted to it.
SWbemServicesPtr ServicesOver(ClassProviderPtr provider, std::shared_ptr<testing::ManualDispatcher> dispatcher = nullptr) {
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Add(std::move(provider));
  return std::make_shared<SWbemServices>(registry, dispatcher ? dispatcher : std::make_shared<testing::ManualDispatcher>());
}

// Both are Variants and not plain numbers or text, so that a test can leave either out by passing
// null.
SWbemObjectPtr PriorityParameters(Variant nice, Variant startTime) {
  return SWbemObject::Builder(ProcessSetPriorityInSchema())
      .Set(QStringLiteral("Nice"), std::move(nice))
      .Set(QStringLiteral("StartTime"), std::move(startTime))
      .Build();
}

QString PathOf(pid_t pid) {
  return FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), QString::number(pid));
}

// The nice value in a thread's stat line (/proc/PID/task/TID/stat when `tid` is given).
std::optional<std::int64_t> NiceOf(pid_t pid, pid_t tid = 0) {
  // Linux keeps a nice value for each thread, and /proc/PID/stat shows the main thread's only; the
  // others have to be read through task/TID. No value is returned when the file cannot be opened,
  // as after the process has ended, or when its line does not parse.
  QFile file(tid > 0 ? QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid) : QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = file.readAll();
  const auto stat = proc::ParseProcStat(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
  return stat ? stat->nice : std::nullopt;
}

std::vector<pid_t> ThreadsOf(pid_t pid) {
  std::vector<pid_t> threads;
  const QByteArray path = QStringLiteral("/proc/%1/task").arg(pid).toUtf8();
  if (DIR* dir = ::opendir(path.constData())) {
    while (const dirent* entry = ::readdir(dir)) {
      // Skips "." and ".."; the other entries of the task directory are named by thread id.
      if (entry->d_name[0] != '.') threads.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    ::closedir(dir);
  }
  return threads;
}

// Whether this process may give a nice value below its own: with CAP_SYS_NICE, or a nice limit
// that allows it.
bool MayRaisePriority(int nice) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("CapEff:")) {
        bool ok = false;
        // CapEff is a hexadecimal mask, and 7 is the length of "CapEff:". CAP_SYS_NICE is
        // capability 23, hence bit 23 in the test below.
        const qulonglong caps = line.mid(7).trimmed().toULongLong(&ok, 16);
        if (ok && (caps & (1ULL << 23)) != 0) return true;  // CAP_SYS_NICE
      }
    }
  }
  rlimit limit{};
  // The limit is stored as 20 minus the lowest nice value allowed: with 25, 20 - 25 = -5, so -5
  // may be given and -6 may not. With 0 the result is 20, above every nice value, so no raise is
  // allowed.
  return ::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         20 - static_cast<long long>(limit.rlim_cur) <= nice;
}

// Code 0 with an empty description means that the call was not refused.
struct Refusal {
  std::int32_t code = 0;
  QString description;
};

// Catches RuntimeError only; any other exception goes on to the test framework and fails the test.
Refusal RefusalOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const kestrow::RuntimeError& e) {
    return {e.number(), e.description()};
  }
  return {};
}

class SetPriorityChoice : public ::testing::TestWithParam<int> {};

TEST_P(SetPriorityChoice, GivesTheChildThatNiceValueAndTellsItsNewPriority) {
  const int nice = GetParam();
  const int own = ::getpriority(PRIO_PROCESS, 0);
  // The child inherits this process's nice value, so a choice below it is a raise, which needs the
  // right. Equal or higher values are open to every user and are tested everywhere.
  if (nice < own && !MayRaisePriority(nice)) {
    GTEST_SKIP() << "this user may not raise a priority to nice " << nice << " (no CAP_SYS_NICE); the refusal is tested apart";
  }
  ChildProcess child = ChildProcess::Sleeping();
  ASSERT_GT(child.pid(), 0);
  // Starting elsewhere than every choice (1 is a raise to 0, made where the user may).
  if (MayRaisePriority(0)) {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(child.pid()), 1), 0);
  }
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider());
  const SWbemObjectPtr out = services->ExecMethod(PathOf(child.pid()), QStringLiteral("SetPriority"),
                                                  PriorityParameters(Variant(std::int32_t{nice}), child.StartTime()));
  // Read back from /proc and not from the method's answer, so a method that reports success
  // without changing anything fails here.
  EXPECT_EQ(NiceOf(child.pid()), nice);
  EXPECT_EQ(out->Get(QStringLiteral("ReturnValue")), Variant(std::int32_t{0}));
  // The kernel shows priority as 20 plus the nice value: -20 gives 0, 0 gives 20 and 19 gives 39.
  EXPECT_EQ(out->Get(QStringLiteral("Priority")), Variant(std::int32_t{20 + nice}));
}

// The menu's five choices.
INSTANTIATE_TEST_SUITE_P(MenuChoices, SetPriorityChoice, ::testing::Values(-20, -5, 0, 5, 19));

// Setting the nice value of a PID on Linux changes one thread only, so the method has to go
// through the process's threads itself.
TEST(SetPriority, ChangesEveryThreadOfTheProcess) {
  KESTROW_SKIP_UNDER_THREAD_SANITIZER("a forked child cannot start threads of its own under it");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child: three threads besides its main one, all waiting to be killed.
    for (int i = 0; i < 3; ++i) std::thread([] { ::pause(); }).detach();
    ::pause();
    ::_exit(0);
  }
  ChildProcess child = ChildProcess::Adopt(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The child starts its threads at its own pace, so the test waits until all four, the main one
  // included, are listed. A new thread inherits the nice value of the one that creates it: one
  // started after the call would stand at 19 even if the method had changed only the main thread.
  while (ThreadsOf(pid).size() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(ThreadsOf(pid).size(), 4u);
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider());
  services->ExecMethod(PathOf(pid), QStringLiteral("SetPriority"), PriorityParameters(Variant(std::int32_t{19}), child.StartTime()));
  // Each thread is read by its own id, since the process's stat line would tell of the main thread
  // alone.
  for (const pid_t tid : ThreadsOf(pid)) EXPECT_EQ(NiceOf(pid, tid), 19) << "thread " << tid;
}

TEST(SetPriority, AReusedPidIsRefusedAndNothingChanges) {
  ChildProcess child = ChildProcess::Sleeping();
  ASSERT_GT(child.pid(), 0);
  const std::optional<std::int64_t> before = NiceOf(child.pid());
  // One tick later than the real start stands for a PID that has passed to another process,
  // without having to make the kernel reuse one.
  const QString otherStart = QString::number(child.StartTime().toULongLong() + 1);
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider());
  // 19 is the lowest priority there is, and any user may ask for it, so the refusal can come only
  // from the start time.
  const Refusal refusal = RefusalOf([&] {
    services->ExecMethod(PathOf(child.pid()), QStringLiteral("SetPriority"),
                         PriorityParameters(Variant(std::int32_t{19}), otherStart));
  });
  EXPECT_EQ(refusal.code, E_NOT_FOUND);
  EXPECT_EQ(refusal.description, QStringLiteral("Not found: process %1 has ended, and its PID now belongs to another "
                                                "process; nothing was changed")
                                     .arg(child.pid()));
  EXPECT_EQ(NiceOf(child.pid()), before);
}

TEST(SetPriority, AnOrdinaryUserRaisingAPriorityIsRefusedAndNothingChanges) {
  if (MayRaisePriority(-5)) GTEST_SKIP() << "this user may raise priorities (root or CAP_SYS_NICE): nothing to refuse";
  ChildProcess child = ChildProcess::Sleeping();
  ASSERT_GT(child.pid(), 0);
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider());
  // Going to 5 first makes the later request for -5 a raise from a known value, and shows that
  // this user's changes do work when they lower the priority.
  services->ExecMethod(PathOf(child.pid()), QStringLiteral("SetPriority"),
                       PriorityParameters(Variant(std::int32_t{5}), child.StartTime()));
  ASSERT_EQ(NiceOf(child.pid()), 5);
  const Refusal refusal = RefusalOf([&] {
    services->ExecMethod(PathOf(child.pid()), QStringLiteral("SetPriority"),
                         PriorityParameters(Variant(std::int32_t{-5}), child.StartTime()));
  });
  // Only the beginning of the description is compared; the text after the colon is left open.
  EXPECT_EQ(refusal.code, E_ACCESS_DENIED);
  EXPECT_TRUE(refusal.description.startsWith(QStringLiteral("Access denied: process %1 may not be given the nice value -5: ")
                                                 .arg(child.pid())))
      << refusal.description.toStdString();
  EXPECT_EQ(NiceOf(child.pid()), 5);
}

// Refuses every change, as the kernel does for a user without the right.
class RefusingPriorities final : public os::SystemCalls {
 public:
  // Fails the way the system call does, with -1 and the reason in errno. Unlike the test above,
  // which is skipped for root, this lets the refusal be tested whatever rights the user has.
  int SetThreadNice(pid_t, int) const override {
    errno = EACCES;
    return -1;
  }
};

TEST(SetPriority, ARefusalOfTheSystemIsAccessDeniedAndChangesNothing) {
  ChildProcess child = ChildProcess::Sleeping();
  ASSERT_GT(child.pid(), 0);
  const std::optional<std::int64_t> before = NiceOf(child.pid());
  const RefusingPriorities refusing;
  ProcessProviderSettings settings;
  // The settings hold a plain pointer, so `refusing` must outlive the provider. It is declared
  // before `services` and is therefore destroyed after it.
  settings.system = &refusing;
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider(settings));
  const Refusal refusal = RefusalOf([&] {
    services->ExecMethod(PathOf(child.pid()), QStringLiteral("SetPriority"),
                         PriorityParameters(Variant(std::int32_t{-20}), child.StartTime()));
  });
  EXPECT_EQ(refusal.code, E_ACCESS_DENIED);
  EXPECT_TRUE(refusal.description.startsWith(QStringLiteral("Access denied: "))) << refusal.description.toStdString();
  EXPECT_EQ(NiceOf(child.pid()), before);
}

TEST(SetPriority, RefusesWhatIsNoNiceValueOrNoKnownProcess) {
  ChildProcess child = ChildProcess::Sleeping();
  ASSERT_GT(child.pid(), 0);
  const std::optional<std::int64_t> before = NiceOf(child.pid());
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider());
  const QString start = child.StartTime();
  struct Case {
    Variant nice;
    Variant startTime;
    std::int32_t code;
  };
  // 20 and -21 lie just outside the range -20 to 19. In the last two cases one parameter is
  // missing and the other is valid, so the missing one must be the cause.
  const std::vector<Case> cases = {
      {Variant(std::int32_t{20}), start, E_INVALID_PARAMETER},
      {Variant(std::int32_t{-21}), start, E_INVALID_PARAMETER},
      {Variant::null(), start, E_INVALID_PARAMETER},
      {Variant(std::int32_t{5}), Variant::null(), E_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusalOf([&] {
                services->ExecMethod(PathOf(child.pid()), QStringLiteral("SetPriority"),
                                     PriorityParameters(c.nice, c.startTime));
              }).code,
              c.code);
  }
  // Checked once after all the cases: a change made by any of them, if not undone by a later one,
  // would show here.
  EXPECT_EQ(NiceOf(child.pid()), before);
}

// A call's events, as the sink receives them.
struct Received {
  // `result` stays empty until the call completes, which is how RunUntilCompleted knows whether to
  // go on waiting.
  std::vector<SWbemObjectPtr> objects;
  std::optional<std::int32_t> result;
  QString description;
};

// The handlers keep a reference to `received`, so it must live for as long as the sink may still
// be called. An error object is optional on completion; without one the description stays empty.
SWbemSinkPtr SinkInto(Received& received) {
  auto sink = std::make_shared<SWbemSink>();
  sink->OnObjectReady = [&received](const SWbemObjectPtr& object, const Variant&) { received.objects.push_back(object); };
  sink->OnCompleted = [&received](std::int32_t result, const SWbemObjectPtr& error, const Variant&) {
    received.result = result;
    if (error) received.description = error->Get(QStringLiteral("Description")).text();
  };
  return sink;
}

// Drives an asynchronous call from the test's thread: waits for work to be posted, runs it, and
// looks again for a result. After 20 seconds it returns with `result` still empty, so the caller's
// check fails instead of the test hanging.
void RunUntilCompleted(testing::ManualDispatcher& dispatcher, const Received& received) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!received.result && std::chrono::steady_clock::now() < deadline) {
    // Work posted before PostedTotal is read is already in the count, so the wait may be for one
    // more that never comes. The 50 ms limit ends it, and RunPending then runs what is there.
    dispatcher.WaitForPosted(dispatcher.PostedTotal() + 1, std::chrono::milliseconds(50));
    dispatcher.RunPending();
  }
}

TEST(ServiceCalls, GetAsyncDeliversTheOneProcessWhollyRead) {
  ChildProcess child = ChildProcess::Sleeping();
  ASSERT_GT(child.pid(), 0);
  auto dispatcher = std::make_shared<testing::ManualDispatcher>();
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider(), dispatcher);
  Received received;
  const SWbemSinkPtr sink = SinkInto(received);
  services->GetAsync(sink, PathOf(child.pid()));
  RunUntilCompleted(*dispatcher, received);
  // Asserted and not merely expected, because front() below needs an object to have arrived.
  ASSERT_EQ(received.result, S_OK);
  ASSERT_EQ(received.objects.size(), 1u);
  const SWbemObjectPtr& process = received.objects.front();
  EXPECT_EQ(process->Get(QStringLiteral("StartTime")), Variant(child.StartTime()));

  // Read on the worker: the child gone now, the object still tells what it was.
  const pid_t pid = child.pid();
  { ChildProcess ended = std::move(child); }
  EXPECT_EQ(process->Get(QStringLiteral("CommandLine")), Variant(QStringLiteral("/bin/sleep 60")));
  // Only the kind is checked, because the path behind /bin/sleep differs between systems, for
  // instance where /bin is a link to /usr/bin.
  EXPECT_EQ(process->Get(QStringLiteral("ExecutablePath")).kind(), VariantKind::Text);
  EXPECT_EQ(process->Get(QStringLiteral("ProcessId")), Variant(std::int32_t{pid}));

  // Gone: the call completes with Not found.
  Received missing;
  const SWbemSinkPtr other = SinkInto(missing);
  services->GetAsync(other, PathOf(pid));
  RunUntilCompleted(*dispatcher, missing);
  EXPECT_EQ(missing.result, E_NOT_FOUND);
  // A process that cannot be found must not be delivered as an empty or half-read object before
  // the completion.
  EXPECT_TRUE(missing.objects.empty());
  EXPECT_EQ(missing.description, QStringLiteral("Not found: process %1 has already ended").arg(pid));
}

TEST(ServiceCalls, ExecMethodAsyncRunsTheMethodOnAWorker) {
  ChildProcess child = ChildProcess::Sleeping();
  ASSERT_GT(child.pid(), 0);
  auto dispatcher = std::make_shared<testing::ManualDispatcher>();
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider(), dispatcher);
  Received received;
  const SWbemSinkPtr sink = SinkInto(received);
  services->ExecMethodAsync(sink, PathOf(child.pid()), QStringLiteral("SetPriority"),
                            PriorityParameters(Variant(std::int32_t{19}), child.StartTime()));
  RunUntilCompleted(*dispatcher, received);
  ASSERT_EQ(received.result, S_OK);
  ASSERT_EQ(received.objects.size(), 1u);
  // The method's out parameters arrive as the call's single object; 20 + 19 = 39.
  EXPECT_EQ(received.objects.front()->Get(QStringLiteral("Priority")), Variant(std::int32_t{39}));
  EXPECT_EQ(NiceOf(child.pid()), 19);

  // A refused one completes with the refusal, and nothing arrives before it.
  Received refused;
  const SWbemSinkPtr other = SinkInto(refused);
  // The start time "1" is not the child's, so the PID counts as reused. Going from 19 to 0 would
  // also be a raise, which an ordinary user is denied; E_NOT_FOUND for every user means that the
  // start time is checked before the change is tried.
  services->ExecMethodAsync(other, PathOf(child.pid()), QStringLiteral("SetPriority"),
                            PriorityParameters(Variant(std::int32_t{0}), QStringLiteral("1")));
  RunUntilCompleted(*dispatcher, refused);
  EXPECT_EQ(refused.result, E_NOT_FOUND);
  EXPECT_TRUE(refused.objects.empty());
  // Still the 19 of the first call, so the refused one changed nothing.
  EXPECT_EQ(NiceOf(child.pid()), 19);
}

}  // namespace
}  // namespace kestrow::wbem
