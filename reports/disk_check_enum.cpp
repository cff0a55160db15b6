// "Check Disks (&Enum)": every logical disk from the service; drive type and free space are
// selected here.

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/swbem_object_set.h"
#include "reports/disk_report.h"

namespace kestrow {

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
        const wbem::SWbemObjectSetPtr disks =
            window_.State().m_objServices->InstancesOf(QStringLiteral("Win32_LogicalDisk"), 16);
        // The drives are read meanwhile; the window goes on painting and answering until they are.
        window_.WaitForFigures(*window_.State().m_objServices, disks);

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
