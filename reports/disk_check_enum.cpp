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
        wbem::SWbemServices& services = *window_.State().m_objServices;
        // The listing and then the drives' figures may wait for drives that do not answer, up to
        // the deadline: the window goes on painting and answering meanwhile.
        wbem::SWbemObjectSetPtr disks;
        window_.RunWhileWaiting([&] { disks = services.InstancesOf(QStringLiteral("Win32_LogicalDisk"), 16); });
        window_.WaitForFigures(services, disks);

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
