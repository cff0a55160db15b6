// View update batches: what a run of events adds to a list is shown when the run ends, once, and
// never to a list that has gone in the meantime.

#include "app/controls/list_view.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "app/runtime/view_batch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow {
namespace {

std::unique_ptr<ListViewControl> MakeList() {
  auto list = std::make_unique<ListViewControl>();
  list->ColumnHeaders().Add()->SetText(QStringLiteral("Name"));
  return list;
}

void AddRows(ListViewControl& list, int rows) {
  for (int i = 0; i < rows; ++i) list.ListItems().Add(QString(), Variant(QString::number(i)));
}

// The rows show when the outermost batch closes, before the event loop has run again: a handler
// that goes on to block (a message box, a Refresh) paints them.
TEST(ViewUpdateBatch, RowsAddedInABatchShowAsSoonAsTheOutermostBatchCloses) {
  auto first = MakeList();
  auto second = MakeList();
  {
    std::optional<ViewUpdateBatch> outer(std::in_place);
    AddRows(*first, 3);
    {
      const ViewUpdateBatch inner;
      AddRows(*second, 2);
      AddRows(*first, 1);
    }
    EXPECT_EQ(first->model()->rowCount(), 0);  // the outer batch is still open
    EXPECT_EQ(second->model()->rowCount(), 0);
    outer.reset();
    EXPECT_EQ(first->model()->rowCount(), 4);
    EXPECT_EQ(second->model()->rowCount(), 2);
  }
  // The next batch shows only its own rows, again at its close.
  {
    const ViewUpdateBatch batch;
    AddRows(*second, 5);
    EXPECT_EQ(second->model()->rowCount(), 2);
  }
  EXPECT_EQ(second->model()->rowCount(), 7);
  EXPECT_EQ(first->model()->rowCount(), 4);
}

// The dispatcher opens one batch a time slice. A flush belongs to the slice it was asked for in:
// it runs when that slice closes (once more, perhaps, from the event loop) and not at the close
// of every later slice, so what the batches keep does not pile up while events keep coming.
TEST(ViewUpdateBatch, AFlushRunsForItsOwnSliceNotForEveryLaterOne) {
  constexpr int kSlices = 6;
  QtEventDispatcher dispatcher(std::chrono::microseconds(0));  // one event a slice
  QObject owner;
  std::vector<int> calls(kSlices, 0);
  int ran = 0;
  for (int slice = 0; slice < kSlices; ++slice) {
    dispatcher.Post([&, slice] {
      ++ran;
      ViewUpdateBatch::FlushAtEnd(&owner, [&calls, slice] { ++calls[static_cast<std::size_t>(slice)]; });
    });
  }
  QElapsedTimer timer;
  timer.start();
  while (ran < kSlices && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(ran, kSlices);
  for (int slice = 0; slice < kSlices; ++slice) {
    SCOPED_TRACE(slice);
    EXPECT_GE(calls[static_cast<std::size_t>(slice)], 1);
    EXPECT_LE(calls[static_cast<std::size_t>(slice)], 2);
  }
}

// A list that goes while a batch holds rows back for it is left alone when the batch closes and
// when the event loop runs: the list goes inside the batch, or is taken away by what another
// view does at the batch's close, before its own turn.
TEST(ViewUpdateBatch, AListDestroyedWhileABatchIsOpenIsNotTouchedAfterwards) {
  struct Case {
    const char* name;
    bool destroyedAtTheClose;
  };
  const Case cases[] = {{"destroyed inside the batch", false}, {"destroyed by an earlier flush at the close", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = MakeList();
    auto gone = MakeList();
    QObject other;
    {
      const ViewUpdateBatch batch;
      if (c.destroyedAtTheClose) ViewUpdateBatch::FlushAtEnd(&other, [&gone] { gone.reset(); });
      AddRows(*gone, 3);
      AddRows(*kept, 2);
      if (!c.destroyedAtTheClose) gone.reset();
    }
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(kept->model()->rowCount(), 2);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(kept->model()->rowCount(), 2);
  }
}

}  // namespace
}  // namespace kestrow
