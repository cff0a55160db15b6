// The busy state: hourglass on the window and the screen, the window disabled, so that no click
// and no key, Esc included, does anything until it is left.

#include "app/controls/pointers.h"
#include "lumbrel_fixture.h"

#include <QSignalSpy>

#include <vector>

namespace kestrow::testing {
namespace {

using LumbrelBusy = LumbrelTest;

TEST_F(LumbrelBusy, EnterSetsBothPointersAndDisables) {
  frmLumbrel& w = Open();
  w.EnterBusyState();
  EXPECT_EQ(MousePointer(&w), pointer::Hourglass);
  EXPECT_EQ(w.cursor().shape(), Qt::WaitCursor);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_FALSE(w.isEnabled());
  for (QWidget* control : std::initializer_list<QWidget*>{w.List1, w.cmdExit, w.cmdCheckDiskQuery, w.cmdCheckDiskEnum,
                                                          w.txtMinSize, w.cmdGetProcesses, w.ListView}) {
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  }
}

TEST_F(LumbrelBusy, ClicksAndKeysDoNothing) {
  frmLumbrel& w = Open();
  w.EnterBusyState();

  std::vector<std::unique_ptr<QSignalSpy>> clicks;
  for (QPushButton* b : {w.cmdExit, w.cmdCheckDiskQuery, w.cmdCheckDiskEnum, w.cmdGetProcesses}) {
    clicks.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
    QTest::mouseClick(b, Qt::LeftButton);
  }
  QTest::keyClick(&w, Qt::Key_Escape);
  QTest::keyClick(w.cmdExit, Qt::Key_Escape);
  for (Qt::Key key : {Qt::Key_Q, Qt::Key_E, Qt::Key_P}) QTest::keyClick(&w, key, Qt::AltModifier);
  QTest::keyClicks(w.txtMinSize, QStringLiteral("7"));
  QTest::keyClick(w.List1, Qt::Key_Tab);

  // An access key taken would press its button at once and click it only after its animation: no
  // button is down, so none will click.
  for (QPushButton* b : {w.cmdExit, w.cmdCheckDiskQuery, w.cmdCheckDiskEnum, w.cmdGetProcesses}) {
    EXPECT_FALSE(b->isDown()) << b->objectName().toStdString();
  }
  for (const auto& spy : clicks) EXPECT_EQ(spy->count(), 0);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.txtMinSize->text(), QStringLiteral("500"));
  EXPECT_EQ(w.Label1->text(), QStringLiteral("Select a button below:"));
  EXPECT_NE(w.m_objServices, nullptr);
  EXPECT_TRUE(boxes_.texts().isEmpty());
}

TEST_F(LumbrelBusy, LeaveRestoresPointersEnablesAndGivesTheFocusBack) {
  frmLumbrel& w = Open();
  w.cmdCheckDiskEnum->setFocus();
  w.EnterBusyState();
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);  // another override on top

  w.LeaveBusyState();
  EXPECT_EQ(MousePointer(&w), pointer::Default);
  EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(w.isEnabled());
  EXPECT_TRUE(w.cmdExit->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), w.cmdCheckDiskEnum);

  // The keys work again: Esc is Exit.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
}

// Leaving sets all three, whatever they were before.
TEST_F(LumbrelBusy, LeaveWithoutEnterIsHarmless) {
  frmLumbrel& w = Open();
  SetMousePointer(&w, pointer::Hourglass);
  w.LeaveBusyState();
  w.LeaveBusyState();
  EXPECT_EQ(MousePointer(&w), pointer::Default);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(w.isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), w.List1);
}

}  // namespace
}  // namespace kestrow::testing
