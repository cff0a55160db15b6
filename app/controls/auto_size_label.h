#pragma once
// A label that keeps the size of its text, as a caption that sizes itself does.

#include <QLabel>

namespace kestrow {

enum class AutoSizeAnchor { Left, Right };

// Whenever its text or font changes, the label grows or shrinks to fit. Its top stays, and its
// left edge, or with AutoSizeAnchor::Right its right edge (for a label that ends next to the
// control it names).
class AutoSizeLabel final : public QLabel {
 public:
  explicit AutoSizeLabel(QWidget* parent = nullptr, AutoSizeAnchor anchor = AutoSizeAnchor::Left);

  // QLabel's, then the label fits its new text. (QLabel's own is not virtual: call it through an
  // AutoSizeLabel.)
  void setText(const QString& text);

  // Fits the text now, keeping the anchored edge where it is (after the label was placed).
  void FitToText();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  AutoSizeAnchor anchor_;
};

}  // namespace kestrow
