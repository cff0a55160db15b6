// Win32_Process over a fake /proc tree: what each process looks like to a caller, which ones are
// left out, and how an enumeration streams and stops.
#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/providers/processes/process_provider.h"
#include "management/object_model/result_codes.h"
#include "management/service/swbem_services.h"
#include "tests/support/manual_dispatcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrow::wbem {
namespace {

namespace fs = std::filesystem;

const QString kRoot = QStringLiteral(KESTROW_FIXTURES "/proc");

const std::uint64_t kPage = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
const std::uint64_t kTick100ns = 10'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));

std::map<QString, SWbemObjectPtr> Enumerate(const QString& root) {
  std::map<QString, SWbemObjectPtr> byHandle;
  MakeProcessProvider({root})->Enumerate(
      [&](SWbemObjectPtr object) {
        const QString handle = object->Get(QStringLiteral("Handle")).text();
        EXPECT_FALSE(byHandle.count(handle)) << "twice: " << handle.toStdString();
        byHandle[handle] = std::move(object);
        return true;
      },
      {});
  return byHandle;
}

Variant Bytes(std::uint64_t pages) { return QString::number(pages * kPage); }
Variant Int(std::int32_t v) { return Variant(v); }
const Variant kNull = Variant::null();

// A copy of the fixture tree that a test may change.
class FixtureCopy {
 public:
  FixtureCopy() {
    fs::copy(kRoot.toStdString(), path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  std::string path() const { return dir_.path().toStdString() + "/proc"; }
  QString root() const { return QString::fromStdString(path()); }

 private:
  QTemporaryDir dir_;
};

TEST(ProcessProvider, ListsEveryProcessOfTheTreeAndNothingElse) {
  const auto processes = Enumerate(kRoot);
  std::vector<QString> handles;
  for (const auto& [handle, object] : processes) handles.push_back(handle);
  // 200 has gone (no stat); "0123", "self", "sys" and "uptime" are not processes.
  EXPECT_EQ(handles, (std::vector<QString>{"1", "100", "300", "400", "500", "600", "700"}));
}

struct Expected {
  QString handle;
  std::vector<std::pair<QString, Variant>> values;
};

TEST(ProcessProvider, DeliversEachPropertyAsCallersExpectIt) {
  const std::vector<Expected> table = {
      {"1",
       {{"ProcessId", Int(1)}, {"ParentProcessId", Int(0)}, {"Name", "init"}, {"Caption", "init"},
        {"Priority", Int(20)}, {"WorkingSetSize", Bytes(3000)}, {"VirtualSize", Bytes(42000)},
        {"PageFaults", Int(51120)}, {"ThreadCount", Int(1)}, {"HandleCount", Int(4)},
        {"KernelModeTime", QString::number(130 * kTick100ns)}, {"UserModeTime", QString::number(250 * kTick100ns)}}},
      // spaces and parentheses in the name; a real-time priority
      {"100", {{"Name", "a) (b c"}, {"Caption", "a) (b c"}, {"Priority", Int(-51)}, {"ThreadCount", Int(3)},
               {"HandleCount", Int(2)}, {"WorkingSetSize", Bytes(150)}, {"PageFaults", Int(10)}}},
      // a zombie: nothing resident, its descriptors cannot be listed
      {"300", {{"Name", "worker"}, {"WorkingSetSize", "0"}, {"ThreadCount", Int(1)}, {"HandleCount", kNull}}},
      // descriptors that cannot be read are unknown, not 0
      {"400", {{"Name", "sshd: alice"}, {"Priority", Int(25)}, {"HandleCount", kNull}, {"PageFaults", Int(903)}}},
      // newline, tab and a byte that is not UTF-8, each shown as its escape
      {"500", {{"Name", R"(a\u000Ab\u0009c\xFF)"}, {"HandleCount", Int(1)}}},
      // a stat line cut after the parent, a statm that is not numbers
      {"600", {{"Name", "short"}, {"ParentProcessId", Int(1)}, {"Priority", kNull}, {"ThreadCount", kNull},
               {"PageFaults", kNull}, {"KernelModeTime", kNull}, {"WorkingSetSize", kNull}, {"VirtualSize", kNull},
               {"HandleCount", Int(3)}}},
      // more faults than 32 bits hold; a priority no kernel gives
      {"700", {{"Name", "longrunner-abcd"}, {"PageFaults", Variant(3000000005.0)}, {"Priority", kNull},
               {"ThreadCount", Int(2)}, {"HandleCount", Int(5)}}},
  };
  const auto processes = Enumerate(kRoot);
  for (const Expected& e : table) {
    ASSERT_TRUE(processes.count(e.handle)) << e.handle.toStdString();
    const SWbemObject& object = *processes.at(e.handle);
    EXPECT_EQ(object.className(), QStringLiteral("Win32_Process"));
    EXPECT_EQ(object.Get(QStringLiteral("Handle")), Variant(e.handle));
    for (const auto& [property, value] : e.values) {
      const Variant got = object.Get(property);
      EXPECT_EQ(got, value) << e.handle.toStdString() << " " << property.toStdString() << ": kind "
                            << got.kindCode() << (got.kind() == VariantKind::Text ? std::string(" ").append(got.text().toStdString()) : "");
    }
  }
}

TEST(ProcessProvider, AnUnreadableFdDirectoryGivesNoHandleCount) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any directory; the reader tests cover EACCES";
  FixtureCopy copy;
  ASSERT_EQ(::chmod((copy.path() + "/1/fd").c_str(), 0), 0);
  const auto processes = Enumerate(copy.root());
  ::chmod((copy.path() + "/1/fd").c_str(), 0755);
  ASSERT_TRUE(processes.count("1"));
  EXPECT_TRUE(processes.at("1")->Get(QStringLiteral("HandleCount")).isNull());
  EXPECT_EQ(processes.at("1")->Get(QStringLiteral("Name")), Variant("init"));
}

TEST(ProcessProvider, AMissingRootFailsTheEnumeration) {
  for (const QString& root : {QStringLiteral("/nonexistent/proc"), kRoot + QStringLiteral("/uptime")}) {
    try {
      Enumerate(root);
      ADD_FAILURE() << "no failure for " << root.toStdString();
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), E_PROVIDER_FAILURE);
      EXPECT_TRUE(e.description().contains(root)) << e.description().toStdString();
    }
  }
}

TEST(ProcessProviderStreaming, OneReaderHandsOnEachProcessBeforeReadingTheNext) {
  // When the first process arrives, every other one loses its stat file: a provider that read
  // ahead would still deliver them.
  FixtureCopy copy;
  ASSERT_EQ(Enumerate(copy.root()).size(), 7u);
  int delivered = 0;
  MakeProcessProvider({copy.root(), 1})->Enumerate(
      [&](SWbemObjectPtr object) {
        if (++delivered == 1) {
          const std::string self = object->Get(QStringLiteral("Handle")).text().toStdString();
          for (const auto& entry : fs::directory_iterator(copy.path())) {
            std::error_code ignored;
            if (entry.path().filename() != self) fs::remove(entry.path() / "stat", ignored);
          }
        }
        return true;
      },
      {});
  EXPECT_EQ(delivered, 1);
}

TEST(ProcessProviderStreaming, StopsWhenEmitSaysSoOrStopIsRequested) {
  const ClassProviderPtr provider = MakeProcessProvider({kRoot});
  int delivered = 0;
  provider->Enumerate([&](SWbemObjectPtr) { return ++delivered < 2; }, {});
  EXPECT_EQ(delivered, 2);

  std::stop_source source;
  delivered = 0;
  provider->Enumerate(
      [&](SWbemObjectPtr) {
        if (++delivered == 3) source.request_stop();
        return true;
      },
      source.get_token());
  EXPECT_EQ(delivered, 3);

  delivered = 0;
  provider->Enumerate([&](SWbemObjectPtr) { return ++delivered, true; }, source.get_token());
  EXPECT_EQ(delivered, 0);
}

TEST(ProcessProviderStreaming, SeveralEnumerationsAtOnceAgree) {
  const ClassProviderPtr provider = MakeProcessProvider({kRoot});
  std::vector<std::vector<QString>> names(4);
  {
    std::vector<std::jthread> threads;
    for (auto& list : names) {
      threads.emplace_back([&provider, &list] {
        for (int round = 0; round < 20; ++round) {
          list.clear();
          provider->Enumerate(
              [&](SWbemObjectPtr object) {
                list.push_back(object->Get(QStringLiteral("Name")).text());
                return true;
              },
              {});
        }
      });
    }
  }
  ASSERT_EQ(names[0].size(), 7u);
  for (const auto& list : names) EXPECT_EQ(list, names[0]);
}

// A fake /proc of `count` processes, PIDs 1000 on, named "p" + PID; every seventh has gone (its
// directory lacks a stat file).
class GeneratedTree {
 public:
  explicit GeneratedTree(int count) {
    fs::create_directory(path());
    for (int i = 0; i < count; ++i) {
      const int pid = 1000 + i;
      const std::string dir = path() + "/" + std::to_string(pid);
      fs::create_directories(dir + "/fd");
      if (i % 7 == 3) continue;
      std::ofstream(dir + "/stat") << pid << " (p" << pid << ") S 1 1 1 0 -1 0 " << i << " 0 2 0 5 6 0 0 20 0 "
                                   << (i % 9 + 1) << " 0 100 4096 10 18446744073709551615\\n";
      std::ofstream(dir + "/statm") << "100 " << i << " 5 1 0 50 0\\n";
    }
  }
  std::string path() const { return dir_.path().toStdString() + "/proc"; }
  QString root() const { return QString::fromStdString(path()); }

  // The process directories in the order in which the directory lists them, with a stat file.
  std::vector<QString> ListedProcesses() const {
    std::vector<QString> handles;
    DIR* dir = ::opendir(path().c_str());
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && fs::exists(path() + "/" + name + "/stat")) handles.push_back(QString::fromStdString(name));
    }
    ::closedir(dir);
    return handles;
  }

 private:
  QTemporaryDir dir_;
};

std::vector<QString> HandlesInOrder(const ClassProviderPtr& provider) {
  std::vector<QString> handles;
  provider->Enumerate(
      [&](SWbemObjectPtr object) {
        handles.push_back(object->Get(QStringLiteral("Handle")).text());
        EXPECT_EQ(object->Get(QStringLiteral("Name")).text(), QStringLiteral("p") + handles.back());
        return true;
      },
      {});
  return handles;
}

// The threads of this process now, and a wait for their number to come back to `count`.
int ThreadsNow() {
  int threads = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

bool ThreadsReturnTo(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadsNow() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ProcessProviderStreaming, AnyNumberOfReadersDeliversInTheOrderOfTheListing) {
  const GeneratedTree tree(700);
  const std::vector<QString> listed = tree.ListedProcesses();
  ASSERT_EQ(listed.size(), 600u);
  for (const int readers : {1, 2, 3, 4, 64}) {
    EXPECT_EQ(HandlesInOrder(MakeProcessProvider({tree.root(), readers})), listed) << readers << " readers";
  }
  EXPECT_EQ(HandlesInOrder(MakeProcessProvider({tree.root()})), listed) << "the default number of readers";
  EXPECT_GE(DefaultReaderThreads(), 1);
  EXPECT_LE(DefaultReaderThreads(), kMaxReaderThreads);
}

TEST(ProcessProviderStreaming, SeveralReadersHandOnTheFirstProcessesBeforeReadingTheLast) {
  // When the first process arrives, the back half of the listing goes away: readers that read
  // everything before handing anything on would still deliver it.
  const GeneratedTree tree(1400);
  const std::vector<QString> listed = tree.ListedProcesses();
  ASSERT_EQ(listed.size(), 1200u);
  std::vector<QString> got;
  MakeProcessProvider({tree.root(), 4})->Enumerate(
      [&](SWbemObjectPtr object) {
        if (got.empty()) {
          for (std::size_t i = listed.size() / 2; i < listed.size(); ++i) {
            fs::remove(tree.path() + "/" + listed[i].toStdString() + "/stat");
          }
        }
        got.push_back(object->Get(QStringLiteral("Handle")).text());
        return true;
      },
      {});
  EXPECT_EQ(got, std::vector<QString>(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(listed.size() / 2)));
}

TEST(ProcessProviderStreaming, SeveralReadersStopWhenEmitSaysSoAndLeaveNoThreadBehind) {
  const GeneratedTree tree(1400);
  const std::vector<QString> listed = tree.ListedProcesses();
  HandlesInOrder(MakeProcessProvider({tree.root(), 4}));  // the sanitizers may start a thread of their own
  const int threadsBefore = ThreadsNow();
  for (const std::size_t stopAfter : {std::size_t{1}, std::size_t{17}, std::size_t{500}}) {
    std::vector<QString> got;
    MakeProcessProvider({tree.root(), 4})->Enumerate(
        [&](SWbemObjectPtr object) {
          got.push_back(object->Get(QStringLiteral("Handle")).text());
          return got.size() < stopAfter;
        },
        {});
    EXPECT_EQ(got, std::vector<QString>(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(stopAfter)));
    EXPECT_TRUE(ThreadsReturnTo(threadsBefore)) << "after stopping at " << stopAfter;
  }
  std::stop_source source;
  int delivered = 0;
  MakeProcessProvider({tree.root(), 4})->Enumerate(
      [&](SWbemObjectPtr) {
        if (++delivered == 40) source.request_stop();
        return true;
      },
      source.get_token());
  EXPECT_EQ(delivered, 40);
  EXPECT_TRUE(ThreadsReturnTo(threadsBefore));
}

// The real calls, except for the processes named: opening the directory of one in `dirFails`
// fails with its errno, and reading the stat file of one in `statReadFails` (once it is open)
// fails with its errno.
class FaultsByProcess final : public os::SystemCalls {
 public:
  std::map<std::string, int> dirFails;
  std::map<std::string, int> statReadFails;

  int OpenAt(int dirFd, const char* name, int flags) const override {
    if (auto it = dirFails.find(name); it != dirFails.end()) {
      errno = it->second;
      return -1;
    }
    const int fd = os::SystemCalls::OpenAt(dirFd, name, flags);
    if (fd < 0) return fd;
    std::lock_guard lock(mutex_);
    // A descriptor number comes back once closed, so each open says afresh what it names.
    dirOf_[fd] = name;
    statOf_.erase(fd);
    if (std::string(name) == "stat" && dirOf_.count(dirFd) != 0) statOf_[fd] = dirOf_[dirFd];
    return fd;
  }
  ssize_t Read(int fd, void* buffer, std::size_t size) const override {
    {
      std::lock_guard lock(mutex_);
      if (auto of = statOf_.find(fd); of != statOf_.end()) {
        if (auto it = statReadFails.find(of->second); it != statReadFails.end()) {
          errno = it->second;
          return -1;
        }
      }
    }
    return os::SystemCalls::Read(fd, buffer, size);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<int, std::string> dirOf_;
  mutable std::map<int, std::string> statOf_;
};

TEST(ProcessProviderStreaming, ProcessesThatEndWhileSeveralReadersReadAreSkipped) {
  const GeneratedTree tree(700);
  const std::vector<QString> listed = tree.ListedProcesses();
  FaultsByProcess system;
  std::vector<QString> expected;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string pid = listed[i].toStdString();
    if (i % 5 == 1) {
      system.dirFails[pid] = ENOENT;  // gone before it was opened
    } else if (i % 5 == 2) {
      system.statReadFails[pid] = ESRCH;  // gone between opening and reading
    } else {
      expected.push_back(listed[i]);
    }
  }
  for (const int readers : {1, 4}) {
    ProcessProviderSettings settings{tree.root(), readers, &system};
    EXPECT_EQ(HandlesInOrder(MakeProcessProvider(settings)), expected) << readers << " readers";
  }
}

TEST(ProcessProviderStreaming, AReaderThatFailsEndsTheEnumerationAfterEveryProcessBeforeIt) {
  const GeneratedTree tree(1400);
  const std::vector<QString> listed = tree.ListedProcesses();
  HandlesInOrder(MakeProcessProvider({tree.root(), 4}));  // the sanitizers may start a thread of their own
  const int threadsBefore = ThreadsNow();
  for (const std::size_t failing : {std::size_t{0}, std::size_t{5}, std::size_t{300}, std::size_t{1199}}) {
    for (const int readers : {1, 4}) {
      FaultsByProcess system;
      system.dirFails[listed[failing].toStdString()] = EMFILE;  // out of descriptors
      ProcessProviderSettings settings{tree.root(), readers, &system};
      std::vector<QString> got;
      try {
        HandlesInOrder(MakeProcessProvider(settings)).swap(got);
        ADD_FAILURE() << "no failure at " << failing;
      } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), E_PROVIDER_FAILURE);
        EXPECT_TRUE(e.description().contains(listed[failing])) << e.description().toStdString();
      }
      EXPECT_TRUE(ThreadsReturnTo(threadsBefore)) << readers << " readers, failing at " << failing;
    }
  }
  // And what came before the failure came in order.
  FaultsByProcess system;
  system.dirFails[listed[300].toStdString()] = EMFILE;
  std::vector<QString> got;
  EXPECT_THROW(MakeProcessProvider({tree.root(), 4, &system})->Enumerate(
                   [&](SWbemObjectPtr object) {
                     got.push_back(object->Get(QStringLiteral("Handle")).text());
                     return true;
                   },
                   {}),
               RuntimeError);
  EXPECT_EQ(got, std::vector<QString>(listed.begin(), listed.begin() + 300));
  // The message names the process directory by its path.
  try {
    HandlesInOrder(MakeProcessProvider({tree.root(), 4, &system}));
    ADD_FAILURE() << "no failure";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.description(), QStringLiteral("Provider failure: cannot read \"%1/%2\": Too many open files")
                                   .arg(tree.root(), listed[300]));
  }
}

// Reader threads that the system refuses: the enumeration reads with those it got (on its own
// thread when it got none), every process once, in the order of the listing; and it never starts
// more readers than it is configured for.
struct RefusedReadersCase {
  const char* name;
  int readers;         // configured
  int threadsGiven;    // reader threads the system starts before it refuses
  int startedReaders;  // reader threads that run
};

void PrintTo(const RefusedReadersCase& c, std::ostream* out) { *out << c.name; }

class RefusedReadersTest : public ::testing::TestWithParam<RefusedReadersCase> {};

TEST_P(RefusedReadersTest, EveryProcessOnceInOrder) {
  const RefusedReadersCase& c = GetParam();
  const GeneratedTree tree(1400);
  const std::vector<QString> listed = tree.ListedProcesses();
  std::atomic<int> started{0};
  ProcessProviderSettings settings{tree.root(), c.readers};
  settings.startReader = os::ThreadStarter([&](os::ThreadBody body) {
    if (started >= c.threadsGiven) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    ++started;
    return std::jthread(std::move(body));
  });
  EXPECT_EQ(HandlesInOrder(MakeProcessProvider(settings)), listed);
  EXPECT_EQ(started, c.startedReaders);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedReadersTest,
    ::testing::Values(RefusedReadersCase{"refused_first", 4, 0, 0}, RefusedReadersCase{"refused_after_one", 4, 1, 1},
                      RefusedReadersCase{"refused_after_three", 4, 3, 3}, RefusedReadersCase{"two_of_two", 2, 100, 2},
                      RefusedReadersCase{"three_of_three", 3, 100, 3}, RefusedReadersCase{"six_of_six", 6, 100, 6}),
    [](const auto& row) { return std::string(row.param.name); });

// The directory listing fails part way: what was listed before the failure arrives, in order,
// then the enumeration fails with the cause, with one reader as with several.
struct ListingFailureCase {
  int readers;
  int entriesBeforeFailure;  // directory entries listed, "." and ".." among them
};

void PrintTo(const ListingFailureCase& c, std::ostream* out) {
  *out << c.readers << " readers, failing after " << c.entriesBeforeFailure << " entries";
}

class ListingFailureTest : public ::testing::TestWithParam<ListingFailureCase> {};

TEST_P(ListingFailureTest, DeliversWhatWasListedThenFails) {
  const ListingFailureCase& c = GetParam();
  const GeneratedTree tree(1400);
  // The processes among the directory's first entries, as the directory lists them.
  std::vector<QString> expected;
  {
    DIR* dir = ::opendir(tree.path().c_str());
    for (int i = 0; i < c.entriesBeforeFailure; ++i) {
      const dirent* entry = ::readdir(dir);
      ASSERT_NE(entry, nullptr);
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && fs::exists(tree.path() + "/" + name + "/stat")) {
        expected.push_back(QString::fromStdString(name));
      }
    }
    ::closedir(dir);
  }
  ProcessProviderSettings settings{tree.root(), c.readers};
  int entries = 0;
  settings.readEntry = [&](DIR* dir) -> const dirent* {
    if (entries == c.entriesBeforeFailure) {
      errno = EIO;
      return nullptr;
    }
    ++entries;
    return ::readdir(dir);
  };
  std::vector<QString> got;
  try {
    MakeProcessProvider(settings)->Enumerate(
        [&](SWbemObjectPtr object) {
          got.push_back(object->Get(QStringLiteral("Handle")).text());
          return true;
        },
        {});
    ADD_FAILURE() << "no failure";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), E_PROVIDER_FAILURE);
    EXPECT_EQ(e.description(),
              QStringLiteral("Provider failure: cannot list the process directory \"%1\": Input/output error").arg(tree.root()));
  }
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(PartWay, ListingFailureTest,
                         ::testing::Values(ListingFailureCase{1, 0}, ListingFailureCase{1, 300},
                                           ListingFailureCase{4, 0}, ListingFailureCase{4, 7},
                                           ListingFailureCase{4, 300}, ListingFailureCase{4, 1000},
                                           ListingFailureCase{2, 170}));

TEST(ProcessProviderStreaming, ReleasingTheSinkStopsEveryReaderAndDropsWhatIsQueued) {
  const GeneratedTree tree(3000);
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Add(MakeProcessProvider({tree.root(), 4}));
  auto dispatcher = std::make_shared<testing::ManualDispatcher>();
  SWbemServices services(registry, dispatcher);
  HandlesInOrder(MakeProcessProvider({tree.root(), 4}));  // the sanitizers may start a thread of their own
  const int threadsBefore = ThreadsNow();
  int ready = 0;
  bool completed = false;
  auto sink = std::make_shared<SWbemSink>();
  sink->OnObjectReady = [&](const SWbemObjectPtr&, const Variant&) { ++ready; };
  sink->OnCompleted = [&](std::int32_t, const SWbemObjectPtr&, const Variant&) { completed = true; };
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  ASSERT_TRUE(dispatcher->WaitForPosted(50));
  sink.reset();
  // The service's worker and every reader end; nothing queued or later reaches a handler.
  EXPECT_TRUE(ThreadsReturnTo(threadsBefore)) << ThreadsNow() << " threads, " << threadsBefore << " before";
  dispatcher->RunPending();
  EXPECT_EQ(ready, 0);
  EXPECT_FALSE(completed);
}

TEST(ProcessProvider, AnswersThroughTheService) {
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Add(MakeProcessProvider({kRoot}));
  SWbemServices services(registry, std::make_shared<testing::ManualDispatcher>());
  const SWbemObjectSetPtr set = services.InstancesOf(QStringLiteral("Win32_process"));
  int count = 0;
  for (const SWbemObjectPtr& object : *set) {
    ++count;
    EXPECT_FALSE(object->Get(QStringLiteral("Handle")).text().isEmpty());
  }
  EXPECT_EQ(count, 7);
}

}  // namespace
}  // namespace kestrow::wbem
