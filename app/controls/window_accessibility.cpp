#include "app/controls/window_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace kestrow {
namespace {

constexpr char kFrameProperty[] = "kestrowAccessibleFrame";

// Consulted for each class of an object, most derived first: it answers for the most derived
// class of a marked window only, and leaves everything else to Qt.
QAccessibleInterface* FrameFactory(const QString& className, QObject* object) {
  if (object == nullptr || !object->isWidgetType()) return nullptr;
  if (className != QLatin1StringView(object->metaObject()->className())) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (!widget->isWindow() || !widget->property(kFrameProperty).toBool()) return nullptr;
  return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void AnnounceAsFrame(QWidget* window) {
  if (window == nullptr) return;
  static const bool installed = [] {
    QAccessible::installFactory(FrameFactory);
    return true;
  }();
  (void)installed;
  window->setProperty(kFrameProperty, true);
}

}  // namespace kestrow
