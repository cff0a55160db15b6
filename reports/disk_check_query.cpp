// "Check Disks (&Query)": the service selects the local fixed disks; free space is selected here.

#include "app/controls/controls.h"
#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/swbem_object_set.h"
#include "reports/disk_report.h"

namespace kestrow {
namespace {

// The service's text: plain digits whatever the user's locale.
QString LocalFixedDisksQuery() {
  return QStringLiteral("Select FreeSpace, Size, Name, VolumeName ") + QStringLiteral("FROM Win32_LogicalDisk ") +
         QStringLiteral("WHERE ") + QStringLiteral("DriveType=") + QString::number(wbem::drive_type::LocalDisk);
}

}  // namespace

void DiskReport::CheckDiskQuery() {
  WholeBodyTrap(
      [this] {
        QListWidget& lines = window_.ReportLines();
        lines.setVisible(true);
        window_.ProcessView().setVisible(false);
        ReadMinSize();
        ShowDiskHeading();
        window_.EnterBusyState();

        lines.clear();
        lines.addItem(QStringLiteral("      Working...  "));
        Refresh(&lines);

        const QString query = LocalFixedDisksQuery();
        if (!window_.State().m_objServices) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        const wbem::SWbemObjectSetPtr disks = window_.State().m_objServices->ExecQuery(query, QStringLiteral("WQL"), 16);
        // The drives are read meanwhile; the window goes on painting and answering until they are.
        window_.WaitForFigures(*window_.State().m_objServices, disks);

        lines.clear();

        for (const wbem::SWbemObjectPtr& disk : *disks) {
          AddLineIfLowOnSpace(*disk);
        }

        window_.LeaveBusyState();
      },
      [this] { ReportDiskCheckError(); });
}

}  // namespace kestrow
