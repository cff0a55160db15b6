/*
 * Sets and reads a widget's geometry in twips by converting to and from whole pixels with the
 * control itself as the reference. Arguments are checked before the widget is touched, the pointer
 * ahead of the numbers. No twips value is stored: the widget's pixel geometry is the one state.
 */
#include "app/controls/controls.h"

#include "app/runtime/errors.h"
#include "app/controls/twips.h"

#include <QAbstractItemView>
#include <QWidget>

#include <cmath>

namespace kestrow {
namespace {

void CheckControl(const QWidget* control) {
  if (control == nullptr) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
}

void CheckPosition(float twips) {
  if (!std::isfinite(twips)) Raise(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
}

void CheckExtent(float twips) {
  // Infinity and NaN are refused along with negative sizes; zero passes.
  if (!std::isfinite(twips) || twips < 0) {
    Raise(errc::InvalidPropertyValue, QStringLiteral("Invalid property value: a size cannot be negative"));
  }
}

}  // namespace

void SetLeft(QWidget* control, float twips) {
  CheckControl(control);
  CheckPosition(twips);
  // move() sets both coordinates, so the present y is handed back unchanged.
  control->move(TwipsToPixelsX(twips, control), control->y());
}

void SetTop(QWidget* control, float twips) {
  CheckControl(control);
  CheckPosition(twips);
  control->move(control->x(), TwipsToPixelsY(twips, control));
}

void SetWidth(QWidget* control, float twips) {
  CheckControl(control);
  CheckExtent(twips);
  control->resize(TwipsToPixelsX(twips, control), control->height());
}

void SetHeight(QWidget* control, float twips) {
  CheckControl(control);
  CheckExtent(twips);
  control->resize(control->width(), TwipsToPixelsY(twips, control));
}

// Reads where the widget is now, so a move made by other code shows up here as well.
float LeftOf(const QWidget* control) {
  CheckControl(control);
  return PixelsToTwipsX(control->x(), control);
}

float TopOf(const QWidget* control) {
  CheckControl(control);
  return PixelsToTwipsY(control->y(), control);
}

float WidthOf(const QWidget* control) {
  CheckControl(control);
  return PixelsToTwipsX(control->width(), control);
}

float HeightOf(const QWidget* control) {
  CheckControl(control);
  return PixelsToTwipsY(control->height(), control);
}

void Place(QWidget* control, float left, float top, float width, float height) {
  CheckControl(control);
  CheckPosition(left);
  CheckPosition(top);
  CheckExtent(width);
  CheckExtent(height);
  // A single call applies all four values, so the control passes through no half-updated geometry.
  control->setGeometry(TwipsToPixelsX(left, control), TwipsToPixelsY(top, control), TwipsToPixelsX(width, control),
                       TwipsToPixelsY(height, control));
}

void Refresh(QAbstractItemView* list) {
  CheckControl(list);
  // Layout has to come first, because repaint() paints at once from the positions it finds. It
  // paints nothing while the list is hidden or has its updates disabled.
  list->doItemsLayout();
  list->repaint();
}

}  // namespace kestrow
