#pragma once
// The list view control: a report-mode table of text cells under column headers, sized in twips.
//
//   ColumnHeaders().Clear();  ColumnHeader* h = ColumnHeaders().Add(); h->SetText(..); h->SetWidth(twips);
//   ListItems().Clear();      ListItem item = ListItems().Add(QString(), text); item.SetSubItem(1, ..);
//
// Rows live in a compact table model behind a QTreeView, so tens of thousands of rows are cheap.

#include "app/variant.h"

#include <QTreeView>

namespace kestrow {

class ListViewControl;  // defined in app/list_view.h by the implementation (QTreeView based)

}  // namespace kestrow
