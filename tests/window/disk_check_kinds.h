#pragma once
// The two disk checks, so one table of cases runs against both.

#include "demo_window/frm_lumbrel.h"
#include "tests/support/scripted_provider.h"

#include <ostream>

namespace kestrow::testing::reports {

struct DiskCheck {
  const char* name;
  void (frmLumbrel::*click)();
};

inline const DiskCheck kEnumCheck{"Enum", &frmLumbrel::cmdCheckDiskEnum_Click};
inline const DiskCheck kQueryCheck{"Query", &frmLumbrel::cmdCheckDiskQuery_Click};

inline std::ostream& operator<<(std::ostream& out, const DiskCheck& check) { return out << check.name; }

// One disk as the provider delivers it: every value is a Variant, Null where absent.
inline Row Disk(Variant deviceId, Variant driveType, Variant freeSpace, Variant volumeName) {
  return {{QStringLiteral("DeviceID"), deviceId},
          {QStringLiteral("Name"), deviceId},
          {QStringLiteral("DriveType"), std::move(driveType)},
          {QStringLiteral("FreeSpace"), std::move(freeSpace)},
          {QStringLiteral("Size"), Variant(QStringLiteral("999999999999"))},
          {QStringLiteral("VolumeName"), std::move(volumeName)}};
}

inline const QString kPlaceholder = QStringLiteral("      Working...  ");

}  // namespace kestrow::testing::reports
