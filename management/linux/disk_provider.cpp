#include "management/linux/disk_provider.h"

#include "app/errors.h"
#include "app/shown_text.h"
#include "management/cim_classes.h"
#include "management/linux/block_device.h"
#include "management/linux/fs_kinds.h"
#include "management/linux/mount_access.h"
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

// A mount point or label as the window may show it (app/shown_text.h).
QString DisplayText(const std::string& bytes) { return ShownText(bytes); }

// A drive whose mount point could not be opened for want of descriptors fails the read, naming
// the cause, rather than showing nothing as if the drive had no figures or label. The failed read
// is not kept, so a later one tries again.
[[noreturn]] void RaiseShortOfDescriptors(const QString& mountPoint, int error) {
  Raise(E_PROVIDER_FAILURE, QStringLiteral("Provider failure: cannot open the mount point \"%1\": %2")
                                .arg(mountPoint, QString::fromStdString(std::generic_category().message(error))));
}

// One statvfs serves both FreeSpace and Size, so the two figures belong together.
class SpaceReading {
 public:
  SpaceReading(std::shared_ptr<const MountCalls> calls, std::string path, int mountId, QString shown)
      : calls_(std::move(calls)), path_(std::move(path)), mountId_(mountId), shown_(std::move(shown)) {}

  Variant Available() { return Get(&DriveSpace::available); }
  Variant Size() { return Get(&DriveSpace::size); }

 private:
  Variant Get(std::string DriveSpace::*figure) {
    std::lock_guard lock(mutex_);
    if (!read_) {
      const MountSpace read = ReadMountSpace(*calls_, path_, mountId_);
      if (read.shortOf != 0) RaiseShortOfDescriptors(shown_, read.shortOf);
      space_ = read.space;
      read_ = true;
    }
    if (!space_) return Variant::null();
    return Variant(QString::fromStdString((*space_).*figure));
  }

  std::mutex mutex_;
  const std::shared_ptr<const MountCalls> calls_;
  const std::string path_;
  const int mountId_;
  const QString shown_;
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
                  Path(settings.devRoot),   Path(settings.blkidCache), Path(settings.mountPrefix)},
        calls_(settings.calls                     ? settings.calls
               : settings.mountPrefix.isEmpty() ? MachineMountCalls()
                                                : StandInMountCalls()) {}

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
    const auto statDevice = [this](const MountRecord& mount) {
      return StatDeviceOfMount(*calls_, settings_.mountPrefix + mount.target, mount.id);
    };
    for (std::size_t index : SelectDrives(table.records, statDevice)) {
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

    auto space = std::make_shared<SpaceReading>(calls_, openPath, mount.id, mountPoint);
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
      label.source = mount.source;
      label.major = mount.major;
      label.minor = mount.minor;
      label.devRoot = settings_.devRoot;
      builder.SetLazy(QStringLiteral("VolumeName"), [calls = calls_, openPath, mountPoint, id = mount.id,
                                                     label = std::move(label), labels] {
        const MountLabel own = ReadMountLabel(*calls, openPath, id);
        if (own.shortOf != 0) RaiseShortOfDescriptors(mountPoint, own.shortOf);
        if (own.place == MountPlace::Elsewhere) return Variant::null();  // another filesystem's
        // The filesystem does not say (tmpfs, vfat), or its mount point cannot be opened: what
        // the device's other sources know.
        const std::optional<std::string> text = own.label ? own.label : ReadVolumeLabel(label, *labels);
        return text ? Variant(DisplayText(*text)) : Variant::null();
      });
    }
    return builder.Build();
  }

  Settings settings_;
  std::shared_ptr<const MountCalls> calls_;
};

}  // namespace

ClassProviderPtr MakeDiskProvider(DiskProviderSettings settings) {
  return std::make_shared<const DiskProvider>(settings);
}

}  // namespace kestrow::wbem
