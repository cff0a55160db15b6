// The process list's cells that are too narrow for their text show the whole text as a tooltip;
// cells whose text fits show none.

#include "tests/window/process_list_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace kestrow::testing::reports {
namespace {

const QString kLongName = QStringLiteral("a-process-name-far-too-long-for-the-name-column-of-the-list");
const QString kMarkupName = QStringLiteral("<b>not bold</b> & <i>not a tag</i>, a name too long for its column");

struct ToolTipCase {
  const char* name;
  int row;                    // view row
  int column;                 // 0-based
  std::optional<int> pixels;  // the column's width as the user dragged it, if they did
  QString tooltip;            // what the tooltip reads; empty: no tooltip
};

void PrintTo(const ToolTipCase& c, std::ostream* out) { *out << c.name; }

class ProcessToolTipTest : public ::testing::TestWithParam<ToolTipCase>, public ProcessListTest {
 public:
  void SetUp() override {
    processes->AddRow(SimpleProcess("init", 1));
    processes->AddRow(Process(kLongName, QStringLiteral("4242"), std::int32_t{20}, QStringLiteral("104857600"),
                              std::int32_t{1}, std::int32_t{1}, std::int32_t{3}));
    processes->AddRow(Process(kMarkupName, QStringLiteral("7"), std::int32_t{20}, QStringLiteral("4096"), std::int32_t{1},
                              std::int32_t{1}, std::int32_t{3}));
    MakeWindow();
    ListAll(3);
    ASSERT_EQ(window->ListView->ListItems().Count(), 3);
  }
  void TearDown() override { HideToolTip(); }

  // Asks for the tooltip as the mouse resting over the cell does.
  void HoverOver(int row, int column) {
    ListViewControl* view = window->ListView;
    const QPoint at = view->visualRect(view->model()->index(row, column)).center();
    QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
  }
  // The text the shown tooltip reads, as the user sees it; empty when none is shown.
  static QString ShownToolTip() {
    if (!QToolTip::isVisible()) return {};
    QTextDocument document;
    document.setHtml(QToolTip::text());
    return document.toPlainText();
  }
  // A tooltip goes a moment after it is told to.
  static bool WaitUntilNoToolTip() {
    QElapsedTimer timer;
    timer.start();
    while (QToolTip::isVisible() && timer.elapsed() < 5000) QTest::qWait(20);
    return !QToolTip::isVisible();
  }
  static void HideToolTip() {
    QToolTip::hideText();
    WaitUntilNoToolTip();
  }
};

TEST_P(ProcessToolTipTest, ACellShowsItsWholeTextAsATooltipOnlyWhenItDoesNotFit) {
  const ToolTipCase& c = GetParam();
  ListViewControl* view = window->ListView;
  if (c.pixels) view->header()->resizeSection(c.column, *c.pixels);
  ASSERT_EQ(ShownToolTip(), QString());
  HoverOver(c.row, c.column);
  EXPECT_EQ(ShownToolTip(), c.tooltip);
  EXPECT_EQ(view->model()->index(c.row, c.column).data(Qt::ToolTipRole), QVariant());  // nothing but the cell's text
}

// At the narrowest width that paints a cell's text whole, the cell has no tooltip; a pixel
// narrower, its text is cut short and the tooltip shows it.
TEST_F(ProcessToolTipTest, TheTooltipComesExactlyWhenTheCellIsCutShort) {
  ListViewControl* view = window->ListView;
  QHeaderView* header = view->header();
  for (const std::pair<int, int>& rowAndColumn : {std::pair{1, 0}, std::pair{1, 1}, std::pair{1, 3}}) {
    const int row = rowAndColumn.first;
    const int column = rowAndColumn.second;
    SCOPED_TRACE(column);
    const QModelIndex cell = view->model()->index(row, column);
    auto paintedAt = [&](int pixels) {
      header->resizeSection(column, pixels);
      const QRect shown = view->visualRect(cell);
      return view->viewport()->grab(shown).toImage();
    };
    const QImage whole = paintedAt(600);
    // Cut short, a cell paints an ellipsis where the whole text goes on.
    auto paintsWhole = [&](int pixels) {
      const QImage image = paintedAt(pixels);
      return image == whole.copy(0, 0, image.width(), image.height());
    };
    int narrowest = header->minimumSectionSize() + 1;
    while (narrowest < 600 && !paintsWhole(narrowest)) ++narrowest;
    ASSERT_LT(narrowest, 600);
    ASSERT_GT(narrowest, header->minimumSectionSize() + 1);  // the text needs more than the least width

    header->resizeSection(column, narrowest);
    HoverOver(row, column);
    EXPECT_EQ(ShownToolTip(), QString());
    header->resizeSection(column, narrowest - 1);
    HoverOver(row, column);
    EXPECT_EQ(ShownToolTip(), cell.data().toString());
    HideToolTip();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, ProcessToolTipTest,
    ::testing::Values(ToolTipCase{"AShortNameFits", 0, 0, std::nullopt, QString()},
                      ToolTipCase{"ALongNameIsCutShort", 1, 0, std::nullopt, kLongName},
                      ToolTipCase{"MarkupInANameShowsAsWritten", 2, 0, std::nullopt, kMarkupName},
                      ToolTipCase{"ALongNameInAColumnWidenedToHoldIt", 1, 0, 900, QString()},
                      ToolTipCase{"APidFits", 1, 1, std::nullopt, QString()},
                      ToolTipCase{"APidInAColumnDraggedNarrow", 1, 1, 12, QStringLiteral("4242")},
                      ToolTipCase{"AWorkingSetInAColumnDraggedNarrow", 1, 3, 20, QStringLiteral("102400 K")}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrow::testing::reports
