#pragma once
// A push button whose caption wraps onto more lines when it is wider than the button, and is
// drawn smaller still when even that does not fit, so a caption is never cut off in a button
// sized for a smaller font. The caption keeps its access key ("Get &Processes").

#include <QFont>
#include <QPushButton>
#include <QString>

namespace kestrow {

class CommandButton : public QPushButton {
  Q_OBJECT

 public:
  explicit CommandButton(const QString& caption, QWidget* parent = nullptr);

  // The font the caption is drawn in at the button's present size: the button's own font, or a
  // smaller one that lets the wrapped caption fit.
  QFont CaptionFont() const;
  // Where the caption goes: the style's contents area of the button.
  QRect CaptionArea() const;

  static constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextWordWrap;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrow
