/*
 * Shows the wait cursor over one window or the whole application, and reads the setting back as a
 * code. A window's code is kept as a dynamic property on the widget; the application's is worked
 * out from Qt's override cursor stack, which takes precedence over widget cursors.
 */
#include "app/controls/pointers.h"

#include "app/runtime/errors.h"

#include <QCursor>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>

namespace kestrow {
namespace {

constexpr char kPointerProperty[] = "kestrowMousePointer";

// Called before any cursor changes, so a rejected code leaves the old setting in place.
void CheckCode(int code) {
  if (code != pointer::Default && code != pointer::Hourglass) {
    Raise(errc::InvalidPropertyValue, QStringLiteral("Invalid property value: mouse pointer %1").arg(code));
  }
}

}  // namespace

void SetMousePointer(QWidget* window, int code) {
  if (window == nullptr) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
  CheckCode(code);
  if (code == pointer::Hourglass) {
    window->setCursor(Qt::WaitCursor);
  } else {
    window->unsetCursor();
  }
  window->setProperty(kPointerProperty, code);
}

int MousePointer(const QWidget* window) {
  if (window == nullptr) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
  const QVariant code = window->property(kPointerProperty);
  // A window whose pointer was never set has no such property and reads as Default.
  return code.isValid() ? code.toInt() : pointer::Default;
}

// Default pops the override stack until it is empty, including entries pushed elsewhere: with two
// entries the loop runs twice.
void SetScreenMousePointer(int code) {
  CheckCode(code);
  if (code == pointer::Hourglass) {
    // A setting, not a stack: a second hourglass replaces the first.
    if (QGuiApplication::overrideCursor() != nullptr) {
      QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    } else {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    return;
  }
  while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
}

int ScreenMousePointer() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  // Only the top override counts; another shape, such as Qt::BusyCursor, reads as Default.
  return cursor != nullptr && cursor->shape() == Qt::WaitCursor ? pointer::Hourglass : pointer::Default;
}

}  // namespace kestrow
