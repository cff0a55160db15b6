// Both lists' context menus: whichever way it is opened, and however often, the list shows its one
// menu, and assistive technology reaches each of its items through it, the second time as the
// first (a screen reader learns a pop-up menu's items from the menu it finds them in).

#include "tests/window/process_list_fixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <tuple>

namespace kestrow::testing::reports {
namespace {

struct Opening {
  const char* name;
  void (*open)(QAbstractItemView* list);
};

void PrintTo(const Opening& o, std::ostream* out) { *out << o.name; }

const Opening kRightClick{"RightClick", [](QAbstractItemView* list) {
                            QTest::mouseClick(list->window()->windowHandle(), Qt::RightButton, Qt::NoModifier,
                                              list->viewport()->mapTo(list->window(), QPoint(20, 8)));
                          }};
// What the window sends the focused control for the Menu key.
const Opening kMenuKey{"MenuKey", [](QAbstractItemView* list) {
                         const QPoint at = list->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
                         QContextMenuEvent request(QContextMenuEvent::Keyboard, at, list->mapToGlobal(at));
                         QCoreApplication::sendEvent(list, &request);
                       }};
const Opening kShiftF10{"ShiftF10",
                        [](QAbstractItemView* list) { QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier); }};

struct ListCase {
  const char* name;  // the list's object name
  QStringList items;  // what its menu's items are called
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

// What one opening showed.
struct Seen {
  QPointer<QMenu> menu;
  QStringList names;        // the menu's items, as assistive technology names them
  bool itemsReachable = false;  // each item leads back to the menu, and its id to the item
};

class ContextMenuTest : public ::testing::TestWithParam<std::tuple<ListCase, Opening>>, public ProcessListTest {
 public:
  QAbstractItemView* OpenList() {
    processes->AddRow(SimpleProcess("init", 1));
    MakeWindow();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* list = window->findChild<QAbstractItemView*>(QString::fromLatin1(std::get<0>(GetParam()).name));
    if (list == window->ListView) ListAll(1);
    list->setFocus();
    return list;
  }

  // Opens the menu, looks at it while it is up and closes it with Esc. The look is set going
  // before the opening, so it runs also while a menu runs an event loop of its own.
  Seen OpenAndLook(QAbstractItemView* list) {
    Seen seen;
    bool looked = false;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, list, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      look.stop();
      looked = true;
      seen.menu = menu;
      QAccessibleInterface* menuInterface = QAccessible::queryAccessibleInterface(menu);
      seen.itemsReachable = menuInterface != nullptr && menuInterface->childCount() > 0;
      for (int i = 0; menuInterface != nullptr && i < menuInterface->childCount(); ++i) {
        QAccessibleInterface* item = menuInterface->child(i);
        seen.names << item->text(QAccessible::Name);
        QAccessibleInterface* parent = item->parent();
        seen.itemsReachable = seen.itemsReachable && item->isValid() && parent != nullptr && parent->object() == menu &&
                              QAccessible::accessibleInterface(QAccessible::uniqueId(item)) == item;
      }
      QTest::keyClick(menu, Qt::Key_Escape);
    });
    look.start();
    std::get<1>(GetParam()).open(list);
    EXPECT_TRUE(QTest::qWaitFor([&] { return looked; }, 2000)) << "no menu opened";
    look.stop();
    return seen;
  }
};

TEST_P(ContextMenuTest, EveryOpeningShowsTheOneMenuWithItsItemsReachable) {
  QAbstractItemView* list = OpenList();
  QPointer<QMenu> first;
  for (int opening = 1; opening <= 3; ++opening) {
    const Seen seen = OpenAndLook(list);
    EXPECT_EQ(seen.names, std::get<0>(GetParam()).items) << "opening " << opening;
    EXPECT_TRUE(seen.itemsReachable) << "opening " << opening;
    ASSERT_NE(seen.menu, nullptr) << "opening " << opening << ": the menu is gone";
    if (opening == 1) first = seen.menu;
    EXPECT_EQ(seen.menu.data(), first.data()) << "opening " << opening;
    if (const QMenu* menu = seen.menu.data()) {
      EXPECT_FALSE(menu->isVisible()) << "Esc closed it";
    }
    // The list keeps the window's focus. (The offscreen platform now and then leaves the closed
    // menu the active window, where a desktop activates the window again.)
    EXPECT_EQ(window->focusWidget(), list) << "opening " << opening;
    if (QApplication::activeWindow() != window.get()) {
      window->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    ASSERT_TRUE(QTest::qWaitFor([list] { return QApplication::focusWidget() == list; })) << "opening " << opening;
  }
  EXPECT_TRUE(recorder.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ContextMenuTest,
    ::testing::Combine(::testing::Values(ListCase{"List1", {"Copy", "Copy All"}},
                                         ListCase{"ListView", {"Copy", "Copy with Headers", "Select All", "", "End Process",
                                                               "Kill Process", "Stop Process", "Continue Process", "Send Signal", "",
                                                               "Change Priority", "Properties", "Open Files", "", "Keep Up to Date"}}),
                       ::testing::Values(kRightClick, kMenuKey, kShiftF10)),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
    });

}  // namespace
}  // namespace kestrow::testing::reports
