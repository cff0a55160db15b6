// Listings of the real /proc while processes start and end as fast as this test can make them.

#include "app/runtime/conversions.h"
#include "management/providers/processes/process_provider.h"
#include "management/service/swbem_services.h"
#include "tests/support/manual_dispatcher.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrow::wbem {
namespace {

using Clock = std::chrono::steady_clock;

// Starts /bin/true over and over, with up to kInFlight of them alive (or not yet reaped) at once,
// until told to stop or the bounds are reached.
class Churner {
 public:
  static constexpr std::size_t kInFlight = 32;

  Churner(int maxProcesses, Clock::duration maxTime) {
    thread_ = std::thread([this, maxProcesses, maxTime] {
      const auto end = Clock::now() + maxTime;
      char name[] = "true";
      char* argv[] = {name, nullptr};
      std::deque<pid_t> running;
      while (!stop_ && started_ < maxProcesses && Clock::now() < end) {
        pid_t pid = 0;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) break;
        {
          std::lock_guard lock(mutex_);
          pids_.insert(pid);
        }
        ++started_;
        running.push_back(pid);
        if (running.size() >= kInFlight) {
          waitpid(running.front(), nullptr, 0);
          running.pop_front();
        }
      }
      for (pid_t pid : running) waitpid(pid, nullptr, 0);
      finished_ = true;
    });
  }
  ~Churner() {
    stop_ = true;
    thread_.join();
  }
  // A child shows in /proc before posix_spawn has returned its PID here: give that a moment.
  bool Started(pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (pids_.count(pid) != 0) return true;
      }
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int started() const { return started_; }
  bool finished() const { return finished_; }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> started_{0};
  std::mutex mutex_;
  std::set<pid_t> pids_;
};

struct Listing {
  std::int32_t result = 1;
  bool completed = false;
  std::vector<SWbemObjectPtr> rows;
};

Listing ListProcesses(SWbemServices& services, testing::ManualDispatcher& dispatcher) {
  Listing listing;
  auto sink = std::make_shared<SWbemSink>();
  sink->OnObjectReady = [&](const SWbemObjectPtr& object, const Variant&) { listing.rows.push_back(object); };
  sink->OnCompleted = [&](std::int32_t code, const SWbemObjectPtr&, const Variant&) {
    listing.result = code;
    listing.completed = true;
  };
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!listing.completed && Clock::now() < deadline) {
    if (dispatcher.RunPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return listing;
}

// Lists the processes over and over while the churner runs (at least three times), checking each
// listing: every row a real process, listed once; every other `releaseEvery`th listing is cut off
// by releasing its sink part way, after which none of its events may arrive.
void ListUnderChurn(int readerThreads, Clock::duration churnTime, int releaseEvery) {
  auto dispatcher = std::make_shared<testing::ManualDispatcher>();
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Add(MakeProcessProvider({QStringLiteral("/proc"), readerThreads}));
  SWbemServices services(registry, dispatcher);

  const pid_t self = getpid();
  const QString selfPid = QString::number(self);
  QFile comm(QStringLiteral("/proc/self/comm"));
  ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
  const QString selfName = QString::fromUtf8(comm.readAll()).trimmed();
  int listings = 0;
  int released = 0;
  int churnedRows = 0;
  const auto start = Clock::now();
  {
    Churner churner(20000, churnTime);
    while (!churner.finished() || listings < 3) {
      if (releaseEvery > 0 && (listings + released) % releaseEvery == releaseEvery - 1) {
        int events = 0;
        auto sink = std::make_shared<SWbemSink>();
        sink->OnObjectReady = [&](const SWbemObjectPtr&, const Variant&) { ++events; };
        sink->OnCompleted = [&](std::int32_t, const SWbemObjectPtr&, const Variant&) { ++events; };
        const int before = dispatcher->PostedTotal();
        services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
        ASSERT_TRUE(dispatcher->WaitForPosted(before + 20));
        sink.reset();
        dispatcher->RunPending();
        EXPECT_EQ(events, 0);
        ++released;
        continue;
      }
      const Listing listing = ListProcesses(services, *dispatcher);
      ASSERT_TRUE(listing.completed);
      EXPECT_EQ(listing.result, 0);
      ++listings;
      std::set<QString> handles;
      for (const SWbemObjectPtr& row : listing.rows) {
        const QString handle = row->Get(QStringLiteral("Handle")).text();
        EXPECT_TRUE(handles.insert(handle).second) << "PID listed twice: " << handle.toStdString();
        EXPECT_EQ(ToLong(row->Get(QStringLiteral("ProcessId"))), handle.toInt());
        const Variant parent = row->Get(QStringLiteral("ParentProcessId"));
        // A row that says it is a child of this test is one that it started; and one of those
        // carries this test's name (before exec) or "true" (after).
        const bool child = !parent.isNull() && ToLong(parent) == self;
        const bool ours = child && churner.Started(static_cast<pid_t>(handle.toInt()));
        if (child) {
          EXPECT_TRUE(ours) << "unknown child " << handle.toStdString();
        }
        if (ours) {
          ++churnedRows;
          const QString name = row->Get(QStringLiteral("Name")).text();
          EXPECT_TRUE(name == QStringLiteral("true") || name == selfName) << name.toStdString();
        }
      }
    }
    ::testing::Test::RecordProperty("processes_started", churner.started());
    std::printf("churn, %d readers: %d processes started in %.1f s, %d listings completed, %d released part way, "
                "%d rows of churned processes\n",
                readerThreads > 0 ? readerThreads : DefaultReaderThreads(), churner.started(), std::chrono::duration<double>(Clock::now() - start).count(),
                listings, released, churnedRows);
  }
  EXPECT_GE(listings, 3);
}

TEST(ProcessChurn, EveryListingCompletesAndHoldsOnlyRealProcesses) {
  ListUnderChurn(0, std::chrono::seconds(4), 0);
}

// Also run under the thread checker: several readers, some listings released part way.
TEST(ProcessChurnStreaming, SeveralReadersCompleteOrStopWhenReleased) {
  ListUnderChurn(kMaxReaderThreads, std::chrono::seconds(2), 3);
}

}  // namespace
}  // namespace kestrow::wbem
