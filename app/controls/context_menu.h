#pragma once
// A widget's context menu: one menu, kept for the widget's lifetime, that lists the widget's own
// actions (QWidget::actions(), also ones added or removed later, in their order) and pops up where
// the widget asks for it: a right click, the Menu key, or Shift+F10.
//
// Keeping the one menu matters to assistive technology: a screen reader learns a pop-up menu's
// items from its focus events, and resolves them through the menu it first saw an item in. A menu
// built afresh for each opening leaves those items pointing at a menu that is gone, and from the
// second opening on nothing is announced.

class QMenu;
class QWidget;

namespace kestrow {

// Gives the widget its kept context menu (once; a second call returns the same menu).
QMenu* KeepContextMenu(QWidget* widget);

// The widget's kept context menu, or nullptr when it has none.
QMenu* KeptContextMenu(const QWidget* widget);

}  // namespace kestrow
