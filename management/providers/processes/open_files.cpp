/*
 * Lists what a process holds open by reading the links in its /proc fd directory. The caller's
 * handle and listed start time are checked first, then each descriptor is read, sorted by number
 * and wrapped in an object of the result set. Everything is read through the process directory
 * opened at the start, so the start-time check and the descriptors concern the same process.
 * Failures that concern the whole process raise, while a single unreadable descriptor becomes an
 * entry of its own and one closed meanwhile is left out.
 */
#include "management/providers/processes/open_files.h"

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/shown_text.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/result_codes.h"
#include "management/object_model/swbem_object_set.h"
#include "management/providers/processes/proc_reader.h"
#include "management/providers/processes/proc_stat.h"
#include "management/linux/open_beneath.h"
#include "management/linux/small_file.h"
#include "management/linux/system_calls.h"
#include "management/linux/unique_fd.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::wbem::proc {
namespace {

// Kinds the kernel names in the link's text rather than by a path.
struct NamedKind {
  std::string_view prefix;
  const char16_t* type;
};

// Matched as prefixes because the rest of the text varies: "socket:[4242]" is a Socket whatever
// its number. No prefix here begins another, so their order does not matter.
constexpr std::array<NamedKind, 3> kNamedKinds{{
    {"socket:[", open_file_type::Socket},
    {"pipe:[", open_file_type::Pipe},
    {"anon_inode:", open_file_type::Anonymous},
}};

// Kinds of what a path names, by its file type.
struct PathKind {
  unsigned fileType;
  const char16_t* type;
};

// Both device kinds share one type, and a FIFO with a path counts as a Pipe just as an unnamed one
// does. File type 0 stands in no row, so it ends as Unknown.
constexpr std::array<PathKind, 6> kPathKinds{{
    {S_IFREG, open_file_type::File},
    {S_IFDIR, open_file_type::Directory},
    {S_IFCHR, open_file_type::Device},
    {S_IFBLK, open_file_type::Device},
    {S_IFIFO, open_file_type::Pipe},
    {S_IFSOCK, open_file_type::Socket},
}};

// No case has a break: each ends in Raise, which must not return, or control would run into the
// next case. Callers pass the error number as a value, so later calls cannot change it before the
// message is made.
[[noreturn]] void Fail(std::int32_t pid, int error) {
  switch (error) {
    case ENOENT:
    case ESRCH:
      Raise(E_NOT_FOUND, QStringLiteral("Not found: process %1 has already ended").arg(pid));
    case EACCES:
    case EPERM:
      Raise(E_ACCESS_DENIED, QStringLiteral("Access denied: the open files of process %1 cannot be read: %2")
                                 .arg(QString::number(pid), qt_error_string(error)));
    case ENOMEM:
      Raise(E_OUT_OF_MEMORY, QStringLiteral("Out of memory: the open files of process %1 cannot be read: %2")
                                 .arg(QString::number(pid), qt_error_string(error)));
    default:
      Raise(E_PROVIDER_FAILURE, QStringLiteral("Provider failure: the open files of process %1 cannot be read: %2")
                                    .arg(QString::number(pid), qt_error_string(error)));
  }
}

// A failed read raises here, while nullopt means that the file was read but no start time could be
// had from it. The caller reports the two differently.
std::optional<std::uint64_t> StartTicks(int processDir, std::int32_t pid, const os::SystemCalls& calls) {
  std::array<char, 4096> buffer{};
  const os::SmallFileRead read = os::ReadSmallFile(processDir, "stat", buffer, 0, calls);
  if (read.error != 0) Fail(pid, read.error);
  const std::optional<ProcStat> stat = ParseProcStat(std::string_view(buffer.data(), read.size));
  return stat ? stat->startTicks : std::nullopt;
}

struct OpenFile {
  std::int32_t descriptor;
  const char16_t* type;
  QString target;
};

// One descriptor, read through the process's fd directory; nullopt when it was closed meanwhile.
std::optional<OpenFile> ReadDescriptor(int fdDir, const char* name, std::int32_t number, const os::SystemCalls& calls) {
  std::array<char, 4096> link{};
  // A link's text comes without a closing NUL, so the returned length alone bounds it.
  const ssize_t length = calls.ReadLinkAt(fdDir, name, link.data(), link.size());
  if (length < 0) {
    const int error = errno;
    // ENOENT means the descriptor was closed after the directory listed it, which is ordinary for
    // a running process. Other errors still give an entry, so the descriptor does not vanish from
    // the list.
    if (error == ENOENT) return std::nullopt;
    return OpenFile{number, open_file_type::Unknown,
                    QStringLiteral("(cannot be read: %1)").arg(qt_error_string(error))};
  }
  const std::string_view target(link.data(), static_cast<std::size_t>(length));
  // What a path names, by its file type: a look at the inode the descriptor holds, without asking
  // a network or user-space filesystem to bring its attributes up to date.
  unsigned fileType = 0;
  struct statx info {};
  // Only targets that are paths need this look, as the others are told apart by their prefix. The
  // flags do not ask for the link itself, so the call follows it to the open file. The mask is
  // checked because statx can succeed without filling in the type; then fileType stays 0.
  if (!target.empty() && target.front() == '/' &&
      calls.Statx(fdDir, name, AT_STATX_DONT_SYNC, STATX_TYPE, info) == 0 && (info.stx_mask & STATX_TYPE) != 0) {
    fileType = info.stx_mode & S_IFMT;
  }
  QString shown = ShownText(target);
  // Reading a link cuts long text without an error, so a filled buffer is the only sign that some
  // may be lost.
  if (static_cast<std::size_t>(length) == link.size()) shown += QStringLiteral(" (cut short)");
  return OpenFile{number, OpenFileType(target, fileType), std::move(shown)};
}

}  // namespace

const char16_t* OpenFileType(std::string_view target, unsigned fileType) {
  for (const NamedKind& kind : kNamedKinds) {
    if (target.starts_with(kind.prefix)) return kind.type;
  }
  if (!target.starts_with('/')) return open_file_type::Unknown;
  for (const PathKind& kind : kPathKinds) {
    if (kind.fileType == fileType) return kind.type;
  }
  return open_file_type::Unknown;
}

SWbemObjectPtr ReadOpenFiles(const QString& procRoot, const QString& handle, const SWbemObjectPtr& inParams,
                             const os::SystemCalls& calls) {
  // 1. Which process, and the start time it was listed with.
  const std::optional<std::int32_t> pid = PidFromName(handle.toStdString());
  // The handle must be a plain decimal PID: "007", "12x" and "0" are refused. The path below is
  // built from the parsed number, never from the handle's own text.
  if (!pid) Raise(E_NOT_FOUND, QStringLiteral("Not found: no process has the handle \"%1\"").arg(handle));
  const Variant listed = inParams && inParams->Has(QStringLiteral("StartTime"))
                             ? inParams->Get(QStringLiteral("StartTime"))
                             : Variant::null();
  const QString listedStart = listed.isNull() || listed.isEmpty() ? QString() : ToText(listed);
  // Null parameters, a missing StartTime and an empty one all end here, before anything is opened.
  if (listedStart.isEmpty()) {
    Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: without its start time, process %1 cannot be told "
                                              "from a later process with its PID")
                                   .arg(*pid));
  }

  // 2. Its directory, held: once the process has gone, reads through it fail rather than reach
  // whatever takes the PID next.
  const QByteArray dirPath = QFile::encodeName(procRoot + u'/' + QString::number(*pid));
  const os::UniqueFd processDir(calls.OpenAt(AT_FDCWD, dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), calls);
  if (!processDir) Fail(*pid, errno);
  const std::optional<std::uint64_t> start = StartTicks(processDir.get(), *pid, calls);
  if (!start) Raise(E_FAILED, QStringLiteral("Generic failure: the start time of process %1 cannot be read").arg(*pid));
  // A PID can be reused, but the later process has another start time. The two are compared as
  // decimal text: 81234 ticks match only a listed "81234".
  if (QString::number(*start) != listedStart) {
    Raise(E_NOT_FOUND,
          QStringLiteral("Not found: process %1 has ended, and its PID now belongs to another process").arg(*pid));
  }

  // 3. Each descriptor; one that cannot be read says so, and the rest are read.
  const os::UniqueFd fdDir = os::OpenBeneath(processDir.get(), "fd", O_RDONLY | O_DIRECTORY, calls);
  if (!fdDir) Fail(*pid, errno);
  // The listing's own descriptor, which the directory stream takes over.
  os::UniqueFd listing(calls.OpenAt(fdDir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), calls);
  if (!listing) Fail(*pid, errno);
  // fdDir stays apart from the stream's descriptor, so the links can be read through it while the
  // listing goes on.
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr) Fail(*pid, errno);
  // Released only after success: from then on closedir closes the descriptor, and keeping it here
  // too would close it twice. Had fdopendir failed, listing would still own it.
  listing.release();
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<OpenFile> files;
  for (;;) {
    // readdir returns null both at the end and on an error, and sets errno only for the error. It
    // is cleared each round because ReadDescriptor may have left a value behind.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) Fail(*pid, errno);
      break;
    }
    // PidFromName refuses a leading zero, so descriptor 0, usually standard input, needs its own
    // test.
    const std::optional<std::int32_t> number = entry->d_name[0] == '0' && entry->d_name[1] == '\0'
                                                    ? std::optional<std::int32_t>(0)
                                                    : PidFromName(entry->d_name);
    if (!number) continue;  // "." and ".."
    if (std::optional<OpenFile> file = ReadDescriptor(fdDir.get(), entry->d_name, *number, calls)) {
      files.push_back(std::move(*file));
    }
  }
  // readdir promises no order. Descriptor numbers are unique within a process, so no two entries
  // tie.
  std::sort(files.begin(), files.end(),
            [](const OpenFile& a, const OpenFile& b) { return a.descriptor < b.descriptor; });

  // 4. As objects, by descriptor number.
  std::vector<SWbemObjectPtr> objects;
  objects.reserve(files.size());
  for (OpenFile& file : files) {
    objects.push_back(SWbemObject::Builder(OpenFileSchema())
                          .Set(QStringLiteral("Descriptor"), Variant(file.descriptor))
                          .Set(QStringLiteral("Type"), Variant(QString::fromUtf16(file.type)))
                          .Set(QStringLiteral("Target"), Variant(std::move(file.target)))
                          .Build());
  }
  // ReturnValue is 0 whenever this point is reached, since failures have raised before it. A
  // process with nothing open gives an empty set rather than null.
  return SWbemObject::Builder(ProcessOpenFilesOutSchema())
      .Set(QStringLiteral("ReturnValue"), Variant(std::int32_t{0}))
      .Set(QStringLiteral("Files"), Variant(ObjectRef(std::make_shared<SWbemObjectSet>(std::move(objects)))))
      .Build();
}

}  // namespace kestrow::wbem::proc
