// A tiny FUSE filesystem for the machine tests that can be told to stop answering.
//
//   kestrow_stuck_fs MOUNTPOINT SUBTYPE [MODE [SOURCE]]
//
// Mounts itself at MOUNTPOINT (as root; the mount table shows "fuse.SUBTYPE", so it can stand
// for mergerfs, bindfs or sshfs, with SOURCE as the mount's source; SUBTYPE "blk" mounts it as
// fuseblk over the block device SOURCE, as ntfs-3g does) and serves a root directory holding a file "hello" and two empty
// directories "local" and "vol", with 10 MiB of which 5 MiB are free. It prints "mounted" once
// the mount is made, then reads one word a line from its standard input, switches to that mode
// and prints "ok":
//
//   answer        every request is answered; those held so far are answered now
//   statfs-hangs  free-space requests are held, never answered
//   all-hang      every request is held (the connection's set-up and forgets still go through)
//
// MODE is the mode to start in (answer by default). At the end of its input it ends at once;
// closing its device aborts the connection, so nothing waits on it any more. It can also be
// stopped with SIGSTOP, which holds every request the same way.

#define FUSE_USE_VERSION 35

#include <fuse_lowlevel.h>
#include <linux/fuse.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Mode { Answer, StatfsHangs, AllHang };

bool ParseMode(const std::string& word, Mode& mode) {
  if (word == "answer") {
    mode = Mode::Answer;
  } else if (word == "statfs-hangs") {
    mode = Mode::StatfsHangs;
  } else if (word == "all-hang") {
    mode = Mode::AllHang;
  } else {
    return false;
  }
  return true;
}

// ---- the tree ------------------------------------------------------------------------------------

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
constexpr fuse_ino_t kHello = 2;
constexpr fuse_ino_t kLocal = 3;
constexpr fuse_ino_t kVol = 4;
constexpr char kHelloText[] = "hello from kestrow\n";

struct Node {
  fuse_ino_t ino;
  const char* name;
  bool directory;
};

constexpr Node kNodes[] = {{kRoot, ".", true}, {kHello, "hello", false}, {kLocal, "local", true}, {kVol, "vol", true}};

const Node* NodeOf(fuse_ino_t ino) {
  for (const Node& node : kNodes) {
    if (node.ino == ino) return &node;
  }
  return nullptr;
}

struct stat StatOf(const Node& node) {
  struct stat st {};
  st.st_ino = node.ino;
  st.st_mode = node.directory ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  st.st_nlink = node.directory ? 2 : 1;
  st.st_size = node.directory ? 0 : static_cast<off_t>(sizeof kHelloText - 1);
  return st;
}

// Nothing is cached in the kernel: every path walk and every stat asks again.
constexpr double kNoCaching = 0.0;

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (parent != kRoot) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  for (const Node& node : kNodes) {
    if (node.ino != kRoot && std::strcmp(node.name, name) == 0) {
      fuse_entry_param entry{};
      entry.ino = node.ino;
      entry.attr = StatOf(node);
      entry.attr_timeout = kNoCaching;
      entry.entry_timeout = kNoCaching;
      fuse_reply_entry(req, &entry);
      return;
    }
  }
  fuse_reply_err(req, ENOENT);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  const Node* node = NodeOf(ino);
  if (node == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const struct stat st = StatOf(*node);
  fuse_reply_attr(req, &st, kNoCaching);
}

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  if (ino != kRoot) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  std::vector<char> buffer(size);
  size_t used = 0;
  const char* names[] = {".", "..", "hello", "local", "vol"};
  const fuse_ino_t inos[] = {kRoot, kRoot, kHello, kLocal, kVol};
  for (off_t i = offset; i < static_cast<off_t>(std::size(names)); ++i) {
    struct stat st {};
    st.st_ino = inos[i];
    st.st_mode = inos[i] == kHello ? S_IFREG : S_IFDIR;
    const size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, names[i], &st, i + 1);
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (ino != kHello) {
    fuse_reply_err(req, ino == kRoot || NodeOf(ino) != nullptr ? EISDIR : ENOENT);
    return;
  }
  fuse_reply_open(req, fi);
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info*) {
  const size_t length = sizeof kHelloText - 1;
  const size_t start = std::min(length, static_cast<size_t>(offset));
  fuse_reply_buf(req, kHelloText + start, std::min(size, length - start));
}

void StatFs(fuse_req_t req, fuse_ino_t) {
  struct statvfs vfs {};
  vfs.f_bsize = 4096;
  vfs.f_frsize = 4096;
  vfs.f_blocks = 2560;  // 10 MiB
  vfs.f_bfree = 1280;
  vfs.f_bavail = 1280;  // 5 MiB
  vfs.f_files = 16;
  vfs.f_ffree = 12;
  vfs.f_namemax = 255;
  fuse_reply_statfs(req, &vfs);
}

// ---- holding requests ------------------------------------------------------------------------------

// Requests are held as they arrive from the kernel, before the library sees them, so that every
// kind of request can be held without a handler for it.
class Holder {
 public:
  Holder(fuse_session* session, Mode mode) : session_(session), mode_(mode) {}

  // Whether the request in `buf` is to be held; if so it is kept for later.
  bool HoldIfDue(const fuse_buf& buf) {
    if (buf.size < sizeof(fuse_in_header) || (buf.flags & FUSE_BUF_IS_FD) != 0) return false;
    fuse_in_header header;
    std::memcpy(&header, buf.mem, sizeof header);
    std::lock_guard lock(mutex_);
    if (!Due(header.opcode)) return false;
    held_.emplace_back(static_cast<const char*>(buf.mem), static_cast<const char*>(buf.mem) + buf.size);
    return true;
  }

  // Switches to `mode`; back to answering, the requests held so far are answered now.
  void Switch(Mode mode) {
    std::vector<std::vector<char>> release;
    {
      std::lock_guard lock(mutex_);
      mode_ = mode;
      if (mode == Mode::Answer) release.swap(held_);
    }
    for (std::vector<char>& request : release) {
      fuse_buf buf{};
      buf.size = request.size();
      buf.mem = request.data();
      fuse_session_process_buf(session_, &buf);
    }
  }

 private:
  bool Due(std::uint32_t opcode) const {
    switch (mode_) {
      case Mode::Answer:
        return false;
      case Mode::StatfsHangs:
        return opcode == FUSE_STATFS;
      case Mode::AllHang:
        return opcode != FUSE_INIT && opcode != FUSE_FORGET && opcode != FUSE_BATCH_FORGET &&
               opcode != FUSE_INTERRUPT && opcode != FUSE_DESTROY;
    }
    return false;
  }

  fuse_session* const session_;
  std::mutex mutex_;
  Mode mode_;
  std::vector<std::vector<char>> held_;
};

// Reads modes from standard input; at its end the process ends (its device closes with it).
void Control(Holder& holder) {
  std::string word;
  while (std::getline(std::cin, word)) {
    Mode mode;
    if (!ParseMode(word, mode)) {
      std::printf("unknown mode %s\n", word.c_str());
    } else {
      holder.Switch(mode);
      std::printf("ok\n");
    }
    std::fflush(stdout);
  }
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  Mode mode = Mode::Answer;
  if (argc < 3 || argc > 5 || (argc >= 4 && !ParseMode(argv[3], mode)) || (argc < 5 && std::strcmp(argv[2], "blk") == 0)) {
    std::fprintf(stderr, "usage: %s MOUNTPOINT SUBTYPE [answer|statfs-hangs|all-hang [SOURCE]]\n", argv[0]);
    return 2;
  }
  const std::string source = argc == 5 ? argv[4] : std::string("kestrow-") + argv[2];
  const std::string options = std::strcmp(argv[2], "blk") == 0
                                  ? "-oblkdev,fsname=" + source
                                  : std::string("-osubtype=") + argv[2] + ",fsname=" + source;
  char* fuseArgv[] = {argv[0], const_cast<char*>(options.c_str())};
  fuse_args args = FUSE_ARGS_INIT(2, fuseArgv);

  fuse_lowlevel_ops ops{};
  ops.lookup = Lookup;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.statfs = StatFs;
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (session == nullptr) return 1;
  if (fuse_session_mount(session, argv[1]) != 0) {
    std::fprintf(stderr, "cannot mount at %s\n", argv[1]);
    return 1;
  }
  std::printf("mounted\n");
  std::fflush(stdout);

  Holder holder(session, mode);
  std::thread control(Control, std::ref(holder));
  control.detach();

  fuse_buf buf{};
  while (!fuse_session_exited(session)) {
    const int got = fuse_session_receive_buf(session, &buf);
    if (got == -EINTR) continue;
    if (got <= 0) break;
    fuse_buf request = buf;
    request.size = static_cast<size_t>(got);
    if (holder.HoldIfDue(request)) continue;
    fuse_session_process_buf(session, &request);
  }
  std::free(buf.mem);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  return 0;
}
