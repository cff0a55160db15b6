// A widget's kept context menu: it lists the widget's actions as they are now, also ones added or
// removed after it was made, and opens where it is asked for, by a right click or a key.

#include "app/controls/context_menu.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace kestrow {
namespace {

QStringList Texts(const QList<QAction*>& actions) {
  QStringList texts;
  for (const QAction* action : actions) texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
  return texts;
}

TEST(ContextMenu, ListsTheWidgetsActionsAsTheyChange) {
  QListWidget list;
  auto* first = new QAction(QStringLiteral("First"), &list);
  auto* second = new QAction(QStringLiteral("Second"), &list);
  list.addAction(first);
  list.addAction(second);
  QMenu* menu = KeepContextMenu(&list);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(list.contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_EQ(KeepContextMenu(&list), menu) << "one menu for the widget's lifetime";
  EXPECT_EQ(KeptContextMenu(&list), menu);
  EXPECT_EQ(Texts(menu->actions()), (QStringList{"First", "Second"}));

  // Added later, in its place; a separator too; removed; deleted.
  auto* between = new QAction(QStringLiteral("Between"), &list);
  list.insertAction(second, between);
  auto* last = new QAction(QStringLiteral("Last"), &list);
  auto* separator = new QAction(&list);
  separator->setSeparator(true);
  list.addActions({separator, last});
  EXPECT_EQ(Texts(menu->actions()), (QStringList{"First", "Between", "Second", "---", "Last"}));
  list.removeAction(first);
  delete between;
  EXPECT_EQ(Texts(menu->actions()), (QStringList{"Second", "---", "Last"}));
  EXPECT_EQ(menu->actions(), list.actions());

  // An action's own changes show in the menu, as it is the same action.
  second->setText(QStringLiteral("&Renamed"));
  EXPECT_EQ(Texts(menu->actions()), (QStringList{"&Renamed", "---", "Last"}));

  QWidget plain;
  EXPECT_EQ(KeptContextMenu(&plain), nullptr);
  EXPECT_EQ(KeptContextMenu(nullptr), nullptr);
}

class ContextMenuOpening : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = std::make_unique<QListWidget>();
    list_->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    list_->addAction(new QAction(QStringLiteral("&Copy"), list_.get()));
    menu_ = KeepContextMenu(list_.get());
    list_->setGeometry(40, 40, 300, 200);
    list_->show();
    list_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list_.get()));
    list_->setFocus();
  }
  void TearDown() override { menu_->close(); }

  std::unique_ptr<QListWidget> list_;
  QMenu* menu_ = nullptr;
};

TEST_F(ContextMenuOpening, ShiftF10OpensTheMenuAtTheCurrentItem) {
  list_->setCurrentRow(1);
  QTest::keyClick(list_.get(), Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::activePopupWidget(), menu_);
  const QRect item = list_->visualItemRect(list_->item(1));
  EXPECT_EQ(menu_->pos(), list_->viewport()->mapToGlobal(item.center()));

  // Esc closes it, and it opens again.
  QTest::keyClick(menu_, Qt::Key_Escape);
  EXPECT_FALSE(menu_->isVisible());
  QTest::keyClick(list_.get(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::activePopupWidget(), menu_);
}

TEST_F(ContextMenuOpening, ARightClickOpensTheMenuWhereItClicked) {
  const QPoint inViewport(30, 25);
  QTest::mouseClick(list_->windowHandle(), Qt::RightButton, Qt::NoModifier,
                    list_->viewport()->mapTo(list_.get(), inViewport));
  ASSERT_EQ(QApplication::activePopupWidget(), menu_);
  EXPECT_EQ(menu_->pos(), list_->viewport()->mapToGlobal(inViewport));
}

TEST_F(ContextMenuOpening, AWidgetWithoutActionsOpensNothing) {
  list_->removeAction(list_->actions().constFirst());
  QTest::keyClick(list_.get(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_FALSE(menu_->isVisible());
}

// Shift+F10 opens the menu of the widget that has the keyboard focus, and of no other in its
// window.
struct FocusCase {
  const char* name;
  int focus;  // 0 the list, 1 a text box, 2 a button
  bool opens;
};

void PrintTo(const FocusCase& c, std::ostream* out) { *out << c.name; }

class ContextMenuFocus : public ::testing::TestWithParam<FocusCase> {};

TEST_P(ContextMenuFocus, ShiftF10OpensTheMenuOfTheFocusedWidgetOnly) {
  QWidget window;
  window.setGeometry(40, 40, 400, 300);
  auto* list = new QListWidget(&window);
  list->addItems({QStringLiteral("one"), QStringLiteral("two")});
  list->setGeometry(0, 0, 400, 200);
  list->addAction(new QAction(QStringLiteral("&Copy"), list));
  QMenu* menu = KeepContextMenu(list);
  auto* text = new QLineEdit(&window);
  text->setGeometry(0, 210, 200, 30);
  auto* button = new QPushButton(QStringLiteral("Button"), &window);
  button->setGeometry(210, 210, 100, 30);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QWidget* const holders[] = {list, text, button};
  QWidget* focused = holders[GetParam().focus];
  focused->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), focused);

  QTest::keyClick(focused, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(menu->isVisible(), GetParam().opens);
  EXPECT_EQ(QApplication::activePopupWidget() == menu, GetParam().opens);
  menu->close();
}

INSTANTIATE_TEST_SUITE_P(Holders, ContextMenuFocus,
                         ::testing::Values(FocusCase{"TheList", 0, true}, FocusCase{"ATextBox", 1, false},
                                           FocusCase{"AButton", 2, false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kestrow
