// Win32_Process over a fake /proc tree: what each process looks like to a caller, which ones are
// left out, and how an enumeration streams and stops.
#include "app/errors.h"
#include "management/cim_classes.h"
#include "management/linux/process_provider.h"
#include "management/result_codes.h"
#include "management/swbem_services.h"
#include "tests/support/manual_dispatcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <filesystem>
#include <map>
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
      // newline, tab and a byte that is not UTF-8, shown as ps shows them
      {"500", {{"Name", "a?b?c?"}, {"HandleCount", Int(1)}}},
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

TEST(ProcessProviderStreaming, HandsOnEachProcessBeforeReadingTheNext) {
  // When the first process arrives, every other one loses its stat file: a provider that read
  // ahead would still deliver them.
  FixtureCopy copy;
  ASSERT_EQ(Enumerate(copy.root()).size(), 7u);
  int delivered = 0;
  MakeProcessProvider({copy.root()})->Enumerate(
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
