// Win32_Process.Terminate through the service: the instance by its path, the start-time check
// that keeps a later process with the same PID safe, the signal chosen, and each refusal.
#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/providers/processes/process_provider.h"
#include "management/object_model/object_path.h"
#include "management/object_model/process_descriptor.h"
#include "management/object_model/result_codes.h"
#include "management/service/swbem_services.h"
#include "tests/support/child_process.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_signals.h"
#include "tests/support/manual_dispatcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow::wbem {
namespace {

// A fixed tree read in place of the machine's /proc, so that PIDs and start ticks are known
// beforehand. The two literals are joined at compile time, so the macro has to be a string literal
// itself.
const QString kRoot = QStringLiteral(KESTROW_FIXTURES "/proc");

using testing::FakeSignals;

// Wraps one provider in a service of its own, so no state passes from one test to the next. The
// dispatcher is never run in this file, because ExecMethod answers its caller directly.
SWbemServicesPtr ServicesOver(ClassProviderPtr provider) {
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Add(std::move(provider));
  return std::make_shared<SWbemServices>(registry, std::make_shared<testing::ManualDispatcher>());
}

// Signal is a number here and StartTime a text. Either may be null: a null signal falls back to
// 15, while a null start time is refused.
SWbemObjectPtr TerminateParameters(Variant signal, Variant startTime) {
  return SWbemObject::Builder(ProcessTerminateInSchema())
      .Set(QStringLiteral("Signal"), std::move(signal))
      .Set(QStringLiteral("StartTime"), std::move(startTime))
      .Build();
}

// F_GETFD changes nothing and fails on a number that is not open. It tells only that the number is
// in use, so a check for closing must come before anything else could be given the same number.
bool IsOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

// The fixture's process 100 started at tick 1000; there is no process 4242 in it.
struct TerminateCase {
  const char* name;
  const char* handle;
  // A Variant, so that a row can hold null or a number the method refuses.
  Variant signal;
  Variant startTime;
  // The errno the fake gives on opening the process; 0 for success. A row that sets it expects no
  // signal, as there is no descriptor to send through.
  int openError;
  // The errno the fake gives on sending; 0 for success. The attempt is recorded all the same, so
  // such rows still name a signal.
  int sendError;
  std::int32_t code;
  const char* description;  // the failure's, in full; "" for a success
  int signalled;            // the signal sent; 0 for none
};

class TerminateTest : public ::testing::TestWithParam<TerminateCase> {};

// Beyond the code, the message and the signal, this follows the descriptor's life: open while the
// result is held, closed once it is released, and closed after any refusal.
TEST_P(TerminateTest, SignalsOnlyTheListedProcessOrSaysWhyNot) {
  const TerminateCase& c = GetParam();
  // The provider is given this object's address, so it is declared first and thereby destroyed
  // last.
  FakeSignals calls;
  calls.openError = c.openError;
  calls.sendError = c.sendError;
  ProcessProviderSettings settings;
  settings.procRoot = kRoot;
  settings.readerThreads = 1;
  settings.system = &calls;
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider(settings));

  // Declared outside the try block because the result keeps the descriptor open, and the checks
  // below need it both held and released.
  SWbemObjectPtr out;
  // Stays 0, the value of S_OK, unless the call throws, so one comparison serves successes and
  // refusals.
  std::int32_t code = 0;
  QString description;
  try {
    out = services->ExecMethod(FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"),
                                                QString::fromUtf8(c.handle)),
                               QStringLiteral("Terminate"), TerminateParameters(c.signal, c.startTime));
  } catch (const RuntimeError& e) {
    code = e.number();
    description = e.description();
  }

  EXPECT_EQ(code, c.code);
  EXPECT_EQ(description.toStdString(), c.description);
  if (c.signalled != 0) {
    // Exactly one attempt: a second, stronger signal after the first would fail here.
    ASSERT_EQ(calls.sent.size(), 1u);
    EXPECT_EQ(calls.sent[0], std::make_pair(calls.lastFd, c.signalled)) << "through the descriptor opened";
  } else {
    EXPECT_TRUE(calls.sent.empty() || c.sendError != 0);
  }
  if (code == S_OK) {
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Get(QStringLiteral("ReturnValue")), Variant(std::int32_t{0}));
    // This second owner lives only to the end of the block, so it does not keep the descriptor
    // open for the last check.
    const auto descriptor = std::dynamic_pointer_cast<ProcessDescriptor>(out->Get(QStringLiteral("ProcessDescriptor")).object());
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->fd(), calls.lastFd);
    EXPECT_TRUE(IsOpen(calls.lastFd)) << "the caller holds the descriptor";
    // Drops the result's hold. The local pointer goes at the closing brace, and only after both is
    // the descriptor expected to close.
    out.reset();
  }
  // Reached by refusals too: there the caller was given nothing, so a descriptor opened before the
  // failure has to be closed by the time the call has thrown.
  EXPECT_FALSE(IsOpen(calls.lastFd)) << "closed once nobody holds it";
}

const Variant kNull = Variant::null();
const Variant kTerm{std::int32_t{15}};
const Variant kKill{std::int32_t{9}};
// What process 100 in the fixture lists as its StartTime, so a row that passes it gets through the
// start-time check.
const Variant kListed{QStringLiteral("1000")};

// A null signal is sent as 15, and 2 is refused, as only 15 and 9 are taken. The same ESRCH gives
// the same message on opening and on sending, but only the second leaves a recorded signal. Tick
// 999 against the fixture's 1000 counts as another process. The handle "init" is no number and is
// reported as a handle that no process has, not as a malformed path.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminateTest,
    ::testing::Values(
        TerminateCase{"EndAsks", "100", kTerm, kListed, 0, 0, S_OK, "", 15},
        TerminateCase{"KillEndsAtOnce", "100", kKill, kListed, 0, 0, S_OK, "", 9},
        TerminateCase{"NoSignalAsksToEnd", "100", kNull, kListed, 0, 0, S_OK, "", 15},
        TerminateCase{"GoneBeforeItIsOpened", "100", kTerm, kListed, ESRCH, 0, E_NOT_FOUND,
                      "Not found: process 100 has already ended", 0},
        TerminateCase{"GoneBeforeTheSignal", "100", kTerm, kListed, 0, ESRCH, E_NOT_FOUND,
                      "Not found: process 100 has already ended", 15},
        TerminateCase{"GoneWithItsProcDirectory", "4242", kTerm, kListed, 0, 0, E_NOT_FOUND,
                      "Not found: process 4242 has already ended", 0},
        TerminateCase{"AnotherUsersProcess", "100", kTerm, kListed, 0, EPERM, E_ACCESS_DENIED,
                      "Access denied: process 100 cannot be ended: Operation not permitted", 15},
        TerminateCase{"PidTakenByALaterProcess", "100", kTerm, Variant(QStringLiteral("999")), 0, 0, E_NOT_FOUND,
                      "Not found: process 100 has ended, and its PID now belongs to another process; nothing was "
                      "signalled",
                      0},
        TerminateCase{"NoStartTime", "100", kTerm, kNull, 0, 0, E_INVALID_PARAMETER,
                      "Invalid parameter: without its start time, process 100 cannot be told from a later process "
                      "with its PID; nothing was signalled",
                      0},
        TerminateCase{"AnotherSignal", "100", Variant(std::int32_t{2}), kListed, 0, 0, E_INVALID_PARAMETER,
                      "Invalid parameter: the signal to end a process is 15 (SIGTERM) or 9 (SIGKILL), not 2", 0},
        TerminateCase{"NoSuchHandle", "init", kTerm, kListed, 0, 0, E_NOT_FOUND,
                      "Not found: no process has the handle \"init\"", 0},
        TerminateCase{"NoPidfdsOnThisKernel", "100", kTerm, kListed, ENOSYS, 0, E_NOT_SUPPORTED,
                      "Not supported: process 100 cannot be ended on this system: Function not implemented", 0},
        TerminateCase{"OutOfDescriptors", "100", kTerm, kListed, EMFILE, 0, E_PROVIDER_FAILURE,
                      "Provider failure: process 100 cannot be ended: Too many open files", 0}),
    [](const ::testing::TestParamInfo<TerminateCase>& param) { return std::string(param.param.name); });

// What a signal does not end is refused before anything is signalled: PID 1, a kernel thread, and
// a zombie, whose message names the parent that has yet to collect it. The fixture's process 2 is
// a kernel thread that started at tick 5, its 900 a zombie child of 77 that started at tick 5000.
struct UnendableCase {
  const char* name;
  const char* handle;
  // The start time the caller passes, which may differ from the fixture's on purpose.
  const char* listed;
  std::int32_t code;
  const char* description;
};

class UnendableTest : public ::testing::TestWithParam<UnendableCase> {};

// SIGKILL goes to every case, so a refusal cannot be put down to a weak signal.
TEST_P(UnendableTest, IsRefusedAndNothingIsSignalled) {
  const UnendableCase& c = GetParam();
  // No errno is set, so the refusals have to come from what the provider knows of the process and
  // not from a failed call.
  FakeSignals calls;
  ProcessProviderSettings settings;
  settings.procRoot = QStringLiteral(KESTROW_FIXTURES "/proc-unendable");
  settings.readerThreads = 1;
  settings.system = &calls;
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider(settings));
  std::int32_t code = 0;
  QString description;
  try {
    services->ExecMethod(FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"),
                                          QString::fromUtf8(c.handle)),
                         QStringLiteral("Terminate"), TerminateParameters(kKill, Variant(QString::fromUtf8(c.listed))));
  } catch (const RuntimeError& e) {
    code = e.number();
    description = e.description();
  }
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(description.toStdString(), c.description);
  EXPECT_TRUE(calls.sent.empty());
  // Holds whether the refusal came before the process was opened or after; in the second case the
  // descriptor must have been closed.
  EXPECT_FALSE(IsOpen(calls.lastFd)) << "the descriptor is not kept";
}

// The last two rows show the order of the checks: zombie 900 started at tick 5000, so with 5000 it
// is reported as a zombie, but with 4999 the start time is already wrong and E_NOT_FOUND comes
// first. Otherwise the message would describe a process the caller never meant.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnendableTest,
    ::testing::Values(UnendableCase{"TheFirstProcess", "1", "1000", E_NOT_SUPPORTED,
                                    "Not supported: process 1 is the system's first process, which a signal does not "
                                    "end; nothing was signalled"},
                      UnendableCase{"AKernelThread", "2", "5", E_NOT_SUPPORTED,
                                    "Not supported: process 2 is a kernel thread, which a signal does not end; nothing "
                                    "was signalled"},
                      UnendableCase{"AZombie", "900", "5000", E_FAILED,
                                    "Generic failure: process 900 has already ended and waits for its parent (PID 77) "
                                    "to collect it; nothing was signalled"},
                      UnendableCase{"AZombieWhosePidIsAnothers", "900", "4999", E_NOT_FOUND,
                                    "Not found: process 900 has ended, and its PID now belongs to another process; "
                                    "nothing was signalled"}),
    [](const ::testing::TestParamInfo<UnendableCase>& param) { return std::string(param.param.name); });

// Collects KernelThread by handle for every row and compares the whole map, so a process too many
// or too few fails as well as a wrong value.
TEST(ProcessKernelThread, IsSaidOfKernelThreadsAlone) {
  std::map<QString, Variant> kernelThread;
  // The braces fill the settings by position, the proc root and then the number of reader threads,
  // so reordering those fields would break this call.
  MakeProcessProvider({QStringLiteral(KESTROW_FIXTURES "/proc-unendable"), 1})->Enumerate(
      [&](SWbemObjectPtr object) {
        kernelThread[object->Get(QStringLiteral("Handle")).text()] = object->Get(QStringLiteral("KernelThread"));
        return true;
      },
      {});
  // Zombie 900 has to say false and not null: the property is given for ordinary processes too.
  EXPECT_EQ(kernelThread, (std::map<QString, Variant>{{QStringLiteral("2"), Variant::boolean(true)},
                                                      {QStringLiteral("900"), Variant::boolean(false)}}));
}

// The optional tells a process that was never listed from one listed with a null start time.
TEST(ProcessStartTime, IsTheStatLinesStartTicks) {
  std::optional<Variant> start;
  MakeProcessProvider({kRoot, 1})->Enumerate(
      [&](SWbemObjectPtr object) {
        if (object->Get(QStringLiteral("Handle")).text() == QStringLiteral("100")) start = object->Get(QStringLiteral("StartTime"));
        return true;
      },
      {});
  ASSERT_TRUE(start);
  // The value is text, in the very form Terminate takes, so a caller can pass back what it read
  // from the listing.
  EXPECT_EQ(*start, Variant(QStringLiteral("1000")));
}

// A path and a method that should be refused, with the code alone; the message is not compared.
struct PathCase {
  const char* name;
  const char* path;
  const char* method;
  std::int32_t code;
};

class ExecMethodPathTest : public ::testing::TestWithParam<PathCase> {};

// The parameters are ones that succeed elsewhere with process 100, so only the path or the method
// can cause the refusal.
TEST_P(ExecMethodPathTest, RefusesWhatDoesNotNameAMethodOfAnInstance) {
  const PathCase& c = GetParam();
  FakeSignals calls;
  ProcessProviderSettings settings;
  settings.procRoot = kRoot;
  settings.system = &calls;
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider(settings));
  EXPECT_EQ(testing::ErrorOf([&] {
              services->ExecMethod(QString::fromUtf8(c.path), QString::fromUtf8(c.method),
                                   TerminateParameters(kTerm, kListed));
            }),
            c.code);
  // A refused path must not lead to a signal, even where it contains a valid PID, as with the
  // unended quote.
  EXPECT_TRUE(calls.sent.empty());
}

// The three codes tell what failed. A path that does not give the key property Handle a
// well-formed value is E_INVALID_OBJECT_PATH, a well-formed path to an unknown class is
// E_INVALID_CLASS, and a good path with an unknown method is E_INVALID_METHOD. Unquoted abc is
// refused although an unquoted 100 is accepted in the test below.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecMethodPathTest,
    ::testing::Values(PathCase{"NoKey", "Win32_Process", "Terminate", E_INVALID_OBJECT_PATH},
                      PathCase{"NoValue", "Win32_Process.Handle=", "Terminate", E_INVALID_OBJECT_PATH},
                      PathCase{"NotTheKey", "Win32_Process.Name=\"100\"", "Terminate", E_INVALID_OBJECT_PATH},
                      PathCase{"UnendedQuote", "Win32_Process.Handle=\"100", "Terminate", E_INVALID_OBJECT_PATH},
                      PathCase{"TextAfterTheQuote", "Win32_Process.Handle=\"100\"x", "Terminate", E_INVALID_OBJECT_PATH},
                      PathCase{"UnquotedText", "Win32_Process.Handle=abc", "Terminate", E_INVALID_OBJECT_PATH},
                      PathCase{"UnknownClass", "Win32_Thread.Handle=\"100\"", "Terminate", E_INVALID_CLASS},
                      PathCase{"UnknownMethod", "Win32_Process.Handle=\"100\"", "Suspend", E_INVALID_METHOD}),
    [](const ::testing::TestParamInfo<PathCase>& param) { return std::string(param.param.name); });

TEST(ExecMethod, TheMethodAndTheKeyGoWithoutRegardToCaseAndAnUnquotedPidIsAKey) {
  FakeSignals calls;
  ProcessProviderSettings settings;
  settings.procRoot = kRoot;
  settings.system = &calls;
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider(settings));
  // Nothing catches an error here, so a refusal would itself fail the test.
  services->ExecMethod(QStringLiteral("win32_process.handle=100"), QStringLiteral("TERMINATE"), TerminateParameters(kTerm, kListed));
  // Shows that the unquoted text was read as PID 100 and that the process was opened just once.
  EXPECT_EQ(calls.opened, std::vector<std::int32_t>{100});
}

// The second value has inner quotes and ends in a backslash. Written without escapes, an inner
// quote would end the value early and the last backslash would run into the closing quote.
TEST(ObjectPath, AKeyValueWithQuotesAndBackslashesComesBackAsItWas) {
  for (const QString& value : {QStringLiteral("1234"), QStringLiteral("a \"b\" \\c\\"), QString()}) {
    const ObjectPath parsed = ParseObjectPath(FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), value));
    EXPECT_EQ(parsed.className, QStringLiteral("Win32_Process"));
    EXPECT_EQ(parsed.keyName, QStringLiteral("Handle"));
    EXPECT_EQ(parsed.keyValue, value);
  }
}

// The real calls on a child of this test.
TEST(TerminateOnTheMachine, EndsTheChildAndItsDescriptorTellsWhenItHasExited) {
  // Each round needs a child of its own, as the first one is dead by the end of its round.
  for (const std::int32_t signal : {std::int32_t{15}, std::int32_t{9}}) {
    testing::ChildProcess child = testing::ChildProcess::Sleeping();
    const SWbemServicesPtr services = ServicesOver(MakeProcessProvider());
    const SWbemObjectPtr out = services->ExecMethod(
        FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), QString::number(child.pid())),
        QStringLiteral("Terminate"), TerminateParameters(Variant(signal), Variant(child.StartTime())));
    const auto descriptor = std::dynamic_pointer_cast<ProcessDescriptor>(out->Get(QStringLiteral("ProcessDescriptor")).object());
    ASSERT_TRUE(descriptor);
    // The descriptor refers to the process itself and becomes readable when that process exits, so
    // a caller can wait on it without polling the PID.
    pollfd watch{descriptor->fd(), POLLIN, 0};
    // The result is 1 when the descriptor is ready, 0 when ten seconds pass first and -1 on an
    // error, so only a real exit passes.
    EXPECT_EQ(::poll(&watch, 1, 10'000), 1) << "readable once the child has exited";
    // The child's end must be due to the signal asked for, 15 or 9; an ordinary exit or the other
    // signal would not match.
    EXPECT_EQ(child.WaitForEnd(), std::optional<int>(signal));
  }
}

// Tries the start-time check on a live process: the PID is right and only the start time is wrong,
// so without that check the child would be killed.
TEST(TerminateOnTheMachine, AChildWithAnotherStartTimeIsLeftRunning) {
  testing::ChildProcess child = testing::ChildProcess::Sleeping();
  // The next tick up, which shows that a near match is not enough.
  const QString other = QString::number(child.StartTime().toULongLong() + 1);
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider());
  EXPECT_EQ(testing::ErrorOf([&] {
              services->ExecMethod(
                  FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), QString::number(child.pid())),
                  QStringLiteral("Terminate"), TerminateParameters(kKill, Variant(other)));
            }),
            E_NOT_FOUND);
  // Gives a signal sent by mistake 200 ms to take effect before the child is declared alive.
  EXPECT_EQ(child.WaitForEnd(std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_TRUE(child.Running());
}

}  // namespace
}  // namespace kestrow::wbem
