/*
 * Refits a label to its size hint after setText and after a font or style change, in one
 * setGeometry call that moves and sizes it together.
 */
#include "app/controls/auto_size_label.h"

#include <QEvent>

namespace kestrow {

AutoSizeLabel::AutoSizeLabel(QWidget* parent, AutoSizeAnchor anchor) : QLabel(parent), anchor_(anchor) {}

void AutoSizeLabel::setText(const QString& text) {
  QLabel::setText(text);
  FitToText();
}

void AutoSizeLabel::FitToText() {
  const QSize wanted = sizeHint();
  if (size() == wanted) return;
  const QRect now = geometry();
  // Right anchor: x 50, width 40 and wanted 60 give 30, so the edge stays at 90.
  const int left = anchor_ == AutoSizeAnchor::Right ? now.x() + now.width() - wanted.width() : now.x();
  setGeometry(left, now.y(), wanted.width(), wanted.height());
}

void AutoSizeLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FitToText();
}

}  // namespace kestrow
