/*
 * Paints a push button in two passes: the style draws the button without text, then the caption is
 * drawn over it, word-wrapped, in a font chosen for the present size. The font is worked out
 * afresh at each paint, so a resize or a new caption needs no bookkeeping.
 */
#include "app/controls/command_button.h"

#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace kestrow {
namespace {

constexpr double kSmallestPointSize = 6.0;
constexpr double kPointStep = 0.5;

bool Fits(const QFont& font, const QRect& area, const QString& caption) {
  // Wrapping breaks between words, so a single long word can still come out wider than the area.
  const QRect needed =
      QFontMetrics(font).boundingRect(area, CommandButton::kCaptionFlags | Qt::TextShowMnemonic, caption);
  return needed.width() <= area.width() && needed.height() <= area.height();
}

}  // namespace

CommandButton::CommandButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {}

QRect CommandButton::CaptionArea() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

QFont CommandButton::CaptionFont() const {
  const QRect area = CaptionArea();
  QFont font = this->font();
  if (text().isEmpty() || area.isEmpty() || Fits(font, area, text())) return font;
  double points = font.pointSizeF();
  // A font set in pixels reports a point size of -1; QFontInfo gives the size really used.
  if (points <= 0) points = QFontInfo(font).pointSizeF();
  // From 7 points this tries 6.5, then 6. If neither fits, the 6-point font is returned all the
  // same.
  while (points - kPointStep >= kSmallestPointSize) {
    points -= kPointStep;
    font.setPointSizeF(points);
    if (Fits(font, area, text())) break;
  }
  return font;
}

void CommandButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Taken before the option's text is cleared for the style's pass.
  const QString caption = option.text;
  // The style draws the button itself (bevel, focus frame) without a caption; the caption follows.
  option.text.clear();
  option.icon = QIcon();
  painter.drawControl(QStyle::CE_PushButton, option);

  const bool showMnemonic = style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this) != 0;
  painter.setFont(CaptionFont());
  style()->drawItemText(&painter, CaptionArea(), kCaptionFlags | (showMnemonic ? Qt::TextShowMnemonic : Qt::TextHideMnemonic),
                        option.palette, isEnabled(), caption, QPalette::ButtonText);
}

}  // namespace kestrow
