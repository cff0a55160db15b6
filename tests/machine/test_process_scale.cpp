// A listing of the real /proc with ten thousand extra idle processes that this test starts.

#include "management/providers/processes/process_provider.h"
#include "management/service/swbem_services.h"
#include "tests/support/manual_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Starts a crowd of sleeping children, then asks the service for Win32_Process and pumps the
// dispatcher on the test's own thread until the sink reports completion or time runs out. The PIDs
// the children were started with are the yardstick: each must be among the handles collected. The
// children live until the test's scope ends, so they are there throughout the listing.
extern char** environ;

namespace kestrow::wbem {
namespace {

using Clock = std::chrono::steady_clock;

// Idle children, killed and reaped when it goes.
class IdleProcesses {
 public:
  explicit IdleProcesses(int count) {
    char sleep[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {sleep, seconds, nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = 0;
      // A failed spawn, such as at a process limit, ends the loop early; the shorter pids() makes
      // the test skip rather than fail.
      if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) break;
      pids_.push_back(pid);
    }
  }
  ~IdleProcesses() {
    // Signal all before waiting for any, so that they end side by side. Until reaped, a dead child
    // keeps its PID, so no kill can hit a stranger.
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  std::vector<pid_t> pids_;
};

TEST(ProcessScale, AListingWithTenThousandExtraProcessesCompletes) {
  constexpr int kExtra = 10000;
  IdleProcesses idle(kExtra);
  if (static_cast<int>(idle.pids().size()) < kExtra) {
    GTEST_SKIP() << "could start only " << idle.pids().size() << " processes here";
  }

  auto dispatcher = std::make_shared<testing::ManualDispatcher>();
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Add(MakeProcessProvider());
  SWbemServices services(registry, dispatcher);

  std::set<QString> listed;
  bool completed = false;
  // Starts nonzero so that only a reported 0 passes.
  std::int32_t result = 1;
  auto sink = std::make_shared<SWbemSink>();
  sink->OnObjectReady = [&](const SWbemObjectPtr& object, const Variant&) {
    listed.insert(object->Get(QStringLiteral("Handle")).text());
  };
  sink->OnCompleted = [&](std::int32_t code, const SWbemObjectPtr&, const Variant&) {
    result = code;
    completed = true;
  };
  const auto start = Clock::now();
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  const auto deadline = start + std::chrono::seconds(60);
  while (!completed && Clock::now() < deadline) {
    if (dispatcher->RunPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(completed);
  EXPECT_EQ(result, 0);
  int missing = 0;
  // Adds 1 for each child whose PID was not listed.
  for (pid_t pid : idle.pids()) missing += listed.count(QString::number(pid)) == 0;
  EXPECT_EQ(missing, 0);
  std::printf("scale: %zu processes listed in %.3f s\n", listed.size(), seconds);
}

}  // namespace
}  // namespace kestrow::wbem
