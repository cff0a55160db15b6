#include "management/linux/disk_provider.h"

#include "app/errors.h"
#include "management/cim_classes.h"
#include "management/linux/block_device.h"
#include "management/linux/fs_kinds.h"
#include "management/linux/mount_table.h"
#include "management/linux/volume_label.h"
#include "management/result_codes.h"

#include <QFile>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace kestrow::wbem {
namespace {

using namespace disks;

std::string Path(const QString& setting) { return QFile::encodeName(setting).toStdString(); }

QString Text(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A mount point or label as df shows it, on one line: each control character, and each line or
// paragraph separator, becomes '?'.
QString DisplayText(const std::string& bytes) {
  QString text = Text(bytes);
  for (QChar& c : text) {
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u'?';
  }
  return text;
}

// One statvfs serves both FreeSpace and Size, so the two figures belong together.
class SpaceReading {
 public:
  explicit SpaceReading(std::string path) : path_(std::move(path)) {}

  Variant Available() { return Get(&DriveSpace::available); }
  Variant Size() { return Get(&DriveSpace::size); }

 private:
  Variant Get(std::string DriveSpace::*figure) {
    std::lock_guard lock(mutex_);
    if (!read_) {
      space_ = ReadDriveSpace(path_);
      read_ = true;
    }
    if (!space_) return Variant::null();
    return Variant(QString::fromStdString((*space_).*figure));
  }

  std::mutex mutex_;
  const std::string path_;
  bool read_ = false;
  std::optional<DriveSpace> space_;
};

struct Settings {
  std::string mountInfo;
  std::string sysRoot;
  std::string byLabelDir;
  std::string devRoot;
  std::string blkidCache;
  std::string mountPrefix;
};

class DiskProvider final : public ClassProvider {
 public:
  explicit DiskProvider(const DiskProviderSettings& settings)
      : settings_{Path(settings.mountInfo), Path(settings.sysRoot),    Path(settings.byLabelDir),
                  Path(settings.devRoot),   Path(settings.blkidCache), Path(settings.mountPrefix)} {}

  ClassSchemaPtr schema() const override { return LogicalDiskSchema(); }

  // (`deliver`, not `emit`: the build keeps `emit` an ordinary word with QT_NO_EMIT, but it reads as
  // Qt's signal keyword.)
  void Enumerate(const EmitFn& deliver, std::stop_token stop) const override {
    if (stop.stop_requested()) return;
    const MountTableRead table = ReadMountTable(settings_.mountInfo);
    if (table.error != 0) {
      Raise(E_PROVIDER_FAILURE, QStringLiteral("Provider failure: cannot read the mount table \"%1\": %2")
                                    .arg(QFile::decodeName(settings_.mountInfo.c_str()),
                                         QString::fromStdString(std::generic_category().message(table.error))));
    }
    // The drives of one listing share what the label sources have read.
    const auto labels = std::make_shared<SharedLabelSources>(settings_.blkidCache, settings_.byLabelDir);
    for (std::size_t index : SelectDrives(table.records)) {
      if (stop.stop_requested()) return;
      if (!deliver(Drive(table.records[index], labels))) return;
    }
  }

 private:
  SWbemObjectPtr Drive(const MountRecord& mount, const std::shared_ptr<SharedLabelSources>& labels) const {
    const FsKind kind = KindOfFilesystem(mount.fsType);
    std::optional<BlockDeviceInfo> device;
    if (kind == FsKind::Local || kind == FsKind::Optical || kind == FsKind::Unknown) {
      device = ProbeBlockDevice(settings_.sysRoot, settings_.devRoot, mount.major, mount.minor, mount.source);
    }
    const QString mountPoint = DisplayText(mount.target);
    const std::string openPath = settings_.mountPrefix + mount.target;

    auto space = std::make_shared<SpaceReading>(openPath);
    SWbemObject::Builder builder(LogicalDiskSchema());
    builder.Set(QStringLiteral("DeviceID"), mountPoint)
        .Set(QStringLiteral("Name"), mountPoint)
        .Set(QStringLiteral("Caption"), mountPoint)
        .Set(QStringLiteral("DriveType"), Variant(DriveTypeOf(kind, device)))
        .Set(QStringLiteral("FileSystem"), Text(mount.fsType))
        .SetLazy(QStringLiteral("FreeSpace"), [space] { return space->Available(); })
        .SetLazy(QStringLiteral("Size"), [space] { return space->Size(); });

    if (kind == FsKind::Network) {
      // No label that this machine could read, and opening the mount point for the ioctl could
      // wait on the server.
      builder.Set(QStringLiteral("VolumeName"), Variant::null());
    } else {
      LabelSources label;
      label.mountPoint = openPath;
      label.source = mount.source;
      label.major = mount.major;
      label.minor = mount.minor;
      label.devRoot = settings_.devRoot;
      builder.SetLazy(QStringLiteral("VolumeName"), [label = std::move(label), labels] {
        const std::optional<std::string> text = ReadVolumeLabel(label, *labels);
        return text ? Variant(DisplayText(*text)) : Variant::null();
      });
    }
    return builder.Build();
  }

  Settings settings_;
};

}  // namespace

ClassProviderPtr MakeDiskProvider(DiskProviderSettings settings) {
  return std::make_shared<const DiskProvider>(settings);
}

}  // namespace kestrow::wbem
