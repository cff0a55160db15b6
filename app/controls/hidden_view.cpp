#include "app/controls/hidden_view.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QItemSelectionModel>

namespace kestrow {
namespace {

class CurrentItemForgetter final : public QObject {
 public:
  explicit CurrentItemForgetter(QAbstractItemView* view) : QObject(view), view_(view) { view->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Sent when the view itself is hidden, not when its window is minimised or closed.
    if (watched == view_ && event->type() == QEvent::HideToParent) {
      if (QItemSelectionModel* selection = view_->selectionModel()) selection->clearCurrentIndex();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QAbstractItemView* view_;
};

}  // namespace

void ForgetCurrentItemWhenHidden(QAbstractItemView* view) {
  if (view != nullptr) new CurrentItemForgetter(view);
}

}  // namespace kestrow
