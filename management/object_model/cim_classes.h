#pragma once
// The management classes this service answers, as their providers and callers see them.

#include "management/object_model/class_schema.h"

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
//   name. CommandLine: the arguments on one line, quoted where needed (command_line.h of the
//   process provider). ExecutablePath: where the program's file is (or was, " (deleted)"). UserName:
//   the name of the user the process runs as (its effective user), or the user's number where
//   no name is known. Status: the kernel's word for its state: "running", "sleeping", "disk sleep",
//   "stopped", "tracing stop", "zombie", "dead", "idle", "parked", "waking", "wakekill".
//   Priority: the kernel's priority as top shows it (20 plus the nice value, for a process that is
//   not scheduled in real time). SessionId: the PID of its session's leader. CreationDate: its
//   start, as a date and time "yyyymmddHHMMSS.mmmmmm+UUU" (local time; UUU the minutes from UTC).
//   WorkingSetSize, PeakWorkingSetSize (the most it has had), VirtualSize: bytes, as decimal text.
//   PageFaults: minor plus major faults. ThreadCount. HandleCount: open file descriptors.
//   KernelModeTime, UserModeTime: CPU time in 100-nanosecond units, as decimal text. StartTime:
//   when the process started, in the kernel's clock ticks since the machine booted, as decimal
//   text; it stays the same for the process's whole life, so with the PID it tells the process
//   apart from a later one that has taken its PID. KernelThread: whether it is a thread of the
//   kernel's own, which no signal ends.
//   CommandLine, ExecutablePath, UserName, PeakWorkingSetSize and CreationDate are read when they
//   are first asked for, and only while the process is the one listed; a property that cannot be
//   read (another user's process, a kernel thread, a zombie, a process that has ended) is Null.
// Methods Terminate (see ProcessTerminateInSchema), SetPriority (ProcessSetPriorityInSchema),
// SendSignal (ProcessSendSignalInSchema) and OpenFiles (ProcessOpenFilesInSchema).
ClassSchemaPtr ProcessSchema();

// Win32_Process.Terminate: ends the process through a signal, provided it is still the process
// that started at StartTime; nothing is signalled otherwise.
//   In: Signal: 15 (SIGTERM, asks the process to end; Null is 15) or 9 (SIGKILL, ends it at once).
//   StartTime: the process's StartTime as it was listed.
//   Out: ReturnValue: 0. ProcessDescriptor: the process's descriptor (a ProcessDescriptor), which
//   becomes readable once the process has exited.
//   Fails with E_NOT_FOUND when the process has ended, also when its PID now names another
//   process; E_FAILED when it has ended but its parent has not yet collected it (a zombie: the
//   description names the parent's PID); E_NOT_SUPPORTED for PID 1 and kernel threads, which no
//   signal ends; E_ACCESS_DENIED when the user may not signal it; E_INVALID_PARAMETER for another
//   signal or without a start time. Nothing is signalled when it fails.
namespace terminate_signal {
inline constexpr std::int32_t End = 15;   // SIGTERM
inline constexpr std::int32_t Kill = 9;   // SIGKILL
}  // namespace terminate_signal
ClassSchemaPtr ProcessTerminateInSchema();
ClassSchemaPtr ProcessTerminateOutSchema();

// Win32_Process.SetPriority: gives every thread of the process the nice value `Nice`, provided it
// is still the process that started at StartTime; nothing is changed otherwise.
//   In: Nice: -20 (the most CPU) to 19 (the least). StartTime: the process's StartTime as listed.
//   Out: ReturnValue: 0. Priority: the process's Priority once changed.
//   Fails with E_NOT_FOUND when the process has ended, also when its PID now names another
//   process; E_ACCESS_DENIED when the user may not give it that value (raising a priority without
//   the right to, another user's process); E_INVALID_PARAMETER for a value outside -20 to 19 or
//   without a start time.
namespace nice_value {
inline constexpr std::int32_t Highest = -20;
inline constexpr std::int32_t Lowest = 19;
}  // namespace nice_value
ClassSchemaPtr ProcessSetPriorityInSchema();
ClassSchemaPtr ProcessSetPriorityOutSchema();

// Win32_Process.SendSignal: sends one signal, named as below, to the process, provided it is
// still the process that started at StartTime; nothing is signalled otherwise.
//   In: Signal: the signal's name, one of those below (without regard to case). StartTime: the
//   process's StartTime as it was listed.
//   Out: as Terminate's (ProcessTerminateOutSchema): ReturnValue 0 and the ProcessDescriptor.
//   Fails as Terminate does, and also with E_NOT_SUPPORTED when the signal cannot act on the
//   process (PID 1 and kernel threads take only the signals they handle) and E_FAILED when the
//   process has ended and waits for its parent to collect it; E_INVALID_PARAMETER for a name
//   not below.
namespace process_signal {
inline constexpr char16_t Hangup[] = u"SIGHUP";
inline constexpr char16_t Interrupt[] = u"SIGINT";
inline constexpr char16_t Quit[] = u"SIGQUIT";
inline constexpr char16_t Kill[] = u"SIGKILL";
inline constexpr char16_t User1[] = u"SIGUSR1";
inline constexpr char16_t User2[] = u"SIGUSR2";
inline constexpr char16_t Terminate[] = u"SIGTERM";
inline constexpr char16_t Continue[] = u"SIGCONT";
inline constexpr char16_t Stop[] = u"SIGSTOP";
}  // namespace process_signal
ClassSchemaPtr ProcessSendSignalInSchema();

// Win32_Process.OpenFiles: the process's open descriptors, provided it is still the process that
// started at StartTime.
//   In: StartTime, as for SendSignal.
//   Out: ReturnValue: 0. Files: an SWbemObjectSet of Kestrow_OpenFile objects, by descriptor
//   number. A descriptor closed while it was read is left out; one whose target cannot be read is
//   listed with Type "unknown" and a Target that says why.
//   Fails with E_NOT_FOUND when the process has ended or its PID now names another process;
//   E_ACCESS_DENIED when the user may not read its descriptors; E_INVALID_PARAMETER without a
//   start time.
ClassSchemaPtr ProcessOpenFilesInSchema();
ClassSchemaPtr ProcessOpenFilesOutSchema();

// Kestrow_OpenFile: one open descriptor of a process.
//   Descriptor: its number. Type: "file", "directory", "socket", "pipe", "anonymous", "device" or
//   "unknown". Target: what it names, as the window shows outside text: the path, or the kernel's
//   name of a socket, pipe or anonymous file ("socket:[4711]").
namespace open_file_type {
inline constexpr char16_t File[] = u"file";
inline constexpr char16_t Directory[] = u"directory";
inline constexpr char16_t Socket[] = u"socket";
inline constexpr char16_t Pipe[] = u"pipe";
inline constexpr char16_t Anonymous[] = u"anonymous";
inline constexpr char16_t Device[] = u"device";
inline constexpr char16_t Unknown[] = u"unknown";
}  // namespace open_file_type
ClassSchemaPtr OpenFileSchema();

}  // namespace kestrow::wbem
