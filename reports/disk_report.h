#pragma once
// The two disk checks: the disks whose free space is below the threshold, one line each in the
// window's report list. "Check Disks (&Enum)" selects the local fixed disks here; "Check Disks
// (&Query)" has the service select them.

#include "app/runtime/variant.h"
#include "management/object_model/swbem_object.h"
#include "reports/report_window.h"

#include <QString>

namespace kestrow {

class DiskReport final {
 public:
  explicit DiskReport(ReportWindow& window) : window_(window) {}
  DiskReport(const DiskReport&) = delete;
  DiskReport& operator=(const DiskReport&) = delete;

  // The buttons' handlers. A failure is shown in a message box and gives the window back.
  void CheckDiskEnum();
  void CheckDiskQuery();

  // Reads the threshold from the window into the window-level state.
  void ReadMinSize();
  // The heading for the threshold last read.
  void ShowDiskHeading();

 private:
  QString FormatDiskLine(const Variant& deviceId, const Variant& volumeName, double freeBytes) const;
  // The selection rule: a disk whose free space is known and below the threshold gets its line.
  void AddLineIfLowOnSpace(const wbem::SWbemObject& disk);
  void ReportDiskCheckError();

  ReportWindow& window_;
};

}  // namespace kestrow
