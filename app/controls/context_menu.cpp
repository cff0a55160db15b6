#include "app/controls/context_menu.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QActionEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QWidget>

namespace kestrow {
namespace {

constexpr char kMenuName[] = "kestrowContextMenu";

// Follows the widget's actions into the menu, and opens the menu on the widget's request.
class MenuKeeper final : public QObject {
 public:
  MenuKeeper(QWidget* widget, QMenu* menu) : QObject(widget), widget_(widget), menu_(menu) {
    menu_->addActions(widget_->actions());
    widget_->installEventFilter(this);
    widget_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(widget_, &QWidget::customContextMenuRequested, menu_, [this](const QPoint& at) { Open(at); });
    // Shift+F10 asks as the Menu key does: a keyboard request at the widget's cursor (for a list,
    // its current item).
    auto* key = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), widget_);
    key->setContext(Qt::WidgetShortcut);
    QObject::connect(key, &QShortcut::activated, this, [this] { RequestByKeyboard(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_) {
      if (event->type() == QEvent::ActionAdded) {
        const auto* added = static_cast<QActionEvent*>(event);
        menu_->insertAction(added->before(), added->action());
      } else if (event->type() == QEvent::ActionRemoved) {
        menu_->removeAction(static_cast<QActionEvent*>(event)->action());
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // A scroll area (a list) asks in its viewport's coordinates, for a right click on its contents
  // as for a key at its current item.
  void Open(const QPoint& at) {
    if (menu_->isEmpty()) return;
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget_);
    const QWidget* origin = area != nullptr ? area->viewport() : widget_;
    menu_->popup(origin->mapToGlobal(at));
  }

  // The request the window makes for the Menu key.
  void RequestByKeyboard() {
    const QPoint at = widget_->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, at, widget_->mapToGlobal(at), Qt::NoModifier);
    QCoreApplication::sendEvent(widget_, &request);
  }

  QWidget* widget_;
  QMenu* menu_;
};

}  // namespace

QMenu* KeepContextMenu(QWidget* widget) {
  if (QMenu* kept = KeptContextMenu(widget)) return kept;
  auto* menu = new QMenu(widget);
  menu->setObjectName(QString::fromLatin1(kMenuName));
  // An entry's tip is shown: one that is off says why.
  menu->setToolTipsVisible(true);
  new MenuKeeper(widget, menu);
  return menu;
}

QMenu* KeptContextMenu(const QWidget* widget) {
  return widget == nullptr ? nullptr
                           : widget->findChild<QMenu*>(QString::fromLatin1(kMenuName), Qt::FindDirectChildrenOnly);
}

}  // namespace kestrow
