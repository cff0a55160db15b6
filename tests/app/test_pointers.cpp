/*
 * Checks that a widget's pointer and the screen-wide one are kept apart and that each reads back
 * as the code last set. The widget's pointer shows in its own cursor, the screen's in Qt's
 * override cursor, a stack that belongs to the application and outlives a test, so the fixture
 * empties it afterwards. A refused code must leave both as they were.
 */
#include "app/runtime/errors.h"
#include "app/controls/pointers.h"

#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

class Pointers : public ::testing::Test {
 protected:
  // Each restore pops one entry, so the loop goes on until none is left; a leftover would show up
  // in the next test as an override it never set.
  void TearDown() override {
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
  }
};

TEST_F(Pointers, WindowPointerHourglassAndBack) {
  QWidget window;
  EXPECT_EQ(MousePointer(&window), pointer::Default);

  SetMousePointer(&window, pointer::Hourglass);
  EXPECT_EQ(MousePointer(&window), pointer::Hourglass);
  EXPECT_EQ(window.cursor().shape(), Qt::WaitCursor);

  SetMousePointer(&window, pointer::Default);
  EXPECT_EQ(MousePointer(&window), pointer::Default);
  EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);  // the ordinary cursor again
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);  // the window's pointer is not screen-wide
}

TEST_F(Pointers, ScreenPointerIsASettingNotAStack) {
  SetScreenMousePointer(pointer::Hourglass);
  SetScreenMousePointer(pointer::Hourglass);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_EQ(ScreenMousePointer(), pointer::Hourglass);

  QGuiApplication::restoreOverrideCursor();  // one hourglass was set, however often
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Pointers, ScreenDefaultClearsEveryOverride) {
  // These two overrides do not come from the setter, so Default has to empty the whole stack:
  // popping one entry would leave the cross cursor in force.
  QGuiApplication::setOverrideCursor(Qt::CrossCursor);
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  SetScreenMousePointer(pointer::Hourglass);

  SetScreenMousePointer(pointer::Default);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(ScreenMousePointer(), pointer::Default);
}

TEST_F(Pointers, UnknownCodeIsRefusedAndChangesNothing) {
  QWidget window;
  // Both pointers start away from the default, so a refusal that reset them would show in the
  // checks after the loop.
  SetMousePointer(&window, pointer::Hourglass);
  SetScreenMousePointer(pointer::Hourglass);
  for (int code : {-1, 1, 12, 99}) {
    try {
      SetMousePointer(&window, code);
      // Reached only when nothing was thrown. A try block is used here because EXPECT_THROW would
      // not let the error number be read.
      ADD_FAILURE() << "window pointer " << code << " accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), errc::InvalidPropertyValue);
    }
    EXPECT_THROW(SetScreenMousePointer(code), RuntimeError);
  }
  EXPECT_EQ(MousePointer(&window), pointer::Hourglass);
  EXPECT_EQ(window.cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(ScreenMousePointer(), pointer::Hourglass);
}

}  // namespace
}  // namespace kestrow
