// How long 50,000 process rows take to append to the list view one at a time, as the listing's
// handler does (a row, then six sub-items), with the view shown. Two figures: the appends alone,
// and the appends with the event loop given a turn every few milliseconds, as the dispatcher does
// (layout and painting included), with the longest single turn of the loop.
//
//   bench_list_view_append [rows]

#include "app/controls/list_view.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using kestrow::ColumnHeader;
using kestrow::ListItem;
using kestrow::ListViewControl;
using kestrow::Variant;

void SetUpColumns(ListViewControl& view) {
  view.ColumnHeaders().Clear();
  view.ListItems().Clear();
  for (const char* title : {"Name", "PID", "Priority", "Working Set", "Page Faults", "# Threads", "# Handles"}) {
    ColumnHeader* header = view.ColumnHeaders().Add();
    header->SetText(QString::fromLatin1(title));
    header->SetWidth(1100);
  }
}

void AppendRow(ListViewControl& view, int i) {
  ListItem row = view.ListItems().Add(QString(), Variant(QStringLiteral("process-%1").arg(i)));
  row.SetSubItem(1, QString::number(1000 + i));
  row.SetSubItem(2, QStringLiteral("20"));
  row.SetSubItem(3, QStringLiteral("%1 K").arg(4096 + i % 977));
  row.SetSubItem(4, QString::number(i * 7));
  row.SetSubItem(5, QStringLiteral("1"));
  row.SetSubItem(6, QString::number(i % 64));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;
  QApplication app(argc, argv);
  ListViewControl view;
  view.resize(523, 200);
  view.show();
  QApplication::processEvents();

  SetUpColumns(view);
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < rows; ++i) AppendRow(view, i);
  const double appendsOnly = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  QApplication::processEvents();
  const double withFirstLayout = static_cast<double>(timer.nsecsElapsed()) / 1e6;

  SetUpColumns(view);
  QApplication::processEvents();
  constexpr qint64 kSliceNs = 4'000'000;  // the dispatcher's slice
  double longestTurn = 0;
  int turns = 0;
  timer.restart();
  QElapsedTimer slice;
  slice.start();
  for (int i = 0; i < rows; ++i) {
    AppendRow(view, i);
    if (slice.nsecsElapsed() >= kSliceNs) {
      QElapsedTimer turn;
      turn.start();
      QApplication::processEvents();
      longestTurn = std::max(longestTurn, static_cast<double>(turn.nsecsElapsed()) / 1e6);
      ++turns;
      slice.restart();
    }
  }
  QApplication::processEvents();
  const double interleaved = static_cast<double>(timer.nsecsElapsed()) / 1e6;

  std::printf("rows: %d\n", rows);
  std::printf("appends alone: %.1f ms (%.2f us a row); first layout after them: %.1f ms\n", appendsOnly,
              appendsOnly * 1000 / rows, withFirstLayout - appendsOnly);
  std::printf("appends with the event loop every 4 ms: %.1f ms in all, %d turns, longest turn %.1f ms\n", interleaved,
              turns, longestTurn);
  return view.ListItems().Count() == rows ? 0 : 1;
}
