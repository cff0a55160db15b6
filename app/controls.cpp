/*
 * Moves, sizes and reads widgets in twips, and keeps labels fitted to their text. Calls check the
 * pointer first, then the numbers, and touch the widget last, so a raised error comes before any
 * change. SetAutoSize works through a layout installed on the label's parent: the first label
 * there creates it, later siblings join it, and from then on Qt's own layout invalidation triggers
 * each refit.
 */
#include "app/controls.h"

#include "app/errors.h"
#include "app/twips.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QWidget>

#include <cmath>
#include <vector>

namespace kestrow {
namespace {

void CheckControl(const QWidget* control) {
  if (control == nullptr) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
}

// Negative positions pass, since a control may lie left of or above its parent's origin.
void CheckPosition(float twips) {
  if (!std::isfinite(twips)) Raise(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
}

void CheckExtent(float twips) {
  // NaN needs the isfinite() test, as NaN < 0 is false. Zero is a valid size.
  if (!std::isfinite(twips) || twips < 0) {
    Raise(errc::InvalidPropertyValue, QStringLiteral("Invalid property value: a size cannot be negative"));
  }
}

// Watches the labels of one parent that size themselves to their text. A label's change of text or
// font calls updateGeometry(), which invalidates the parent's layout at once; this layout places
// nothing and constrains nothing, it only refits its labels then and whenever the parent is laid
// out (its first showing included).
class AutoSizeLabels final : public QLayout {
 public:
  explicit AutoSizeLabels(QWidget* parent) : QLayout(parent) {
    setSizeConstraint(QLayout::SetNoConstraint);
    setContentsMargins(0, 0, 0, 0);
  }

  void Watch(QLabel* label, AutoSizeAnchor anchor) {
    // Watching a label again replaces its entry, so the latest anchor counts.
    std::erase_if(labels_, [label](const Watched& w) { return w.label == label; });
    labels_.push_back({label, anchor});
    Fit(label, anchor);
  }

  void invalidate() override {
    FitAll();
    QLayout::invalidate();
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    FitAll();
  }

  // Places no items.
  void addItem(QLayoutItem* item) override { delete item; }
  int count() const override { return 0; }
  QLayoutItem* itemAt(int) const override { return nullptr; }
  QLayoutItem* takeAt(int) override { return nullptr; }
  QSize sizeHint() const override { return {}; }
  QSize minimumSize() const override { return {}; }
  Qt::Orientations expandingDirections() const override { return {}; }

 private:
  struct Watched {
    QPointer<QLabel> label;
    AutoSizeAnchor anchor;
  };

  static void Fit(QLabel* label, AutoSizeAnchor anchor) {
    const QSize wanted = label->sizeHint();
    if (label->size() == wanted) return;
    const QRect now = label->geometry();
    // The right edge is held by moving the left one: at x 100 and width 60, a wanted width of 80
    // gives 100 + 60 - 80 = 80, and the label still ends at 160.
    const int left = anchor == AutoSizeAnchor::Right ? now.x() + now.width() - wanted.width() : now.x();
    label->setGeometry(left, now.y(), wanted.width(), wanted.height());
  }
  void FitAll() {
    // Resizing a label can lead back here through invalidate(); a nested run could erase from
    // labels_ while the loop below walks it.
    if (fitting_) return;
    fitting_ = true;
    std::erase_if(labels_, [](const Watched& w) { return w.label.isNull(); });
    for (const Watched& w : labels_) {
      if (QLabel* alive = w.label.data()) Fit(alive, w.anchor);
    }
    fitting_ = false;
  }

  std::vector<Watched> labels_;
  bool fitting_ = false;
};

}  // namespace

void SetLeft(QWidget* control, float twips) {
  CheckControl(control);
  CheckPosition(twips);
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
  // resize() keeps within the widget's minimum and maximum size, so the width read back can differ
  // from the one asked for.
  control->resize(TwipsToPixelsX(twips, control), control->height());
}

void SetHeight(QWidget* control, float twips) {
  CheckControl(control);
  CheckExtent(twips);
  control->resize(control->width(), TwipsToPixelsY(twips, control));
}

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
  control->setGeometry(TwipsToPixelsX(left, control), TwipsToPixelsY(top, control), TwipsToPixelsX(width, control),
                       TwipsToPixelsY(height, control));
}

void SetAutoSize(QLabel* label, AutoSizeAnchor anchor) {
  CheckControl(label);
  QWidget* parent = label->parentWidget();
  // Without a parent there is no layout to hook into: the label is fitted once, is not watched,
  // and the anchor has no effect.
  if (parent == nullptr) {
    label->resize(label->sizeHint());
    return;
  }
  // AutoSizeLabels has no Q_OBJECT, so qobject_cast cannot single it out. A parent without a
  // layout gives null here too.
  auto* watcher = dynamic_cast<AutoSizeLabels*>(parent->layout());
  if (watcher == nullptr) {
    // A widget holds one layout, so a label whose parent already has a different one is refused.
    if (parent->layout() != nullptr) {
      Raise(errc::InvalidProcedureCall, QStringLiteral("Invalid procedure call: the label's parent lays out its children"));
    }
    // The QLayout constructor installs the layout on the parent, which then owns it.
    watcher = new AutoSizeLabels(parent);
  }
  watcher->Watch(label, anchor);
}

void Refresh(QAbstractItemView* list) {
  CheckControl(list);
  list->doItemsLayout();
  list->repaint();
}

}  // namespace kestrow
