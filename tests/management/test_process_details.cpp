// What Win32_Process tells of a process beyond its row: each property as a caller reads it from a
// fake /proc tree (a kernel thread, a zombie, awkward arguments, a deleted executable, an owner
// with no name), read only when asked for and only while the process is the one listed, and the
// query language over them.

#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/result_codes.h"
#include "management/providers/processes/command_line.h"
#include "management/providers/processes/process_provider.h"
#include "management/service/swbem_services.h"
#include "tests/support/manual_dispatcher.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kestrow::wbem {
namespace {

namespace fs = std::filesystem;

const QString kRoot = QStringLiteral(KESTROW_FIXTURES "/proc-details");
constexpr std::int64_t kBootTime = 1767225600;  // the fixture's btime
const Variant kNull = Variant::null();

// The system calls of the real ones, with the names of the files opened and links read.
class RecordingSystem final : public os::SystemCalls {
 public:
  int OpenAt(int dirFd, const char* name, int flags) const override {
    Note(name);
    return SystemCalls::OpenAt(dirFd, name, flags);
  }
  ssize_t ReadLinkAt(int dirFd, const char* name, char* buffer, std::size_t size) const override {
    Note(name);
    return SystemCalls::ReadLinkAt(dirFd, name, buffer, size);
  }
  std::set<std::string> Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void Forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  void Note(const char* name) const {
    std::lock_guard lock(mutex_);
    seen_.insert(fs::path(name).filename().string());
  }
  mutable std::mutex mutex_;
  mutable std::set<std::string> seen_;
};

std::map<QString, SWbemObjectPtr> Enumerate(const ClassProviderPtr& provider) {
  std::map<QString, SWbemObjectPtr> byHandle;
  provider->Enumerate(
      [&](SWbemObjectPtr object) {
        byHandle[object->Get(QStringLiteral("Handle")).text()] = std::move(object);
        return true;
      },
      {});
  return byHandle;
}

std::map<QString, SWbemObjectPtr> Enumerate(const QString& root) { return Enumerate(MakeProcessProvider({root})); }

// The instant a CreationDate names, in seconds since 1970, or -1 when it is not of the form
// "yyyymmddHHMMSS.mmmmmm+UUU".
std::int64_t InstantOf(const QString& date) {
  if (date.size() != 25 || date.at(14) != u'.' || (date.at(21) != u'+' && date.at(21) != u'-')) return -1;
  const QDateTime local = QDateTime::fromString(date.left(14), QStringLiteral("yyyyMMddHHmmss"));
  bool ok = false;
  const int minutes = date.mid(22).toInt(&ok) * (date.at(21) == u'-' ? -1 : 1);
  if (!local.isValid() || !ok) return -1;
  return QDateTime(local.date(), local.time(), Qt::OffsetFromUTC, minutes * 60).toSecsSinceEpoch();
}

std::int64_t Ticks() { return ::sysconf(_SC_CLK_TCK); }

struct Expected {
  const char* handle;
  std::vector<std::pair<QString, Variant>> values;
};

TEST(ProcessDetails, EachPropertyAsACallerReadsIt) {
  const std::vector<Expected> table = {
      // an argument with a space, an empty one, one with a single quote and one with double quotes
      {"101",
       {{"CommandLine", R"(/usr/bin/editor --title 'my notes' '' 'it'"'"'s' 'say "hi"')"},
        {"ExecutablePath", "/usr/bin/editor"}, {"UserName", "root"}, {"Status", "sleeping"},
        {"SessionId", Variant(std::int32_t{101})}, {"ParentProcessId", Variant(std::int32_t{1})},
        {"PeakWorkingSetSize", QString::number(2048 * 1024)}}},
      // a kernel thread: no command line, no executable, no memory of its own
      {"2",
       {{"CommandLine", kNull}, {"ExecutablePath", kNull}, {"PeakWorkingSetSize", kNull}, {"UserName", "root"},
        {"Status", "sleeping"}, {"SessionId", Variant(std::int32_t{0})}}},
      // a zombie: the same, and its state says so
      {"102",
       {{"CommandLine", kNull}, {"ExecutablePath", kNull}, {"PeakWorkingSetSize", kNull}, {"Status", "zombie"},
        {"ParentProcessId", Variant(std::int32_t{101})}}},
      // a byte that is not UTF-8 in an argument, shown as its escape
      {"103", {{"CommandLine", R"(cat caf\xE9.txt)"}, {"Status", "running"}, {"Priority", Variant(std::int32_t{25})}}},
      // an executable removed since it was started: the path as the kernel gives it
      {"104", {{"ExecutablePath", "/opt/old-daemon (deleted)"}, {"CommandLine", "/opt/old-daemon --serve"}}},
      // an owner with no name: the number
      {"105", {{"UserName", "4000123"}, {"Status", "stopped"}, {"CommandLine", "job"}}},
  };
  const auto processes = Enumerate(kRoot);
  ASSERT_EQ(processes.size(), table.size());
  for (const Expected& e : table) {
    ASSERT_TRUE(processes.count(e.handle)) << e.handle;
    const SWbemObjectPtr& process = processes.at(e.handle);
    for (const auto& [name, value] : e.values) {
      EXPECT_EQ(process->Get(name), value) << e.handle << " " << name.toStdString();
    }
  }
}

TEST(ProcessDetails, TheCreationDateIsTheStartAsADateAndTime) {
  const auto processes = Enumerate(kRoot);
  const std::map<QString, std::int64_t> starts = {{"2", 0}, {"101", 5000}, {"105", 9000}};
  for (const auto& [handle, ticks] : starts) {
    const Variant date = processes.at(handle)->Get(QStringLiteral("CreationDate"));
    ASSERT_EQ(date.kind(), VariantKind::Text) << handle.toStdString();
    EXPECT_EQ(InstantOf(date.text()), kBootTime + ticks / Ticks()) << date.text().toStdString();
  }

  // Without a boot time there is no date, rather than one from 1970.
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString() + "/proc";
  fs::copy(kRoot.toStdString(), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove(root / "stat");
  EXPECT_EQ(Enumerate(QString::fromStdString(root.string())).at("101")->Get(QStringLiteral("CreationDate")), kNull);
}

TEST(ProcessDetails, TheListingReadsNoneOfThemAndAskingReadsOnlyWhatIsAskedFor) {
  RecordingSystem system;
  ProcessProviderSettings settings{kRoot};
  settings.system = &system;
  settings.readerThreads = 1;
  const auto processes = Enumerate(MakeProcessProvider(settings));
  ASSERT_EQ(processes.size(), 6u);
  const std::set<std::string> listed = system.Seen();
  for (const char* file : {"cmdline", "exe", "status"}) EXPECT_FALSE(listed.count(file)) << file << " read by the listing";

  system.Forget();
  EXPECT_EQ(processes.at("101")->Get(QStringLiteral("CommandLine")).text().left(15), QStringLiteral("/usr/bin/editor"));
  EXPECT_TRUE(system.Seen().count("cmdline"));
  EXPECT_FALSE(system.Seen().count("exe"));
  EXPECT_FALSE(system.Seen().count("status"));

  // Read once: asking again reads nothing.
  system.Forget();
  (void)processes.at("101")->Get(QStringLiteral("CommandLine"));
  EXPECT_TRUE(system.Seen().empty());
}

TEST(ProcessDetails, AProcessGoneOrReplacedSinceTheListingGivesNull) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString() + "/proc";
  fs::copy(kRoot.toStdString(), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto processes = Enumerate(QString::fromStdString(root.string()));

  // 101 has gone; 103's PID now belongs to a later process (another start time).
  fs::remove_all(root / "101");
  std::string stat;
  {
    std::ifstream in(root / "103" / "stat");
    std::getline(in, stat);
  }
  const std::string later = stat.replace(stat.find(" 7000 "), 6, " 7777 ");
  std::ofstream(root / "103" / "stat") << later << '\n';

  for (const char* handle : {"101", "103"}) {
    for (const char* name : {"CommandLine", "ExecutablePath", "UserName", "PeakWorkingSetSize"}) {
      EXPECT_EQ(processes.at(handle)->Get(QString::fromUtf8(name)), kNull) << handle << " " << name;
    }
  }
  // What the listing read stays what it was.
  EXPECT_EQ(processes.at("103")->Get(QStringLiteral("StartTime")), Variant(QStringLiteral("7000")));
  EXPECT_EQ(processes.at("104")->Get(QStringLiteral("CommandLine")), Variant(QStringLiteral("/opt/old-daemon --serve")));
}

TEST(ProcessDetails, OneProcessIsReadAloneByItsKey) {
  const ClassProviderPtr provider = MakeProcessProvider({kRoot});
  const SWbemObjectPtr editor = provider->Get(QStringLiteral("101"), {});
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Get(QStringLiteral("Name")), Variant(QStringLiteral("editor")));
  EXPECT_EQ(editor->Get(QStringLiteral("UserName")), Variant(QStringLiteral("root")));
  for (const char* key : {"999", "abc", "0101", ""}) {
    try {
      (void)provider->Get(QString::fromUtf8(key), {});
      ADD_FAILURE() << "found " << key;
    } catch (const kestrow::RuntimeError& error) {
      EXPECT_EQ(error.number(), E_NOT_FOUND) << key;
    }
  }
}

struct CommandLineCase {
  std::string_view cmdline;
  std::optional<std::string> line;
};

TEST(CommandLine, EachArgumentStandsSoThatTheLineReadsBackAsTheSameArguments) {
  using namespace std::string_view_literals;
  const std::vector<CommandLineCase> cases = {
      {""sv, std::nullopt},
      {"\0"sv, "''"},
      {"ls\0-l\0"sv, "ls -l"},
      {"ls\0-l"sv, "ls -l"},  // the last argument without its NUL
      {"a b\0"sv, "'a b'"},
      {"x\0\0y\0"sv, "x '' y"},
      {"tab\there\0"sv, "'tab\there'"},
      {"it's\0"sv, R"('it'"'"'s')"},
      {"say \"hi\"\0"sv, R"('say "hi"')"},
      {"sshd: alice [priv]"sv, "'sshd: alice [priv]'"},  // a process that wrote its own title
      {"caf\xE9\0"sv, "caf\xE9"},
      {"$HOME\0*\0"sv, "$HOME *"},
  };
  for (const CommandLineCase& c : cases) {
    EXPECT_EQ(proc::QuotedCommandLine(c.cmdline), c.line) << c.cmdline;
  }
}

struct QueryCase {
  const char* where;
  std::vector<QString> handles;
};

TEST(ProcessDetails, EachCanSelectInAQuery) {
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Add(MakeProcessProvider({kRoot}));
  SWbemServices services(registry, std::make_shared<testing::ManualDispatcher>());
  const std::vector<QueryCase> cases = {
      {"CommandLine LIKE '%my notes%'", {"101"}},
      {"CommandLine = 'job'", {"105"}},
      {"CommandLine IS NULL", {"102", "2"}},
      {"ExecutablePath LIKE '%(deleted)'", {"104"}},
      {"ExecutablePath IS NULL", {"102", "2"}},
      {"UserName = '4000123'", {"105"}},
      {"UserName = 'root' AND SessionId = 101", {"101", "102", "103"}},
      {"Status = 'zombie'", {"102"}},
      {"Status <> 'sleeping'", {"102", "103", "105"}},
      {"SessionId = 0", {"2"}},
      {"ParentProcessId = 101", {"102", "103"}},
      {"PeakWorkingSetSize > 1048576", {"101", "104"}},
      {"PeakWorkingSetSize IS NULL", {"102", "2"}},
      {"CreationDate IS NOT NULL", {"101", "102", "103", "104", "105", "2"}},
      {"VirtualSize > 0 AND CommandLine LIKE 'cat %'", {"103"}},
  };
  for (const QueryCase& c : cases) {
    const QString query = QStringLiteral("SELECT Name FROM Win32_Process WHERE ") + QString::fromUtf8(c.where);
    std::vector<QString> handles;
    const SWbemObjectSetPtr set = services.ExecQuery(query);
    for (const SWbemObjectPtr& object : *set) handles.push_back(object->Get(QStringLiteral("Handle")).text());
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(handles, c.handles) << c.where;
  }
}

}  // namespace
}  // namespace kestrow::wbem
