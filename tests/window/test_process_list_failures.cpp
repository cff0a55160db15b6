// The process listing does not end the program when one of its handlers fails: a failed start
// is reported at once and gives the window back; a failing row keeps what it had filled, the
// listing goes on, and its first failure is reported once, when the listing completes.

#include "management/providers/processes/process_provider.h"
#include "management/object_model/result_codes.h"
#include "tests/window/process_list_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>

namespace kestrow::testing::reports {
namespace {

const Variant kNull = Variant::null();
const QString kAsyncMoniker = QStringLiteral("winmgmts:{impersonationLevel=impersonate,(Debug)}");
const QString kHeading = QStringLiteral("Win32 Processes currently running:");

TEST(ProcessListStart, RefusedConnectionIsReportedAndTheWindowStaysUsable) {
  ProcessListTest t;
  t.processes->AddRow(SimpleProcess("init", 1));
  t.locator->refused.insert(kAsyncMoniker);
  t.MakeWindow();
  t.window->cmdGetProcesses_Click();

  ASSERT_EQ(t.recorder.messages.size(), 1u);
  EXPECT_EQ(t.recorder.messages[0].text, QStringLiteral("Error: Access denied [0x80041003]"));
  EXPECT_TRUE(t.recorder.messages[0].windowIdle);
  EXPECT_TRUE(IsIdle(*t.window));
  EXPECT_EQ(t.window->Label1->text(), kHeading);
  EXPECT_FALSE(t.window->ListView->isHidden());
  EXPECT_EQ(t.window->ListView->ColumnHeaders().Count(), 7);
  EXPECT_EQ(t.processes->EnumerationCount(), 0);

  // Once the service lets us in, the same button lists.
  t.locator->refused.clear();
  t.ListAll(1);
  EXPECT_EQ(t.window->ListView->ListItems().Count(), 1);
  EXPECT_EQ(t.recorder.messages.size(), 1u);
  EXPECT_TRUE(IsIdle(*t.window));
}

TEST(ProcessListStart, ServiceWithoutTheClassIsReportedAndTheWindowStaysUsable) {
  ProcessListTest t;
  t.locator->UseProviders(RegistryOf({t.disks}));
  t.MakeWindow();
  t.window->cmdGetProcesses_Click();

  ASSERT_EQ(t.recorder.messages.size(), 1u);
  EXPECT_TRUE(t.recorder.messages[0].text.startsWith(QStringLiteral("Error: Invalid class")));
  EXPECT_TRUE(t.recorder.messages[0].text.endsWith(QStringLiteral(" [0x80041010]")));
  EXPECT_TRUE(IsIdle(*t.window));
  // Nothing further arrives for the abandoned listing.
  EXPECT_EQ(t.dispatcher->RunPending(), 0);
  EXPECT_EQ(t.recorder.messages.size(), 1u);
}

// The process provider's own description of why it could not list reaches the message.
TEST(ProcessListCompletion, NamesTheProvidersCause) {
  ProcessListTest t;
  auto providers = std::make_shared<wbem::ProviderRegistry>();
  providers->Add(wbem::MakeProcessProvider({QStringLiteral(KESTROW_FIXTURES "/no such proc")}));
  t.locator->UseProviders(providers);
  t.MakeWindow();
  t.ListAll(0);

  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Provider failure: cannot open the process directory \"" KESTROW_FIXTURES
                                       "/no such proc\": No such file or directory [0x80041004]")});
  EXPECT_TRUE(IsIdle(*t.window));
}

// Out of descriptors while a process is read: the message names the directory by its path.
TEST(ProcessListCompletion, NamesThePathThatCouldNotBeRead) {
  class NoDescriptors final : public os::SystemCalls {
   public:
    int OpenAt(int, const char*, int) const override {
      errno = EMFILE;
      return -1;
    }
  } system;
  QTemporaryDir dir;
  const QString root = dir.path() + QStringLiteral("/proc");
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/1/fd")));
  ProcessListTest t;
  auto providers = std::make_shared<wbem::ProviderRegistry>();
  providers->Add(wbem::MakeProcessProvider({root, 1, &system}));
  t.locator->UseProviders(providers);
  t.MakeWindow();
  t.ListAll(0);

  EXPECT_EQ(t.recorder.Texts(), QStringList{QStringLiteral("Error: Provider failure: cannot read \"") + root +
                                            QStringLiteral("/1\": Too many open files [0x80041004]")});
  EXPECT_TRUE(IsIdle(*t.window));
}

// With no memory left to post the next row, the listing ends there: the rows so far, one
// message, and the window given back.
TEST(ProcessListCompletion, WithNoMemoryToPostARowTheWindowIsGivenBack) {
  ProcessListTest t;
  t.processes->AddRow(SimpleProcess("init", 1));
  t.processes->AddRow(SimpleProcess("next", 2));
  t.MakeWindow();
  t.dispatcher->RefusePostsAfter(1);
  t.ListAll(1);

  EXPECT_EQ(t.Rows(), (std::vector<QStringList>{{"init", "1", "20", "4 K", "1", "1", "3"}}));
  EXPECT_EQ(t.recorder.Texts(), QStringList{QStringLiteral("Error: Out of memory [0x80041006]")});
  EXPECT_TRUE(IsIdle(*t.window));
}

// Rows whose values cannot be shown: each keeps the cells it filled before the failure, the
// listing goes on, and one message at completion names the first failure.
TEST(ProcessListRows, FailingRowsKeepWhatTheyFilledAndTheFirstFailureIsReportedOnce) {
  ProcessListTest t;
  t.processes->AddRow(SimpleProcess("before", 1));
  t.processes->AddRow(Process(QStringLiteral("no handle"), kNull, std::int32_t{20}, QStringLiteral("4096"),
                              std::int32_t{1}, std::int32_t{1}, std::int32_t{1}));
  t.processes->AddRow(Process(QStringLiteral("huge priority"), QStringLiteral("3"), QStringLiteral("99999999999"),
                              QStringLiteral("4096"), std::int32_t{1}, std::int32_t{1}, std::int32_t{1}));
  t.processes->AddRow(Process(QStringLiteral("bad size"), QStringLiteral("4"), std::int32_t{20}, QStringLiteral("big"),
                              std::int32_t{1}, std::int32_t{1}, std::int32_t{1}));
  t.processes->AddRow(SimpleProcess("after", 5));
  t.MakeWindow();
  t.ListAll(5);

  const std::vector<QStringList> expected = {
      {"before", "1", "20", "4 K", "1", "1", "3"},
      {"no handle", "", "", "", "", "", ""},
      {"huge priority", "3", "", "", "", "", ""},
      {"bad size", "4", "20", "", "", "", ""},
      {"after", "5", "20", "4 K", "1", "1", "3"},
  };
  EXPECT_EQ(t.Rows(), expected);
  ASSERT_EQ(t.recorder.messages.size(), 1u);
  EXPECT_EQ(t.recorder.messages[0].text, QStringLiteral("Error: Invalid use of Null [0x5E]"));
  EXPECT_TRUE(t.recorder.messages[0].windowIdle);
  EXPECT_TRUE(IsIdle(*t.window));
  EXPECT_EQ(t.window->Label1->text(), kHeading);

  // The failure belonged to that listing: the next clean one reports nothing.
  t.recorder.messages.clear();
  auto clean = std::make_shared<ScriptedProvider>(wbem::ProcessSchema());
  clean->AddRow(SimpleProcess("clean", 9));
  t.locator->UseProviders(RegistryOf({t.disks, clean}));
  t.ListAll(1);
  EXPECT_TRUE(t.recorder.messages.empty());
  EXPECT_EQ(t.Rows(), (std::vector<QStringList>{{"clean", "9", "20", "4 K", "1", "1", "3"}}));
}

TEST(ProcessListRows, ARowFailureAndAFailedCompletionAreBothReported) {
  ProcessListTest t;
  t.processes->AddRow(Process(QStringLiteral("no handle"), kNull, kNull, kNull, kNull, kNull, kNull));
  t.processes->FailAfter(1, wbem::E_PROVIDER_FAILURE, QStringLiteral("gone"));
  t.MakeWindow();
  t.ListAll(1);

  EXPECT_EQ(t.recorder.Texts(), (QStringList{QStringLiteral("Error: gone [0x80041004]"),
                                             QStringLiteral("Error: Invalid use of Null [0x5E]")}));
  EXPECT_EQ(t.window->ListView->ListItems().Count(), 1);
  EXPECT_TRUE(IsIdle(*t.window));
}

TEST(ProcessListRows, AFailedRowIsNotReportedBeforeTheListingCompletes) {
  ProcessListTest t;
  t.processes->AddRow(Process(QStringLiteral("no handle"), kNull, kNull, kNull, kNull, kNull, kNull));
  t.processes->AddRow(SimpleProcess("next", 2));
  Gate release;
  t.processes->SetBeforeEachRow([&](int row) {
    if (row == 1) release.Wait();
  });
  t.MakeWindow();
  t.window->cmdGetProcesses_Click();
  ASSERT_TRUE(t.dispatcher->WaitForPosted(1));
  t.dispatcher->RunPending();
  EXPECT_TRUE(t.recorder.messages.empty());
  EXPECT_TRUE(IsBusy(*t.window));

  release.Open();
  ASSERT_TRUE(t.dispatcher->WaitForPosted(3));
  t.dispatcher->RunPending();
  EXPECT_EQ(t.recorder.messages.size(), 1u);
  EXPECT_EQ(t.window->ListView->ListItems().Count(), 2);
}

}  // namespace
}  // namespace kestrow::testing::reports
