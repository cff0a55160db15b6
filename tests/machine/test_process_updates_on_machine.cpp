// "Keep Up to Date" over this machine: a child started after the listing gets its row without a
// click, and its row goes once it has ended.

#include "reports/process_updates.h"
#include "tests/machine/machine_window.h"
#include "tests/support/child_process.h"

#include <QAction>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

bool Listed(const frmLumbrel& window, const QString& tag) {
  return window.ListView->ListItems().FindByTag(tag).has_value();
}

TEST(ProcessUpdatesOnMachine, AChildStartedAfterTheListingComesAndGoesWithoutAClick) {
  MachineWindow machine;
  ASSERT_TRUE(machine.ListProcesses());
  ASSERT_TRUE(machine.messages.isEmpty()) << machine.messages.join(u'\n').toStdString();
  const int rowsBefore = machine.window->ListView->ListItems().Count();
  machine.window->Processes().Updates().Action()->setChecked(true);

  std::optional<ChildProcess> child(ChildProcess::Sleeping());
  const QString tag = QString::number(child->pid()) + u' ' + child->StartTime();
  ASSERT_FALSE(Listed(*machine.window, tag));
  // Two updates' time and then some, on a loaded machine.
  QTRY_VERIFY_WITH_TIMEOUT(Listed(*machine.window, tag), 20000);
  const ListItem row = *machine.window->ListView->ListItems().FindByTag(tag);
  EXPECT_EQ(row.Text(), QStringLiteral("sleep"));
  EXPECT_EQ(row.SubItem(1), QString::number(child->pid()));

  child.reset();  // killed and reaped
  QTRY_VERIFY_WITH_TIMEOUT(!Listed(*machine.window, tag), 20000);
  EXPECT_TRUE(machine.messages.isEmpty()) << machine.messages.join(u'\n').toStdString();
  EXPECT_TRUE(machine.window->Processes().Updates().Action()->isChecked());
  // The rest of the list is still there (processes come and go meanwhile, but not by the hundred).
  EXPECT_GT(machine.window->ListView->ListItems().Count(), rowsBefore / 2);
  EXPECT_TRUE(machine.window->isEnabled());
}

}  // namespace
}  // namespace kestrow::testing
