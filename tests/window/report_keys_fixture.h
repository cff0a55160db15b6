#pragma once
// A shown, active window over one disk and one process, driven by the user's clicks and keys.

#include "tests/window/disk_check_kinds.h"
#include "tests/window/process_list_fixture.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace kestrow::testing::reports {

class ReportKeysTest : public ProcessListTest {
 public:
  static constexpr int kProcesses = 2;

  void Open() {
    disks->AddRow(Disk(Variant(QStringLiteral("/")), Variant(std::int32_t{3}), Variant(QStringLiteral("0")),
                       Variant(QStringLiteral("root"))));
    for (int pid = 1; pid <= kProcesses; ++pid) processes->AddRow(SimpleProcess("p", pid));
    MakeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    for (QPushButton* button : {window->cmdCheckDiskQuery, window->cmdCheckDiskEnum, window->cmdGetProcesses}) {
      QObject::connect(button, &QPushButton::clicked, button, [this, button] { clicked.push_back(button); });
    }
    // The query shows its placeholder first; the enumeration never does.
    QObject::connect(window->List1->model(), &QAbstractItemModel::rowsInserted, window->List1,
                     [this](const QModelIndex&, int first, int) {
                       if (window->List1->item(first)->text() == kPlaceholder) ++placeholders;
                     });
  }

  // Does what the user does, then lets the report it starts end: an access key clicks only after
  // its animation, and a process listing ends once its rows and its completion are delivered.
  void Do(const std::function<void()>& action) {
    const std::size_t clicks = clicked.size();
    const int posted = dispatcher->PostedTotal();
    action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicked.size() > clicks; }, 2000)) << "no report button was clicked";
    if (!window->isEnabled()) {
      ASSERT_TRUE(dispatcher->WaitForPosted(posted + kProcesses + 1));
      dispatcher->RunPending();
    }
    ASSERT_TRUE(IsIdle(*window));
  }
  void Click(QPushButton* button) {
    Do([button] { QTest::mouseClick(button, Qt::LeftButton); });
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Do([this, key, modifiers] { QTest::keyClick(window.get(), key, modifiers); });
  }

  std::vector<QPushButton*> clicked;  // the report buttons, as they were clicked
  int placeholders = 0;               // how often the query's placeholder went up
};

}  // namespace kestrow::testing::reports
