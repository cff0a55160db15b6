// "Check Disks (&Enum)": every logical disk from the service; drive type and free space are
// selected here.

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/swbem_object_set.h"
#include "reports/disk_report.h"

#include <vector>

namespace kestrow {
namespace {

// The disks whose figures the walk reads: the local fixed disks, by a drive type that answers at
// once. One whose type does not convert is left to the walk, which fails on it.
wbem::SWbemObjectSetPtr LocalFixedDisks(const wbem::SWbemObjectSet& disks) {
  std::vector<wbem::SWbemObjectPtr> local;
  for (const wbem::SWbemObjectPtr& disk : disks) {
    try {
      const Variant driveType = disk->Get(QStringLiteral("DriveType"));
      if (!driveType.isNull() && ToLong(driveType) == wbem::drive_type::LocalDisk) local.push_back(disk);
    } catch (const RuntimeError&) {
    }
  }
  return std::make_shared<wbem::SWbemObjectSet>(std::move(local));
}

}  // namespace

void DiskReport::CheckDiskEnum() {
  WholeBodyTrap(
      [this] {
        QListWidget& lines = window_.ReportLines();
        lines.setVisible(true);
        window_.ProcessView().setVisible(false);
        ReadMinSize();
        ShowDiskHeading();
        window_.EnterBusyState();

        lines.clear();
        lines.repaint();

        if (!window_.State().m_objServices) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        wbem::SWbemServices& services = *window_.State().m_objServices;
        // The listing and then the drives' figures may wait for drives that do not answer, up to
        // the deadline: the window goes on painting and answering meanwhile.
        wbem::SWbemObjectSetPtr disks;
        window_.RunWhileWaiting([&] { disks = services.InstancesOf(QStringLiteral("Win32_LogicalDisk"), 16); });
        window_.WaitForFigures(services, LocalFixedDisks(*disks));

        for (const wbem::SWbemObjectPtr& disk : *disks) {
          const Variant driveType = disk->Get(QStringLiteral("DriveType"));
          if (driveType.isNull()) continue;
          if (ToLong(driveType) != wbem::drive_type::LocalDisk) continue;
          AddLineIfLowOnSpace(*disk);
        }

        window_.LeaveBusyState();
      },
      [this] { ReportDiskCheckError(); });
}

}  // namespace kestrow
