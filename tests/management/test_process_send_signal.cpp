// Win32_Process.SendSignal through the service: the signal by its name, the start-time check that
// keeps a later process with the same PID safe, and each refusal, among them the processes on
// which a signal would do nothing.
#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/object_path.h"
#include "management/object_model/process_descriptor.h"
#include "management/object_model/result_codes.h"
#include "management/providers/processes/process_provider.h"
#include "management/service/swbem_services.h"
#include "tests/support/child_process.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_signals.h"
#include "tests/support/manual_dispatcher.h"

#include <gtest/gtest.h>

#include <QFile>

#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

namespace kestrow::wbem {
namespace {

using testing::FakeSignals;

// Process 1 handles SIGHUP, SIGINT, SIGUSR1, SIGUSR2 and SIGTERM; process 2 is a kernel thread that
// handles SIGKILL alone; 400 a kernel thread whose status names none; 100 an ordinary process
// that started at tick 1000; 300 a zombie of parent 77.
const QString kRoot = QStringLiteral(KESTROW_FIXTURES "/proc-signals");

// The registry holds just the given provider, so a Win32_Process call can reach no other. Nothing
// in this file runs the dispatcher: ExecMethod gives its result or throws straight to its caller.
SWbemServicesPtr ServicesOver(ClassProviderPtr provider) {
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Add(std::move(provider));
  return std::make_shared<SWbemServices>(registry, std::make_shared<testing::ManualDispatcher>());
}

// Both properties are set even when the value is null, so a case can hand the method an explicit
// null. The signal is a name here, not a number.
SWbemObjectPtr SignalParameters(Variant signal, Variant startTime) {
  return SWbemObject::Builder(ProcessSendSignalInSchema())
      .Set(QStringLiteral("Signal"), std::move(signal))
      .Set(QStringLiteral("StartTime"), std::move(startTime))
      .Build();
}

// Handle is the key property and holds the PID as text, so a numeric PID is first written in
// decimal.
QString PathOf(const QString& handle) {
  return FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), handle);
}

// One row of the table. The two error fields script the fake, the handle and the start time choose
// the process in the fixture, and the last three fields are what the test expects. A failure can
// still have a signal: when the send itself fails, the attempt was made and is recorded.
struct SendCase {
  const char* name;
  const char* handle;
  // UTF-16, like the process_signal constants; nullptr passes a null Variant.
  const char16_t* signal;
  // Start ticks in decimal text, compared with the fixture's; nullptr passes a null Variant.
  const char* startTime;
  // The errno with which the fake refuses to open the process; 0 lets the open succeed.
  int openError;
  // The errno with which the fake refuses the signal after a successful open; 0 lets it through.
  int sendError;
  std::int32_t code;
  const char* description;  // the failure's, in full; "" for a success
  int signalled;            // the signal sent; 0 for none
};

class SendSignalTest : public ::testing::TestWithParam<SendCase> {};

// Makes one call per row and turns either outcome into a code and a description, so that successes
// and refusals go through the same checks. Then it compares what reached the fake, and on success
// also what the caller was given.
TEST_P(SendSignalTest, SignalsOnlyTheListedProcessOrSaysWhyNot) {
  const SendCase& c = GetParam();
  // Declared before the services, as the provider is given a pointer to it: locals are destroyed
  // in reverse order, so the fake outlives them.
  FakeSignals calls;
  calls.openError = c.openError;
  calls.sendError = c.sendError;
  ProcessProviderSettings settings;
  settings.procRoot = kRoot;
  settings.readerThreads = 1;
  settings.system = &calls;
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider(settings));

  SWbemObjectPtr out;
  // Starts at the success code, so a call that throws nothing reads as S_OK, and a row that
  // expects a refusal then fails on the code.
  std::int32_t code = 0;
  QString description;
  try {
    // A null pointer becomes a null Variant and not an empty text, so NoSignal and NoStartTime
    // test a value that was not given.
    out = services->ExecMethod(
        PathOf(QString::fromUtf8(c.handle)), QStringLiteral("SendSignal"),
        SignalParameters(c.signal != nullptr ? Variant(QString::fromUtf16(c.signal)) : Variant::null(),
                         c.startTime != nullptr ? Variant(QString::fromUtf8(c.startTime)) : Variant::null()));
  } catch (const RuntimeError& e) {
    // Only RuntimeError is turned into a result; another exception type would leave the test body
    // and fail the case.
    code = e.number();
    description = e.description();
  }

  EXPECT_EQ(code, c.code);
  // The whole text is compared, so a change to a message in the provider must be made in the table
  // too.
  EXPECT_EQ(description.toStdString(), c.description);
  // This branch also covers failed sends: GoneBeforeTheSignal expects one recorded SIGSTOP
  // together with E_NOT_FOUND.
  if (c.signalled != 0) {
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(calls.sent.size(), 1u);
    // Each entry pairs a descriptor with a signal. The signal has to go through the descriptor
    // that was opened, since a bare PID could pass to another process between the check and the
    // send.
    EXPECT_EQ(calls.sent[0], std::make_pair(calls.lastFd, c.signalled)) << "through the descriptor opened";
  } else {
    EXPECT_TRUE(calls.sent.empty()) << "nothing was signalled";
  }
  if (code == S_OK) {
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Get(QStringLiteral("ReturnValue")), Variant(std::int32_t{0}));
    // The cast gives null if the property holds another kind of object, which the assertion below
    // catches before the descriptor is used.
    const auto descriptor =
        std::dynamic_pointer_cast<ProcessDescriptor>(out->Get(QStringLiteral("ProcessDescriptor")).object());
    ASSERT_TRUE(descriptor);
    // The caller gets the very descriptor the signal went through, not one opened a second time.
    EXPECT_EQ(descriptor->fd(), calls.lastFd);
  }
}

// The errno decides the code: ESRCH gives E_NOT_FOUND, EPERM E_ACCESS_DENIED, ENOSYS
// E_NOT_SUPPORTED and EMFILE E_PROVIDER_FAILURE. PidTakenByALaterProcess lists tick 999 while
// process 100 started at 1000, so it is refused as another process. Process 1 takes SIGHUP, which
// it handles, but not SIGSTOP or SIGKILL. Process 400 names no handled signals, which counts as
// handling none. The first field becomes the test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendSignalTest,
    ::testing::Values(
        SendCase{"Stop", "100", process_signal::Stop, "1000", 0, 0, S_OK, "", SIGSTOP},
        SendCase{"Continue", "100", process_signal::Continue, "1000", 0, 0, S_OK, "", SIGCONT},
        SendCase{"Hangup", "100", process_signal::Hangup, "1000", 0, 0, S_OK, "", SIGHUP},
        SendCase{"Interrupt", "100", process_signal::Interrupt, "1000", 0, 0, S_OK, "", SIGINT},
        SendCase{"Quit", "100", process_signal::Quit, "1000", 0, 0, S_OK, "", SIGQUIT},
        SendCase{"User1", "100", process_signal::User1, "1000", 0, 0, S_OK, "", SIGUSR1},
        SendCase{"User2", "100", process_signal::User2, "1000", 0, 0, S_OK, "", SIGUSR2},
        SendCase{"Terminate", "100", process_signal::Terminate, "1000", 0, 0, S_OK, "", SIGTERM},
        SendCase{"Kill", "100", process_signal::Kill, "1000", 0, 0, S_OK, "", SIGKILL},
        SendCase{"NameWithoutRegardToCase", "100", u"sigHup", "1000", 0, 0, S_OK, "", SIGHUP},
        SendCase{"GoneBeforeItIsOpened", "100", process_signal::Stop, "1000", ESRCH, 0, E_NOT_FOUND,
                 "Not found: process 100 has already ended", 0},
        SendCase{"GoneBeforeTheSignal", "100", process_signal::Stop, "1000", 0, ESRCH, E_NOT_FOUND,
                 "Not found: process 100 has already ended", SIGSTOP},
        SendCase{"GoneWithItsProcDirectory", "4242", process_signal::Hangup, "1000", 0, 0, E_NOT_FOUND,
                 "Not found: process 4242 has already ended", 0},
        SendCase{"AnotherUsersProcess", "100", process_signal::Hangup, "1000", 0, EPERM, E_ACCESS_DENIED,
                 "Access denied: process 100 cannot be sent SIGHUP: Operation not permitted", SIGHUP},
        SendCase{"PidTakenByALaterProcess", "100", process_signal::Stop, "999", 0, 0, E_NOT_FOUND,
                 "Not found: process 100 has ended, and its PID now belongs to another process; nothing was "
                 "signalled",
                 0},
        SendCase{"NoStartTime", "100", process_signal::Stop, nullptr, 0, 0, E_INVALID_PARAMETER,
                 "Invalid parameter: without its start time, process 100 cannot be told from a later process with "
                 "its PID; nothing was signalled",
                 0},
        SendCase{"UnknownSignal", "100", u"SIGSEGV", "1000", 0, 0, E_INVALID_PARAMETER,
                 "Invalid parameter: \"SIGSEGV\" is not a signal this service sends; it sends SIGHUP, SIGINT, "
                 "SIGQUIT, SIGKILL, SIGUSR1, SIGUSR2, SIGTERM, SIGCONT, SIGSTOP",
                 0},
        SendCase{"NoSignal", "100", nullptr, "1000", 0, 0, E_INVALID_PARAMETER,
                 "Invalid parameter: \"\" is not a signal this service sends; it sends SIGHUP, SIGINT, SIGQUIT, "
                 "SIGKILL, SIGUSR1, SIGUSR2, SIGTERM, SIGCONT, SIGSTOP",
                 0},
        SendCase{"NoPidfdsOnThisKernel", "100", process_signal::Stop, "1000", ENOSYS, 0, E_NOT_SUPPORTED,
                 "Not supported: process 100 cannot be sent SIGSTOP on this system: Function not implemented", 0},
        SendCase{"OutOfDescriptors", "100", process_signal::Stop, "1000", EMFILE, 0, E_PROVIDER_FAILURE,
                 "Provider failure: process 100 cannot be sent SIGSTOP: Too many open files", 0},
        SendCase{"InitHandlesHangup", "1", process_signal::Hangup, "5", 0, 0, S_OK, "", SIGHUP},
        SendCase{"InitCannotBeStopped", "1", process_signal::Stop, "5", 0, 0, E_NOT_SUPPORTED,
                 "Not supported: process 1 starts the system and takes only the signals it handles, and it does not "
                 "handle SIGSTOP; nothing was signalled",
                 0},
        SendCase{"InitCannotBeKilled", "1", process_signal::Kill, "5", 0, 0, E_NOT_SUPPORTED,
                 "Not supported: process 1 starts the system and takes only the signals it handles, and it does not "
                 "handle SIGKILL; nothing was signalled",
                 0},
        SendCase{"KernelThreadHandlesKill", "2", process_signal::Kill, "6", 0, 0, S_OK, "", SIGKILL},
        SendCase{"KernelThreadCannotBeStopped", "2", process_signal::Stop, "6", 0, 0, E_NOT_SUPPORTED,
                 "Not supported: process 2 is a kernel thread, which takes only the signals it handles, and it does "
                 "not handle SIGSTOP; nothing was signalled",
                 0},
        SendCase{"KernelThreadThatSaysNothing", "400", process_signal::Hangup, "4000", 0, 0, E_NOT_SUPPORTED,
                 "Not supported: process 400 is a kernel thread, which takes only the signals it handles, and it "
                 "does not handle SIGHUP; nothing was signalled",
                 0},
        SendCase{"Zombie", "300", process_signal::Continue, "3000", 0, 0, E_FAILED,
                 "Generic failure: process 300 has already ended and waits for its parent (PID 77) to collect it; "
                 "nothing was signalled",
                 0}),
    [](const ::testing::TestParamInfo<SendCase>& param) { return std::string(param.param.name); });

// The state letter in the child's stat line ('T' while stopped), read from /proc.
char StateOf(pid_t pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  // A process that has gone has no stat file, so '?' stands for a state that could not be read.
  if (!file.open(QIODevice::ReadOnly)) return '?';
  const QByteArray line = file.readAll();
  // The command name stands in parentheses and may itself hold spaces or a ')', so only the last
  // ')' surely ends it.
  const qsizetype close = line.lastIndexOf(')');
  // The letter follows the parenthesis and one space: in "12 (sleep) T 1" the ')' is at 9 and the
  // 'T' at 11. The test for a negative index matters, as -1 + 2 would otherwise read the second
  // character.
  return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
}

// A signal takes effect some time after the call returns, so the state is polled every 10 ms for
// up to 20 seconds. With stopped false, any letter but 'T' will do, even the '?' of a process that
// has gone.
bool WaitForState(pid_t pid, bool stopped) {
  // The steady clock keeps the limit right if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if ((StateOf(pid) == 'T') == stopped) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Uses the machine's own processes in place of the fixture. The child's real start time is passed
// both times, as stopping and continuing a process does not change it.
TEST(SendSignalOnTheMachine, StopsAndContinuesTheChild) {
  testing::ChildProcess child = testing::ChildProcess::Sleeping();
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider());
  const QString path = PathOf(QString::number(child.pid()));
  services->ExecMethod(path, QStringLiteral("SendSignal"),
                       SignalParameters(Variant(QString::fromUtf16(process_signal::Stop)), Variant(child.StartTime())));
  EXPECT_TRUE(WaitForState(child.pid(), true)) << "stopped";
  services->ExecMethod(path, QStringLiteral("SendSignal"),
                       SignalParameters(Variant(QString::fromUtf16(process_signal::Continue)), Variant(child.StartTime())));
  EXPECT_TRUE(WaitForState(child.pid(), false)) << "running again";
  // Needed beside the wait above, which would also accept a child that had ended.
  EXPECT_TRUE(child.Running());
}

// SIGKILL is used because a process can neither catch nor ignore it: had it been sent, the child
// would surely have ended.
TEST(SendSignalOnTheMachine, AChildWithAnotherStartTimeIsNotSignalled) {
  testing::ChildProcess child = testing::ChildProcess::Sleeping();
  // One tick off is the smallest difference there can be, so the check has to be exact.
  const QString other = QString::number(child.StartTime().toULongLong() + 1);
  const SWbemServicesPtr services = ServicesOver(MakeProcessProvider());
  EXPECT_EQ(testing::ErrorOf([&] {
              services->ExecMethod(PathOf(QString::number(child.pid())), QStringLiteral("SendSignal"),
                                   SignalParameters(Variant(QString::fromUtf16(process_signal::Kill)), Variant(other)));
            }),
            E_NOT_FOUND);
  // No exit status after 200 ms means the child has not ended; the wait gives a wrongly sent
  // signal time to show.
  EXPECT_EQ(child.WaitForEnd(std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_TRUE(child.Running());
}

}  // namespace
}  // namespace kestrow::wbem
