#pragma once
// A process listing over a scripted provider, driven event by event.

#include "reports/process_method_call.h"
#include "tests/window/report_window_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace kestrow::testing::reports {

inline Row Process(Variant name, Variant handle, Variant priority, Variant workingSet, Variant pageFaults,
                   Variant threads, Variant handles) {
  return {{QStringLiteral("Name"), std::move(name)},
          {QStringLiteral("Handle"), std::move(handle)},
          {QStringLiteral("Priority"), std::move(priority)},
          {QStringLiteral("WorkingSetSize"), std::move(workingSet)},
          {QStringLiteral("PageFaults"), std::move(pageFaults)},
          {QStringLiteral("ThreadCount"), std::move(threads)},
          {QStringLiteral("HandleCount"), std::move(handles)}};
}

inline Row SimpleProcess(const char* name, int pid) {
  // Handle and working set are given as text, the other numbers as 32-bit integers: pid 7 becomes
  // the handle "7".
  return Process(QString::fromUtf8(name), QString::number(pid), std::int32_t{20}, QStringLiteral("4096"),
                 std::int32_t{1}, std::int32_t{1}, std::int32_t{3});
}

inline QStringList RowCells(const ListItem& item) {
  QStringList cells{item.Text()};
  // Sub-items count from 1 and the item's own text comes first, so a row has seven cells.
  for (std::int16_t i = 1; i <= 6; ++i) cells << item.SubItem(i);
  return cells;
}

class ProcessListTest : public ReportWindowTest {
 public:
  // Clicks "Get Processes", waits for the provider's worker to post every event (`rows`
  // objects and the completion), and delivers them.
  void ListAll(int rows) {
    // Taken before the click, because the worker may post at once. With 5 events posted earlier
    // and 2 rows, the wait is for a total of 8. A failed assertion leaves only this method, so the
    // calling test runs on.
    const int before = dispatcher->PostedTotal();
    window->cmdGetProcesses_Click();
    ASSERT_TRUE(dispatcher->WaitForPosted(before + rows + 1));
    dispatcher->RunPending();
  }

  // Whether a call of the list's menu entries is still running or its outcome undelivered.
  bool CallsRunning() const {
    return !window->Processes().findChildren<ProcessMethodCall*>(Qt::FindDirectChildrenOnly).isEmpty();
  }

  // Delivers the service's events until every call of the list's menu entries has completed and
  // been let go; false when they have not within `timeoutMs`.
  bool WaitForCalls(int timeoutMs = 20'000) {
    return QTest::qWaitFor(
        [&] {
          dispatcher->RunPending();
          return !CallsRunning();
        },
        timeoutMs);
  }

  std::vector<QStringList> Rows() const {
    std::vector<QStringList> rows;
    for (int i = 1; i <= window->ListView->ListItems().Count(); ++i) rows.push_back(RowCells(window->ListView->ListItems().Item(i)));
    return rows;
  }

  QStringList Headers() const {
    QStringList texts;
    for (int i = 1; i <= window->ListView->ColumnHeaders().Count(); ++i) texts << window->ListView->ColumnHeaders().Item(i)->Text();
    return texts;
  }
};

}  // namespace kestrow::testing::reports
