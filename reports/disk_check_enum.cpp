// "Check Disks (&Enum)": every logical disk from the service; drive type and free space are
// selected here.

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "demo_window/frm_lumbrel.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/swbem_object_set.h"

namespace kestrow {

void frmLumbrel::cmdCheckDiskEnum_Click() {
  WholeBodyTrap(
      [this] {
        List1->setVisible(true);
        ListView->setVisible(false);
        // Must come before the heading, which shows the threshold, and before the loop, which
        // compares against it.
        ReadMinSize();
        ShowDiskHeading();
        EnterBusyState();

        List1->clear();
        List1->repaint();

        if (!m_objServices) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        const wbem::SWbemObjectSetPtr disks =
            m_objServices->InstancesOf(QStringLiteral("Win32_LogicalDisk"), 16);

        for (const wbem::SWbemObjectPtr& disk : *disks) {
          const Variant driveType = disk->Get(QStringLiteral("DriveType"));
          // A disk without a known drive type is left out before any conversion is tried.
          if (driveType.isNull()) continue;
          if (ToLong(driveType) != wbem::drive_type::LocalDisk) continue;
          AddLineIfLowOnSpace(*disk);
        }

        // Reached only when the body succeeds; on an error ReportDiskCheckError leaves the busy
        // state instead. The list keeps the lines added up to then.
        LeaveBusyState();
      },
      [this] { ReportDiskCheckError(); });
}

}  // namespace kestrow
