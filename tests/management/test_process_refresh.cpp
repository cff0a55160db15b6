// Win32_Process refreshed over a fake /proc tree: what starts, changes and ends between two
// refreshes, a reused PID, and what a known process costs to read again.
#include "management/linux/system_calls.h"
#include "management/object_model/result_codes.h"
#include "management/providers/processes/process_provider.h"
#include "tests/support/error_of.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace kestrow::wbem {
namespace {

namespace fs = std::filesystem;

// A copy of the fixture tree that a test may change.
class ProcTree {
 public:
  ProcTree() {
    fs::copy(KESTROW_FIXTURES "/proc", path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  std::string path() const { return dir_.path().toStdString() + "/proc"; }
  QString root() const { return QString::fromStdString(path()); }

  // A process with the figures the tests change: its name, priority, threads and start.
  void Write(int pid, const std::string& name, int priority, int threads, int start = 1000) {
    const std::string dir = path() + "/" + std::to_string(pid);
    fs::remove_all(dir);
    fs::create_directories(dir + "/fd");
    std::ofstream(dir + "/stat") << pid << " (" << name << ") S 1 1 1 0 -1 4194560 7 0 1 0 3 2 0 0 " << priority
                                 << " 0 " << threads << " 0 " << start
                                 << " 4096000 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
    std::ofstream(dir + "/statm") << "1000 100 50 1 0 200 0\n";
  }
  void Remove(int pid) { fs::remove_all(path() + "/" + std::to_string(pid)); }

 private:
  QTemporaryDir dir_;
};

// The reader's system calls, counting how often a process's name is looked for beyond its stat
// line (the executable link, the command line).
class CountingSystem final : public os::SystemCalls {
 public:
  int OpenAt(int dirFd, const char* name, int flags) const override {
    if (std::strcmp(name, "cmdline") == 0) ++nameReads;
    if (outOfDescriptorsAt == name) {
      errno = EMFILE;
      return -1;
    }
    return SystemCalls::OpenAt(dirFd, name, flags);
  }
  ssize_t ReadLinkAt(int dirFd, const char* name, char* buffer, std::size_t size) const override {
    if (std::strcmp(name, "exe") == 0) ++nameReads;
    return SystemCalls::ReadLinkAt(dirFd, name, buffer, size);
  }
  mutable std::atomic<int> nameReads{0};
  std::string outOfDescriptorsAt;  // the name whose opening fails with EMFILE
};

struct Differences {
  std::map<QString, SWbemObjectPtr> changed;  // by Handle
  std::map<QString, SWbemObjectPtr> removed;
  RefreshStatePtr state;
};

Differences Refresh(const ClassProvider& provider, const RefreshState* previous) {
  Differences d;
  auto into = [](std::map<QString, SWbemObjectPtr>& map) {
    return [&map](SWbemObjectPtr object) {
      map[object->Get(QStringLiteral("Handle")).text()] = std::move(object);
      return true;
    };
  };
  d.state = provider.Refresh(previous, RefreshReceiver{into(d.changed), into(d.removed)}, {});
  return d;
}

std::vector<QString> Keys(const std::map<QString, SWbemObjectPtr>& map) {
  std::vector<QString> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

class ProcessRefresh : public ::testing::Test {
 protected:
  ProcTree tree_;
  CountingSystem system_;
  ClassProviderPtr provider_ = MakeProcessProvider({tree_.root(), 1, &system_});
};

TEST_F(ProcessRefresh, TheFirstHandsOnEveryProcessAndAQuietOneNothing) {
  const Differences first = Refresh(*provider_, nullptr);
  EXPECT_EQ(Keys(first.changed), (std::vector<QString>{"1", "100", "300", "400", "500", "600", "700"}));
  EXPECT_TRUE(first.removed.empty());
  ASSERT_NE(first.state, nullptr);
  EXPECT_EQ(first.changed.at("700")->Get(QStringLiteral("Name")), Variant(QStringLiteral("longrunner-abcd")));

  const int nameReadsBefore = system_.nameReads;
  const Differences second = Refresh(*provider_, first.state.get());
  EXPECT_TRUE(second.changed.empty());
  EXPECT_TRUE(second.removed.empty());
  ASSERT_NE(second.state, nullptr);
  // The 15-byte name of 700 was looked up the first time only.
  EXPECT_GT(nameReadsBefore, 0);
  EXPECT_EQ(system_.nameReads, nameReadsBefore);
}

TEST_F(ProcessRefresh, StartsChangesEndsAndAReusedPid) {
  tree_.Write(800, "compiler", 20, 1);
  const Differences first = Refresh(*provider_, nullptr);

  tree_.Write(800, "compiler", 25, 4);     // reniced, more threads
  tree_.Write(900, "linker", 20, 1);       // started
  tree_.Remove(100);                       // ended
  tree_.Write(300, "reborn", 20, 1, 5000);  // its PID taken by a new process
  tree_.Write(500, "renamed", 20, 1);      // renamed itself: the same start as the fixture's
  const Differences second = Refresh(*provider_, first.state.get());

  EXPECT_EQ(Keys(second.changed), (std::vector<QString>{"300", "500", "800", "900"}));
  EXPECT_EQ(second.changed.at("800")->Get(QStringLiteral("Priority")), Variant(std::int32_t{25}));
  EXPECT_EQ(second.changed.at("800")->Get(QStringLiteral("ThreadCount")), Variant(std::int32_t{4}));
  EXPECT_EQ(second.changed.at("900")->Get(QStringLiteral("Name")), Variant(QStringLiteral("linker")));
  EXPECT_EQ(second.changed.at("300")->Get(QStringLiteral("Name")), Variant(QStringLiteral("reborn")));
  EXPECT_EQ(second.changed.at("300")->Get(QStringLiteral("StartTime")), Variant(QStringLiteral("5000")));
  EXPECT_EQ(second.changed.at("500")->Get(QStringLiteral("Name")), Variant(QStringLiteral("renamed")));
  // What went, as it was last seen: 100, and the first process of PID 300.
  EXPECT_EQ(Keys(second.removed), (std::vector<QString>{"100", "300"}));
  EXPECT_EQ(second.removed.at("100")->Get(QStringLiteral("Name")), Variant(QStringLiteral("a) (b c")));
  EXPECT_EQ(second.removed.at("300")->Get(QStringLiteral("Name")), Variant(QStringLiteral("worker")));
  EXPECT_EQ(second.removed.at("300")->Get(QStringLiteral("StartTime")), Variant(QStringLiteral("1000")));

  const Differences third = Refresh(*provider_, second.state.get());
  EXPECT_TRUE(third.changed.empty());
  EXPECT_TRUE(third.removed.empty());
}

TEST_F(ProcessRefresh, AStoppedRefreshReturnsNoState) {
  const Differences first = Refresh(*provider_, nullptr);
  tree_.Write(900, "linker", 20, 1);
  tree_.Remove(1);
  int handedOn = 0;
  const auto once = [&handedOn](SWbemObjectPtr) { return ++handedOn < 1; };
  EXPECT_EQ(provider_->Refresh(first.state.get(), RefreshReceiver{once, once}, {}), nullptr);
  EXPECT_EQ(handedOn, 1);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(provider_->Refresh(first.state.get(), RefreshReceiver{once, once}, stopped.get_token()), nullptr);
}

TEST_F(ProcessRefresh, AMissingRootFailsAndSaysNothingHasGone) {
  const Differences first = Refresh(*provider_, nullptr);
  fs::rename(tree_.path(), tree_.path() + ".gone");
  int removed = 0;
  const auto count = [&removed](SWbemObjectPtr) { return ++removed > 0; };
  EXPECT_EQ(testing::ErrorOf([&] {
              provider_->Refresh(first.state.get(), RefreshReceiver{[](SWbemObjectPtr) { return true; }, count}, {});
            }),
            E_PROVIDER_FAILURE);
  EXPECT_EQ(removed, 0);
}

TEST_F(ProcessRefresh, RunningOutOfDescriptorsFailsTheRefreshAndSaysNothingHasGone) {
  const Differences first = Refresh(*provider_, nullptr);
  tree_.Remove(100);
  system_.outOfDescriptorsAt = "500";  // the process directory of a later process
  int removed = 0;
  const auto count = [&removed](SWbemObjectPtr) { return ++removed > 0; };
  EXPECT_EQ(testing::ErrorOf([&] {
              provider_->Refresh(first.state.get(), RefreshReceiver{[](SWbemObjectPtr) { return true; }, count}, {});
            }),
            E_PROVIDER_FAILURE);
  EXPECT_EQ(removed, 0);
  // Once descriptors are to be had again, the next refresh from the same state says it.
  system_.outOfDescriptorsAt.clear();
  const Differences next = Refresh(*provider_, first.state.get());
  EXPECT_EQ(Keys(next.removed), (std::vector<QString>{"100"}));
}

}  // namespace
}  // namespace kestrow::wbem
