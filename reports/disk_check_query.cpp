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
  // The pieces are joined as they stand, so the space at the end of each clause matters: without
  // it "VolumeName" and "FROM" would become one word.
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
        wbem::SWbemServices& services = *window_.State().m_objServices;
        // The listing and then the drives' figures may wait for drives that do not answer, up to
        // the deadline: the window goes on painting and answering meanwhile.
        wbem::SWbemObjectSetPtr disks;
        window_.RunWhileWaiting([&] { disks = services.ExecQuery(query, QStringLiteral("WQL"), 16); });
        window_.WaitForFigures(services, disks);

        lines.clear();

        for (const wbem::SWbemObjectPtr& disk : *disks) {
          AddLineIfLowOnSpace(*disk);
        }

        window_.LeaveBusyState();
      },
      [this] { ReportDiskCheckError(); });
}

}  // namespace kestrow
