#include "app/controls/window_placement.h"

#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kestrow {
namespace {

// The start of a span of `length` at `start`, moved into [low, high] as little as it can; the
// low end wins when the span is longer than the room.
int Within(int start, int length, int low, int high) {
  const int end = start + length - 1;
  if (end > high) start -= end - high;
  return std::max(start, low);
}

}  // namespace

void FitOnScreen(QWidget* window) {
  if (window == nullptr || !window->isWindow()) return;
  const QScreen* screen = window->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = window->frameGeometry();
  if (area.isEmpty() || area.contains(frame)) return;
  // A window's position is its frame's.
  window->move(Within(frame.x(), frame.width(), area.left(), area.right()),
               Within(frame.y(), frame.height(), area.top(), area.bottom()));
}

}  // namespace kestrow
