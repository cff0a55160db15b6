#pragma once
// The process a row of the process list stands for, as the list's menu entries ask the service
// about it: by its Handle and the StartTime it was listed with.

#include "app/controls/list_view.h"

#include <QString>

#include <optional>

namespace kestrow {

struct ListedProcess {
  QString name;       // as the row shows it
  QString tag;        // the row's tag (ProcessList::ProcessRowTag)
  QString handle;     // the PID's digits
  QString startTime;  // digits, or empty when the listing did not know it
};

// A row's tag, "HANDLE STARTTIME", read back.
ListedProcess FromRowTag(const QString& tag);

// The process of the one selected row; nullopt unless exactly one row is selected.
std::optional<ListedProcess> SelectedProcess(ListViewControl& view);

}  // namespace kestrow
