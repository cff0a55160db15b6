#pragma once
// A control's place and size in twips, measured in its parent's client area. Values snap to whole
// pixels, so reading back gives the pixel-exact twips. A negative (or non-finite) width or height
// raises InvalidPropertyValue and leaves the control as it was.

class QAbstractItemView;
class QWidget;

namespace kestrow {

void SetLeft(QWidget* control, float twips);
void SetTop(QWidget* control, float twips);
void SetWidth(QWidget* control, float twips);
void SetHeight(QWidget* control, float twips);

float LeftOf(const QWidget* control);
float TopOf(const QWidget* control);
float WidthOf(const QWidget* control);
float HeightOf(const QWidget* control);

// Left, top, width and height in one go (each checked first; nothing changes when one fails).
void Place(QWidget* control, float left, float top, float width, float height);

// Refresh: the list lays out its items and paints them now, without running the event loop, so
// what it holds is on the screen before a call that may block. (A list view lays out added items
// only later, from the event loop; a bare repaint would paint it empty.)
void Refresh(QAbstractItemView* list);

}  // namespace kestrow
