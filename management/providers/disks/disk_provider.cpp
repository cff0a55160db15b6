#include "management/providers/disks/disk_provider.h"

#include "app/runtime/errors.h"
#include "app/runtime/shown_text.h"
#include "management/object_model/cim_classes.h"
#include "management/providers/disks/block_device.h"
#include "management/providers/disks/drive_reads.h"
#include "management/providers/disks/drive_selection.h"
#include "management/providers/disks/fs_kinds.h"
#include "management/providers/disks/mount_access.h"
#include "management/providers/disks/mount_table.h"
#include "management/providers/disks/volume_label.h"
#include "management/object_model/pending_reads.h"
#include "management/object_model/result_codes.h"

#include <QFile>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kestrow::wbem {
namespace {

using namespace disks;

std::string Path(const QString& setting) { return QFile::encodeName(setting).toStdString(); }

QString Text(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A drive whose mount point could not be opened for want of descriptors fails the read, naming
// the cause, rather than showing nothing as if the drive had no figures or label. The failed read
// is not kept, so a later one tries again.
[[noreturn]] void RaiseShortOfDescriptors(const QString& mountPoint, int error) {
  Raise(E_PROVIDER_FAILURE, QStringLiteral("Provider failure: cannot open the mount point \"%1\": %2")
                                .arg(mountPoint, QString::fromStdString(std::generic_category().message(error))));
}

[[noreturn]] void RaiseNoThread() {
  Raise(E_PROVIDER_FAILURE, QStringLiteral("Provider failure: no thread could be started to read the drives"));
}

struct ReadSettings {
  std::chrono::milliseconds deadline;
  os::ThreadStarter startThread;
  std::shared_ptr<StuckMounts> stuck;

  ReadBatchBuilder Builder() const { return ReadBatchBuilder(deadline, startThread, stuck); }
};

// How the reads of a mount are told apart from those of another, or of a later mount that takes
// its ID and path.
MountKey KeyOf(const MountRecord& mount, std::string path) {
  return MountKey{mount.id, std::move(path), mount.major, mount.minor, mount.fsType, mount.source};
}

// The reads of the drives of one type in a listing: started by the first caller that asks for a
// figure of any of them, and shared by all.
class PlannedBatch {
 public:
  explicit PlannedBatch(const ReadSettings& reads) : builder_(reads.Builder()) {}

  std::size_t Add(MountKey key, std::function<void()> read) {
    std::lock_guard lock(mutex_);
    return builder_.Add(std::move(key), std::move(read));
  }

  // The running batch; started here on first use. Raises when no thread could be started; a later
  // call tries again.
  std::shared_ptr<ReadBatch> Running() {
    std::lock_guard lock(mutex_);
    if (!running_) running_ = builder_.Build();
    if (!running_) RaiseNoThread();
    return running_;
  }

 private:
  std::mutex mutex_;
  ReadBatchBuilder builder_;
  std::shared_ptr<ReadBatch> running_;
};

// Where one drive is read, and what else knows its label.
struct DriveTarget {
  MountAccess access;
  std::string path;  // opened
  int mountId = 0;
  MountKey key;
  QString shown;     // the mount point as the window shows it
  bool network = false;
  bool probeLabel = false;  // its device is read for the label that nothing else knows
  LabelSources label;
  std::shared_ptr<SharedLabelSources> labels;
  ReadSettings reads;
};

// What one reading of a drive found: its space and, but for a network drive, its label.
struct DriveFound {
  MountSpace space;
  std::optional<std::string> label;  // the filesystem's own
  // When the filesystem does not say: the names by which the other sources know its device, and
  // what the device itself says, for a drive whose device is probed.
  std::optional<DeviceNames> askSources;
  std::optional<std::string> probed;
  int labelShortOf = 0;
};

// Runs on a worker thread; may block for as long as the filesystem, or the device, takes to answer.
void ReadDrive(const DriveTarget& target, DriveFound& found) {
  found.space = ReadMountSpace(target.access, target.path, target.mountId);
  if (target.network) return;
  const MountLabel own = ReadMountLabel(target.access, target.path, target.mountId);
  found.labelShortOf = own.shortOf;
  if (own.shortOf != 0 || own.place == MountPlace::Elsewhere) return;  // none, or another filesystem's
  found.label = own.label;
  if (found.label) return;
  // The filesystem does not say (tmpfs, vfat), or its mount point cannot be opened: the device's
  // other sources are asked; and the device itself is read here, since that may take long, in
  // case they know nothing.
  found.askSources = NamesOfDevice(target.label);
  if (target.probeLabel && own.place == MountPlace::Own && found.askSources->block) {
    found.probed = ProbeDeviceLabel(target.label.devRoot, target.label.source);
  }
}

// The label a reading found: the filesystem's own, else what the device's other sources know
// (local files, read once for the listing by the first caller that asks, so on its thread while the
// workers read the drives, and then only looked up), else what the device says of itself.
std::optional<std::string> LabelFound(const DriveTarget& target, const DriveFound& found) {
  if (!found.askSources) return found.label;
  if (auto known = LookUpLabel(*found.askSources, *target.labels)) return known;
  return found.probed;
}

// The lazy properties of one drive. The first read of its space, and the first of its label, take
// what its listing's reading found; a read after one that failed for want of descriptors reads
// the drive again, alone.
class DriveReading {
 public:
  DriveReading(std::shared_ptr<const DriveTarget> target, std::shared_ptr<PlannedBatch> batch, std::size_t index,
               std::shared_ptr<const DriveFound> found)
      : target_(std::move(target)), batch_(std::move(batch)), index_(index), found_(std::move(found)) {}

  Variant Available() { return Figure(&DriveSpace::available); }
  Variant Size() { return Figure(&DriveSpace::size); }

  Variant Label() {
    std::lock_guard lock(mutex_);
    if (!label_) {
      const std::shared_ptr<const DriveFound> found = Read(kLabel);
      if (found && found->labelShortOf != 0) RaiseShortOfDescriptors(target_->shown, found->labelShortOf);
      label_ = found ? LabelFound(*target_, *found) : std::nullopt;
    }
    return *label_ ? Variant(ShownText(**label_)) : Variant::null();
  }

 private:
  enum Part { kSpace, kLabel };

  Variant Figure(std::string DriveSpace::*figure) {
    std::lock_guard lock(mutex_);
    if (!space_) {
      const std::shared_ptr<const DriveFound> found = Read(kSpace);
      if (found && found->space.shortOf != 0) RaiseShortOfDescriptors(target_->shown, found->space.shortOf);
      space_ = found ? found->space.space : std::nullopt;
    }
    if (!*space_) return Variant::null();
    return Variant(QString::fromStdString((**space_).*figure));
  }

  // What a reading found for `part`; nothing when it did not end in time.
  std::shared_ptr<const DriveFound> Read(Part part) {
    if (batch_ && !batchTaken_[part]) {
      const std::shared_ptr<ReadBatch> running = batch_->Running();
      batchTaken_[part] = true;
      return running->Wait(index_) ? found_ : nullptr;
    }
    auto found = std::make_shared<DriveFound>();
    ReadBatchBuilder alone = target_->reads.Builder();
    alone.Add(target_->key, [target = target_, found] { ReadDrive(*target, *found); });
    const std::shared_ptr<ReadBatch> running = alone.Build();
    if (!running) RaiseNoThread();
    return running->Wait(0) ? found : nullptr;
  }

  std::mutex mutex_;
  const std::shared_ptr<const DriveTarget> target_;
  const std::shared_ptr<PlannedBatch> batch_;  // null for a drive read alone
  const std::size_t index_;
  const std::shared_ptr<const DriveFound> found_;
  bool batchTaken_[2] = {false, false};
  std::optional<std::optional<DriveSpace>> space_;  // once read
  std::optional<std::optional<std::string>> label_;
};

struct Settings {
  std::string mountInfo;
  std::string sysRoot;
  std::string byLabelDir;
  std::string devRoot;
  std::string blkidCache;
  std::string mountPrefix;
  ReadSettings reads;
};

// The device numbers that only the mounts' sources tell (btrfs: DeviceOnlyBySource), each
// source's node opened once, beneath the dev root, on a worker thread. Started before the listing's
// stats, so that the two wait for about one deadline together.
class SourceLookups {
 public:
  SourceLookups(const std::vector<MountRecord>& records, const std::string& devRoot, const ReadSettings& reads) {
    ReadBatchBuilder builder = reads.Builder();
    for (const MountRecord& mount : records) {
      if (mount.major != 0 || !DeviceOnlyBySource(mount.fsType) || index_.count(mount.source) != 0) continue;
      std::string node = DeviceNodePath(devRoot, mount.source);
      if (node.empty()) continue;
      const std::size_t at = numbers_->size();
      numbers_->emplace_back();
      index_.emplace(mount.source, at);
      builder.Add(MountKey{0, std::move(node), 0, 0, {}, mount.source},
                  [devRoot, source = mount.source, numbers = numbers_, at] {
                    (*numbers)[at] = SourceDeviceNumber(devRoot, source);
                  });
    }
    batch_ = builder.Build();
    if (!batch_) RaiseNoThread();
  }

  // The number of the block device `source` names; nothing when it names none, or it was not
  // found by the deadline. The first call waits for them all.
  std::optional<DeviceNumber> NumberOf(const std::string& source) {
    const auto it = index_.find(source);
    if (it == index_.end()) return std::nullopt;
    if (!waited_) {
      batch_->WaitAll();
      waited_ = true;
    }
    return batch_->Wait(it->second) ? (*numbers_)[it->second] : std::nullopt;
  }

 private:
  std::map<std::string, std::size_t> index_;
  std::shared_ptr<std::vector<std::optional<DeviceNumber>>> numbers_ =
      std::make_shared<std::vector<std::optional<DeviceNumber>>>();
  std::shared_ptr<ReadBatch> batch_;
  bool waited_ = false;
};

// The reads of one batch as a caller that must not wait in a property read sees them: it is told
// once they have settled (every read ended, or the deadline passed), and reads the figures then.
class BatchSettling final : public PendingReads {
 public:
  explicit BatchSettling(std::shared_ptr<PlannedBatch> batch) : batch_(std::move(batch)) {}

  void OnSettled(std::function<void()> settled) override {
    const std::shared_ptr<ReadBatch> running = batch_->Running();
    // Without a thread to watch the deadline, the caller is told at once, and then waits in the
    // property read, as before, for at most the deadline.
    auto shared = std::make_shared<std::function<void()>>(std::move(settled));
    if (!running->OnSettled([shared] { (*shared)(); })) (*shared)();
  }

 private:
  const std::shared_ptr<PlannedBatch> batch_;
};

// A drive of the listing, known before any is delivered.
struct PlannedDrive {
  const MountRecord* mount = nullptr;
  FsKind kind = FsKind::Unknown;
  std::int32_t driveType = 0;
  std::shared_ptr<const DriveTarget> target;
  std::shared_ptr<DriveReading> reading;
  std::shared_ptr<PendingReads> pending;  // the reads its figures wait for; none for a network drive
};

class DiskProvider final : public ClassProvider {
 public:
  explicit DiskProvider(const DiskProviderSettings& settings)
      : settings_{Path(settings.mountInfo),  Path(settings.sysRoot),    Path(settings.byLabelDir),
                  Path(settings.devRoot),    Path(settings.blkidCache), Path(settings.mountPrefix),
                  ReadSettings{settings.readDeadline, settings.startThread,
                               settings.stuckMounts ? settings.stuckMounts : StuckMounts::OfProcess()}},
        access_(settings.calls, !settings.mountPrefix.isEmpty() && !settings.calls) {}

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
    SourceLookups sources(table.records, settings_.devRoot, settings_.reads);
    const std::vector<std::size_t> drives =
        SelectDrives(table.records, StatDevices([&](const std::vector<std::size_t>& asked) {
                       return StatTogether(table.records, asked);
                     }));
    // Every drive is planned before the first is delivered, so that a caller reading one as it
    // arrives still reads the drives of its type together.
    const std::vector<PlannedDrive> plan = Plan(table.records, drives, sources);
    for (const PlannedDrive& drive : plan) {
      if (stop.stop_requested()) return;
      if (!deliver(Drive(drive))) return;
    }
  }

 private:
  // The devices of the mounts `asked`, each statted on a worker thread, all under one deadline.
  std::vector<std::optional<DeviceNumber>> StatTogether(const std::vector<MountRecord>& records,
                                                        const std::vector<std::size_t>& asked) const {
    ReadBatchBuilder builder = settings_.reads.Builder();
    const auto seen = std::make_shared<std::vector<std::optional<DeviceNumber>>>(asked.size());
    for (std::size_t k = 0; k < asked.size(); ++k) {
      const MountRecord& mount = records[asked[k]];
      std::string path = settings_.mountPrefix + mount.target;
      builder.Add(KeyOf(mount, path), [access = access_, path, id = mount.id, seen, k] {
        (*seen)[k] = StatDeviceOfMount(access, path, id);
      });
    }
    const std::shared_ptr<ReadBatch> batch = builder.Build();
    if (!batch) RaiseNoThread();
    batch->WaitAll();
    std::vector<std::optional<DeviceNumber>> devices(asked.size());
    for (std::size_t k = 0; k < asked.size(); ++k) {
      if (batch->Wait(k)) devices[k] = (*seen)[k];  // else the table's number stands
    }
    return devices;
  }

  std::vector<PlannedDrive> Plan(const std::vector<MountRecord>& records, const std::vector<std::size_t>& drives,
                                 SourceLookups& sources) const {
    // The drives of one listing share what the label sources have read.
    const auto labels = std::make_shared<SharedLabelSources>(settings_.blkidCache, settings_.byLabelDir);
    std::map<std::int32_t, std::shared_ptr<PlannedBatch>> byType;
    std::map<std::int32_t, std::shared_ptr<PendingReads>> settlingByType;
    std::vector<PlannedDrive> plan;
    plan.reserve(drives.size());
    for (std::size_t index : drives) {
      const MountRecord& mount = records[index];
      PlannedDrive drive;
      drive.mount = &mount;
      drive.kind = KindOfFilesystem(mount.fsType);
      // The block device beneath: by the table's number, else for the kinds whose number only
      // the source tells, by the node it names (or the node's name in sysfs).
      std::optional<BlockDeviceInfo> device;
      if (drive.kind == FsKind::Local || drive.kind == FsKind::Optical || drive.kind == FsKind::Unknown) {
        if (mount.major != 0) {
          device = ProbeBlockDevice(settings_.sysRoot, DeviceNumber{mount.major, mount.minor}, mount.source);
        } else if (DeviceOnlyBySource(mount.fsType)) {
          device = ProbeBlockDevice(settings_.sysRoot, sources.NumberOf(mount.source), mount.source);
        }
      }
      drive.driveType = DriveTypeOf(drive.kind, device);

      auto target = std::make_shared<DriveTarget>();
      target->access = access_;
      target->path = settings_.mountPrefix + mount.target;
      target->mountId = mount.id;
      target->key = KeyOf(mount, target->path);
      target->shown = ShownText(mount.target);  // as the window may show it
      target->network = drive.kind == FsKind::Network;
      target->probeLabel = drive.driveType == drive_type::LocalDisk || drive.driveType == drive_type::Removable;
      target->label.source = mount.source;
      target->label.major = mount.major;
      target->label.minor = mount.minor;
      target->label.devRoot = settings_.devRoot;
      target->labels = labels;
      target->reads = settings_.reads;
      drive.target = target;

      if (target->network) {
        drive.reading = std::make_shared<DriveReading>(target, nullptr, 0, nullptr);
      } else {
        std::shared_ptr<PlannedBatch>& batch = byType[drive.driveType];
        if (!batch) batch = std::make_shared<PlannedBatch>(settings_.reads);
        auto found = std::make_shared<DriveFound>();
        const std::size_t at = batch->Add(target->key, [target, found] { ReadDrive(*target, *found); });
        drive.reading = std::make_shared<DriveReading>(target, batch, at, std::move(found));
        std::shared_ptr<PendingReads>& settling = settlingByType[drive.driveType];
        if (!settling) settling = std::make_shared<BatchSettling>(batch);
        drive.pending = settling;
      }
      plan.push_back(std::move(drive));
    }
    return plan;
  }

  static SWbemObjectPtr Drive(const PlannedDrive& drive) {
    const MountRecord& mount = *drive.mount;
    const QString& mountPoint = drive.target->shown;
    const std::shared_ptr<DriveReading> reading = drive.reading;
    SWbemObject::Builder builder(LogicalDiskSchema());
    builder.WaitsFor(drive.pending);
    builder.Set(QStringLiteral("DeviceID"), mountPoint)
        .Set(QStringLiteral("Name"), mountPoint)
        .Set(QStringLiteral("Caption"), mountPoint)
        .Set(QStringLiteral("DriveType"), Variant(drive.driveType))
        .Set(QStringLiteral("FileSystem"), Text(mount.fsType))
        .SetLazy(QStringLiteral("FreeSpace"), [reading] { return reading->Available(); })
        .SetLazy(QStringLiteral("Size"), [reading] { return reading->Size(); });
    if (drive.kind == FsKind::Network) {
      // No label that this machine could read, and opening the mount point for the ioctl could
      // wait on the server.
      builder.Set(QStringLiteral("VolumeName"), Variant::null());
    } else {
      builder.SetLazy(QStringLiteral("VolumeName"), [reading] { return reading->Label(); });
    }
    return builder.Build();
  }

  Settings settings_;
  MountAccess access_;
};

}  // namespace

ClassProviderPtr MakeDiskProvider(DiskProviderSettings settings) {
  return std::make_shared<const DiskProvider>(settings);
}

}  // namespace kestrow::wbem
