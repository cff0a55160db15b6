// What both disk checks share: the threshold, the heading, the report line and the failure path.

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/controls/message_box.h"
#include "app/runtime/number_format.h"
#include "reports/disk_report.h"

namespace kestrow {
namespace {

constexpr double kBytesPerMegabyte = 1048576;

}  // namespace

// Entering 500 stores 500 for the heading and 524288000 bytes for the comparison in
// AddLineIfLowOnSpace. Both checks call this before ShowDiskHeading, which shows the stored
// megabytes and not the window's raw text.
void DiskReport::ReadMinSize() {
  const QString text = Trim(window_.MinSizeText());
  const double megabytes = TextToDouble(text);
  // Both values are stored only once both are known, so they never disagree after an overflow.
  const double bytes = Multiply(megabytes, kBytesPerMegabyte);
  ReportState& state = window_.State();
  state.m_dblMinMeg = megabytes;
  state.m_dblMinBytes = bytes;
}

void DiskReport::ShowDiskHeading() {
  window_.SetHeading(QStringLiteral("Disk Drives with > ") + DoubleToText(window_.State().m_dblMinMeg) +
                     QStringLiteral(" Meg Free Disk Space:"));
}

QString DiskReport::FormatDiskLine(const Variant& deviceId, const Variant& volumeName, double freeBytes) const {
  const QString device = deviceId.isNull() ? QStringLiteral("???:") : ToText(deviceId);
  const QString volume = volumeName.isNull() ? QStringLiteral("Unknown") : ToText(volumeName);
  // Only a positive count is scaled, so 1572864 bytes become 1.5; zero or a negative figure passes
  // through unchanged.
  const double megabytes = freeBytes > 0 ? freeBytes / kBytesPerMegabyte : freeBytes;
  return QStringLiteral("Vol ") + device + QStringLiteral(" [") + volume + QStringLiteral("]") +
         QStringLiteral(" has only ") + Format(megabytes, QStringLiteral("###,###,###,##0.0#")) +
         QStringLiteral(" MEG free!");
}

void DiskReport::AddLineIfLowOnSpace(const wbem::SWbemObject& disk) {
  const Variant freeSpace = disk.Get(QStringLiteral("FreeSpace"));
  // Null means the figure is not known. Counted as 0, it would put the disk in the list under any
  // positive threshold.
  if (freeSpace.isNull()) return;
  const double freeBytes = ToDouble(freeSpace);
  // Strictly below: a disk with exactly the threshold free gets no line. The negated form also
  // turns away a NaN, for which < is false.
  if (!(freeBytes < window_.State().m_dblMinBytes)) return;

  const Variant deviceId = disk.Get(QStringLiteral("DeviceID"));
  const Variant volumeName = disk.Get(QStringLiteral("VolumeName"));
  window_.ReportLines().addItem(FormatDiskLine(deviceId, volumeName, freeBytes));
}

// The trap's failure handler for both checks. A raise skips the LeaveBusyState that ends their
// bodies, so it is called here.
void DiskReport::ReportDiskCheckError() {
  MsgBox(QStringLiteral("An error has ocurred: ") + Err().Description);
  window_.LeaveBusyState();
}

}  // namespace kestrow
