#pragma once
// A process listing whose rows stand for real processes (their PID and start time), and whose
// methods go to the machine's process provider: the process list's menu entries reach them.

#include "management/providers/processes/proc_stat.h"
#include "management/providers/processes/process_provider.h"
#include "tests/support/confirm_recorder.h"
#include "tests/window/process_list_fixture.h"

#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <initializer_list>

namespace kestrow::testing::reports {

inline Row ListedRow(const char* name, int pid, const QString& startTime) {
  Row row = SimpleProcess(name, pid);
  row.push_back({QStringLiteral("StartTime"), startTime});
  return row;
}

inline QString StartTimeOf(int pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray line = file.readAll();
  const auto stat = wbem::proc::ParseProcStat(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
  return stat && stat->startTicks ? QString::number(*stat->startTicks) : QString();
}

class ListedProcessTest : public ProcessListTest {
 public:
  // Lists the rows in their order, with the machine's process provider behind the methods.
  void List(std::initializer_list<Row> rows) {
    processes->SetMethods(wbem::MakeProcessProvider());
    for (const Row& row : rows) processes->AddRow(row);
    MakeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ListAll(static_cast<int>(rows.size()));
    window->ListView->setFocus();
  }

  // Selects the row shown `viewRow`th (0-based).
  void Select(int viewRow) {
    const QModelIndex index = window->ListView->model()->index(viewRow, 0);
    window->ListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  // Gives the list the window's focus again once the last menu has closed, for its keys. (The
  // offscreen platform now and then leaves the closed menu the active window, where a desktop
  // activates the window again.)
  void FocusList() {
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 20'000));
    if (QApplication::activeWindow() != window.get()) {
      window->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    window->ListView->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::focusWidget() == window->ListView; }, 20'000));
  }

  // Opens the list's context menu with Shift+F10 and presses each access key in the menu then up
  // (a submenu's key opens it).
  void Choose(std::initializer_list<Qt::Key> keys) {
    FocusList();
    QTest::keyClick(window->ListView, Qt::Key_F10, Qt::ShiftModifier);
    QMenu* previous = nullptr;
    for (const Qt::Key key : keys) {
      QMenu* menu = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu != previous;
      }, 20'000)) << "no menu is up for the key";
      QTest::keyClick(menu, key);
      previous = menu;
    }
  }

  QStringList Names() const {
    QStringList names;
    for (const QStringList& row : Rows()) names << row.front();
    return names;
  }

  ConfirmRecorder confirm;
};

}  // namespace kestrow::testing::reports
