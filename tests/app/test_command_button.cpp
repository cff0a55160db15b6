#include "app/controls/command_button.h"
#include "app/controls/controls.h"

#include <QFontMetrics>
#include <QWidget>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// The window's captions, in buttons sized for a smaller font: they wrap, and shrink until they
// fit, so none is cut off.
TEST(CommandButton, CaptionsWrapAndShrinkToFit) {
  QWidget window;
  for (const char* caption : {"Check Disks (&Query)", "Check Disks (&Enum)", "Get &Processes"}) {
    CommandButton button(QString::fromUtf8(caption), &window);
    Place(&button, 72, 3564, 1188, 456);
    const QRect area = button.CaptionArea();
    const QRect needed = QFontMetrics(button.CaptionFont())
                             .boundingRect(area, CommandButton::kCaptionFlags | Qt::TextShowMnemonic, button.text());
    EXPECT_LE(needed.width(), area.width()) << caption;
    EXPECT_LE(needed.height(), area.height()) << caption;
    EXPECT_EQ(button.text(), QString::fromUtf8(caption));  // the caption itself is unchanged
  }

  // Beyond hope: drawn as small as the button goes, not smaller.
  CommandButton button(QStringLiteral("A caption far too long for so small a button"), &window);
  Place(&button, 72, 3564, 1188, 456);
  EXPECT_DOUBLE_EQ(button.CaptionFont().pointSizeF(), 6.0);
}

TEST(CommandButton, ShortCaptionKeepsTheFontAndAccessKey) {
  QWidget window;
  CommandButton exit(QStringLiteral("Exit"), &window);
  Place(&exit, 7344, 3564, 648, 456);
  EXPECT_EQ(exit.CaptionFont(), exit.font());
  EXPECT_TRUE(exit.shortcut().isEmpty());

  CommandButton processes(QStringLiteral("Get &Processes"), &window);
  EXPECT_EQ(processes.shortcut(), QKeySequence(QKeySequence::mnemonic(QStringLiteral("Get &Processes"))));
  Place(&processes, 0, 0, 6000, 456);  // wide enough for one line
  EXPECT_EQ(processes.CaptionFont(), processes.font());
}

}  // namespace
}  // namespace kestrow
