// What both disk checks share: the threshold, the heading, the report line and the failure path.

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/controls/message_box.h"
#include "app/runtime/number_format.h"
#include "demo_window/frm_lumbrel.h"

namespace kestrow {
namespace {

// 1024 * 1024.
constexpr double kBytesPerMegabyte = 1048576;

}  // namespace

// Sets the threshold for the heading and the disk test, so both checks call it first. An entry of
// 500 gives 524288000 bytes.
void frmLumbrel::ReadMinSize() {
  const QString text = Trim(txtMinSize->text());
  const double megabytes = TextToDouble(text);
  // Both values are stored only once both are known, so they never disagree after an overflow.
  const double bytes = Multiply(megabytes, kBytesPerMegabyte);
  m_dblMinMeg = megabytes;
  m_dblMinBytes = bytes;
}

void frmLumbrel::ShowDiskHeading() {
  Label1->setText(QStringLiteral("Disk Drives with > ") + DoubleToText(m_dblMinMeg) +
                  QStringLiteral(" Meg Free Disk Space:"));
}

QString frmLumbrel::FormatDiskLine(const Variant& deviceId, const Variant& volumeName, double freeBytes) const {
  const QString device = deviceId.isNull() ? QStringLiteral("???:") : ToText(deviceId);
  const QString volume = volumeName.isNull() ? QStringLiteral("Unknown") : ToText(volumeName);
  // 157286400 bytes become 150 megabytes; zero and negative values pass through undivided.
  const double megabytes = freeBytes > 0 ? freeBytes / kBytesPerMegabyte : freeBytes;
  return QStringLiteral("Vol ") + device + QStringLiteral(" [") + volume + QStringLiteral("]") +
         QStringLiteral(" has only ") + Format(megabytes, QStringLiteral("###,###,###,##0.0#")) +
         QStringLiteral(" MEG free!");
}

void frmLumbrel::AddLineIfLowOnSpace(const wbem::SWbemObject& disk) {
  const Variant freeSpace = disk.Get(QStringLiteral("FreeSpace"));
  // Unknown free space is not taken as zero, which would list the disk as full.
  if (freeSpace.isNull()) return;
  const double freeBytes = ToDouble(freeSpace);
  // A disk exactly at the threshold is not listed. Written as a negation, the test also drops a
  // NaN, for which every comparison is false.
  if (!(freeBytes < m_dblMinBytes)) return;

  const Variant deviceId = disk.Get(QStringLiteral("DeviceID"));
  const Variant volumeName = disk.Get(QStringLiteral("VolumeName"));
  List1->addItem(FormatDiskLine(deviceId, volumeName, freeBytes));
}

// The failure path of both checks. An error skips the LeaveBusyState at the end of their bodies,
// so it has to be called here.
void frmLumbrel::ReportDiskCheckError() {
  MsgBox(QStringLiteral("An error has ocurred: ") + Err().Description);
  LeaveBusyState();
}

}  // namespace kestrow
