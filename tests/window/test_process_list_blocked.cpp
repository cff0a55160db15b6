// A /proc read that blocks (a command line read waits on its target's memory lock, a stat read on
// a process being dumped) holds only the listing's own threads: closing the window, or starting a
// new listing, returns at once, and the new listing ends as usual.

#include "management/linux/system_calls.h"
#include "management/providers/processes/process_provider.h"
#include "tests/window/process_list_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string_view>
#include <future>
#include <mutex>
#include <thread>

namespace kestrow::testing::reports {
namespace {

using Clock = std::chrono::steady_clock;

// The real calls, except that once armed the next open of a stat file blocks until released.
// One for the whole binary and never destroyed: a listing let go may still be in it after its
// test.
class BlockingProc final : public os::SystemCalls {
 public:
  static BlockingProc& Instance() {
    static BlockingProc* const proc = new BlockingProc;
    return *proc;
  }

  int OpenAt(int dirFd, const char* path, int flags) const override {
    BlockIfArmed(path);
    return SystemCalls::OpenAt(dirFd, path, flags);
  }
  int OpenAt2(int dirFd, const char* path, std::uint64_t flags, std::uint64_t resolve) const override {
    BlockIfArmed(path);
    return SystemCalls::OpenAt2(dirFd, path, flags, resolve);
  }

  // A stat file: the path's last part is "stat".
  void BlockIfArmed(const char* path) const {
    const std::string_view whole(path);
    const std::size_t slash = whole.rfind('/');
    if (whole.substr(slash == std::string_view::npos ? 0 : slash + 1) != "stat") return;
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    blocked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    blocked_ = false;
  }

  void Arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    released_ = false;
  }
  bool WaitUntilBlocked() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return blocked_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool armed_ = false;
  mutable bool blocked_ = false;
  bool released_ = false;
};

enum class Then { CloseTheWindow, ListAgain };

struct BlockedCase {
  const char* name;
  int readers;
  Then then;
};

void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }

class BlockedReaderTest : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(BlockedReaderTest, TheWindowsThreadIsNotHeld) {
  BlockingProc& proc = BlockingProc::Instance();
  proc.Arm();
  ProcessListTest t;
  auto providers = std::make_shared<wbem::ProviderRegistry>();
  wbem::ProcessProviderSettings settings;
  settings.procRoot = QStringLiteral(KESTROW_FIXTURES "/proc");
  settings.readerThreads = GetParam().readers;
  settings.system = &proc;
  providers->Add(wbem::MakeProcessProvider(settings));
  t.locator->UseProviders(providers);
  t.MakeWindow();
  t.window->cmdGetProcesses_Click();
  ASSERT_TRUE(proc.WaitUntilBlocked());

  // Should the window's thread wait for the reader after all, the read answers after a while, so
  // that the test fails rather than hangs.
  std::promise<void> returned;
  std::thread fallback([&proc, done = returned.get_future()] {
    done.wait_for(std::chrono::seconds(3));
    proc.Release();
  });
  const auto start = Clock::now();
  if (GetParam().then == Then::CloseTheWindow) {
    t.window->close();
    t.window.reset();
  } else {
    t.window->cmdGetProcesses_Click();
  }
  const auto held = Clock::now() - start;
  returned.set_value();
  fallback.join();
  EXPECT_LT(held, std::chrono::milliseconds(500));

  if (GetParam().then == Then::ListAgain) {
    // The new listing reads every process and gives the window back; the old one adds nothing.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!IsIdle(*t.window) && Clock::now() < until) {
      t.dispatcher->WaitForPosted(t.dispatcher->PostedTotal() + 1, std::chrono::milliseconds(50));
      t.dispatcher->RunPending();
    }
    ASSERT_TRUE(IsIdle(*t.window));
    QStringList pids;
    for (const QStringList& row : t.Rows()) pids << row[1];
    pids.sort();
    EXPECT_EQ(pids, QStringList({"1", "100", "300", "400", "500", "600", "700"}));  // 200 has no files: gone
    EXPECT_TRUE(t.recorder.messages.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedReaderTest,
                         ::testing::Values(BlockedCase{"OneReaderThenClose", 1, Then::CloseTheWindow},
                                           BlockedCase{"FourReadersThenClose", 4, Then::CloseTheWindow},
                                           BlockedCase{"OneReaderThenListAgain", 1, Then::ListAgain},
                                           BlockedCase{"FourReadersThenListAgain", 4, Then::ListAgain}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kestrow::testing::reports
