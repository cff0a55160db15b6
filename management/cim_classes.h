#pragma once
// The management classes this service answers, as their providers and callers see them.

#include "management/class_schema.h"

#include <cstdint>

namespace kestrow::wbem {

// Win32_LogicalDisk.DriveType codes.
namespace drive_type {
inline constexpr std::int32_t Unknown = 0;
inline constexpr std::int32_t Removable = 2;
inline constexpr std::int32_t LocalDisk = 3;  // a local fixed disk
inline constexpr std::int32_t Network = 4;
inline constexpr std::int32_t Optical = 5;
inline constexpr std::int32_t RamDisk = 6;
}  // namespace drive_type

// Win32_LogicalDisk: one instance per drive (a mounted filesystem that df would list).
//   DeviceID (key), Name, Caption: the mount point. DriveType: one of the codes above. FileSystem:
//   the filesystem type. FreeSpace, Size: bytes available to the user and in all, as decimal
//   text. VolumeName: the label.
ClassSchemaPtr LogicalDiskSchema();

// Win32_Process: one instance per process.
//   Handle (key, decimal text) and ProcessId: the PID. ParentProcessId. Name, Caption: the command
//   name. Priority: the kernel's priority as top shows it. WorkingSetSize, VirtualSize: bytes, as
//   decimal text. PageFaults: minor plus major faults. ThreadCount. HandleCount: open file
//   descriptors. KernelModeTime, UserModeTime: CPU time in 100-nanosecond units, as decimal text.
ClassSchemaPtr ProcessSchema();

}  // namespace kestrow::wbem
