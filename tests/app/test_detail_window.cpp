// The read-only table window: what it shows, what a screen reader is told, copying, and closing by
// Esc or its button without touching the window it came from.

#include "app/controls/detail_window.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace kestrow {
namespace {

QStringList Headers(const QTreeWidget& table) {
  QStringList headers;
  for (int c = 0; c < table.columnCount(); ++c) headers << table.headerItem()->text(c);
  return headers;
}

// The owner stands for the main window: it has an Esc of its own, which must not fire.
class DetailWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = std::make_unique<QWidget>();
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), owner_.get());
    QObject::connect(escape, &QShortcut::activated, owner_.get(), [this] { ++ownerEscapes_; });
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get()));
  }

  // Shown and active, with three rows of three columns.
  DetailWindow* Open(const QString& title) {
    auto* window = new DetailWindow(title, {QStringLiteral("Descriptor"), QStringLiteral("Kind"), QStringLiteral("Path")},
                                    owner_.get());
    window->SetRows({{QStringLiteral("0"), QStringLiteral("file"), QStringLiteral("/dev/null")},
                     {QStringLiteral("1"), QStringLiteral("pipe")},  // a missing cell is empty
                     {QStringLiteral("2"), QStringLiteral("file"), QStringLiteral("/tmp/a b"), QStringLiteral("extra")}});
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    return window;
  }

  std::unique_ptr<QWidget> owner_;
  int ownerEscapes_ = 0;
};

TEST_F(DetailWindowTest, ShowsItsTitleHeadersAndRowsToTheEyeAndToAScreenReader) {
  DetailWindow* window = Open(QStringLiteral("Open files of \"x\" (PID 7)"));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Open files of \"x\" (PID 7)"));
  EXPECT_EQ(Headers(*window->Table()), (QStringList{"Descriptor", "Kind", "Path"}));
  ASSERT_EQ(window->RowCount(), 3);
  EXPECT_EQ(window->Row(0), (QStringList{"0", "file", "/dev/null"}));
  EXPECT_EQ(window->Row(1), (QStringList{"1", "pipe", ""}));
  EXPECT_EQ(window->Row(2), (QStringList{"2", "file", "/tmp/a b"}));
  EXPECT_TRUE(window->Row(3).isEmpty());
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->parentWidget(), nullptr) << "a busy owner must not disable it";

  // The table under the window's title, its cells readable through the accessibility interface.
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(window->Table());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->text(QAccessible::Name), window->windowTitle());
  QAccessibleTableInterface* cells = table->tableInterface();
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(cells->rowCount(), 3);
  QAccessibleInterface* cell = cells->cellAt(2, 2);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("/tmp/a b"));
  EXPECT_EQ(window->CloseButton()->text(), QStringLiteral("&Close"));

  window->SetTitle(QStringLiteral("Ended"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Ended"));
  EXPECT_EQ(table->text(QAccessible::Name), QStringLiteral("Ended"));
  window->close();
}

TEST_F(DetailWindowTest, CtrlCCopiesTheSelectedLinesTabSeparated) {
  DetailWindow* window = Open(QStringLiteral("Copy"));
  ASSERT_NE(window, nullptr);
  QTreeWidget* table = window->Table();
  table->setFocus();
  table->clearSelection();
  table->topLevelItem(0)->setSelected(true);
  table->topLevelItem(2)->setSelected(true);
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("0\tfile\t/dev/null\n2\tfile\t/tmp/a b"));

  QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("0\tfile\t/dev/null\n1\tpipe\t\n2\tfile\t/tmp/a b"));
  window->close();
}

TEST_F(DetailWindowTest, EscClosesOnlyItAndTheOthersStay) {
  DetailWindow* firstWindow = Open(QStringLiteral("First"));
  DetailWindow* secondWindow = Open(QStringLiteral("Second"));
  ASSERT_NE(firstWindow, nullptr);
  ASSERT_NE(secondWindow, nullptr);
  const QPointer<DetailWindow> first = firstWindow;
  const QPointer<DetailWindow> second = secondWindow;
  QTest::keyClick(secondWindow->Table(), Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 20000);  // closed, and deleted on close
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(firstWindow->isVisible());
  EXPECT_TRUE(owner_->isVisible());
  EXPECT_EQ(ownerEscapes_, 0) << "Esc in the detail window reached the window it came from";

  firstWindow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(firstWindow));
  QTest::mouseClick(firstWindow->CloseButton(), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 20000);
  EXPECT_TRUE(owner_->isVisible());
  EXPECT_EQ(ownerEscapes_, 0);
}

TEST_F(DetailWindowTest, GoesWithItsOwnerAndNeverKeepsTheProgramRunning) {
  DetailWindow* owned = Open(QStringLiteral("Owned"));
  ASSERT_NE(owned, nullptr);
  const QPointer<DetailWindow> window = owned;
  EXPECT_FALSE(owned->testAttribute(Qt::WA_QuitOnClose));
  owner_->setEnabled(false);
  EXPECT_TRUE(owned->isEnabled()) << "a busy owner disabled it";
  owner_.reset();
  EXPECT_TRUE(window.isNull());

  // Without an owner it lives until it is closed.
  auto* aloneWindow = new DetailWindow(QStringLiteral("Alone"), {QStringLiteral("A")}, nullptr);
  const QPointer<DetailWindow> alone = aloneWindow;
  aloneWindow->SetRows({{QStringLiteral("x")}});
  EXPECT_EQ(aloneWindow->RowCount(), 1);
  aloneWindow->show();
  aloneWindow->close();
  QTRY_VERIFY_WITH_TIMEOUT(alone.isNull(), 20000);
}

}  // namespace
}  // namespace kestrow
