// "Check Disks (&Query)": the service selects the local fixed disks; free space is selected here.

#include "app/controls/controls.h"
#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "demo_window/frm_lumbrel.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/swbem_object_set.h"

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

void frmLumbrel::cmdCheckDiskQuery_Click() {
  WholeBodyTrap(
      [this] {
        List1->setVisible(true);
        ListView->setVisible(false);
        ReadMinSize();
        ShowDiskHeading();
        EnterBusyState();

        List1->clear();
        // A placeholder for the wait. The handler has not returned to the event loop when the
        // query runs, so the list is refreshed explicitly to let the row be seen.
        List1->addItem(QStringLiteral("      Working...  "));
        Refresh(List1);

        const QString query = LocalFixedDisksQuery();
        if (!m_objServices) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        const wbem::SWbemObjectSetPtr disks = m_objServices->ExecQuery(query, QStringLiteral("WQL"), 16);

        // Removes the placeholder, which would otherwise stand above the results.
        List1->clear();

        for (const wbem::SWbemObjectPtr& disk : *disks) {
          // No drive type test is needed here, as the WHERE clause has already made that choice.
          AddLineIfLowOnSpace(*disk);
        }

        LeaveBusyState();
      },
      [this] { ReportDiskCheckError(); });
}

}  // namespace kestrow
