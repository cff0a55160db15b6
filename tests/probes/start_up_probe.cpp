// Runs the program's start-up in a process of its own under conditions a test cannot make inside
// its own process: few threads to be had, or no memory when the first failure is trapped.
//
//   start_up_probe threads N paint     at most N more threads; start the paint threads, open and
//                                      paint the window, print "started K painted", status 0
//                                      (no paint thread at all: the program's one line, status 2)
//   start_up_probe threads N exec PROGRAM ARGS...
//                                      at most N more threads, then run PROGRAM
//   start_up_probe out-of-memory       the first failure ever trapped is std::bad_alloc while no
//                                      allocation succeeds; print its number and description
//
// Status 77: the condition cannot be made here (say, no user ID of its own to limit).

#include "app/runtime/errors.h"
#include "app/start_up_limits.h"
#include "app/runtime/protection.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/providers/machine_providers.h"
#include "management/service/service_locator.h"

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#if defined(__SANITIZE_THREAD__)
#define KESTROW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTROW_THREAD_SANITIZER 1
#endif
#endif

namespace {

constexpr int kCannotProbe = 77;

// Every plain allocation through operator new fails while this is set.
std::atomic<bool> refuseAllocations{false};

void* Allocate(std::size_t size) {
  if (refuseAllocations.load(std::memory_order_relaxed)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

// The threads of the processes in /proc whose real user ID is `uid`.
long ThreadsOfUser(uid_t uid, bool selfOnly) {
  long threads = 0;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (selfOnly && name != std::to_string(::getpid())) continue;
    std::ifstream status("/proc/" + name + "/status");
    std::string key;
    long realUid = -1;
    long count = 0;
    while (status >> key) {
      if (key == "Uid:") status >> realUid;
      if (key == "Threads:") status >> count;
    }
    if (realUid == static_cast<long>(uid)) threads += count;
  }
  ::closedir(dir);
  return threads;
}

// From now on this process can start `more` threads. As root, which no thread limit holds, it
// first becomes a user of its own that runs nothing else.
bool LimitThreads(int more) {
  if (::geteuid() == 0) {
    const uid_t uid = 2'000'000'000u + static_cast<uid_t>(::getpid());
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      return false;
    }
  }
  const long now = ThreadsOfUser(::getuid(), false);
  if (now <= 0) return false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  limit.rlim_cur = static_cast<rlim_t>(now + more);
  return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

// The threads of this process that Qt's pool runs, by the name it gives them.
int PoolThreadsRunning() {
  int threads = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "Thread (pooled)") ++threads;
  }
  ::closedir(dir);
  return threads;
}

// As the program starts: the window opens and paints, then Exit ends it.
int PaintWindow(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return kestrow::RunWithPaintThreads([] {
    auto dispatcher = std::make_shared<kestrow::QtEventDispatcher>();
    auto locator = std::make_shared<kestrow::wbem::ServiceLocator>(kestrow::wbem::MachineProviders(), dispatcher);
    kestrow::frmLumbrel window(locator);
    window.show();
    const QPixmap shown = window.grab();
    // Fills wide enough that the raster engine spreads them over the pool's threads.
    QImage image(1600, 1200, QImage::Format_ARGB32_Premultiplied);
    for (int round = 0; round < 20; ++round) {
      QPainter painter(&image);
      QLinearGradient gradient(0, 0, 1600, 1200);
      gradient.setColorAt(0, QColor(10 * round, 0, 0, 128));
      gradient.setColorAt(1, QColor(0, 0, 255, 200));
      painter.fillRect(image.rect(), gradient);
      painter.drawImage(QPoint(0, 0), image.scaled(800, 600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    std::printf("started %d %s\n", PoolThreadsRunning(), shown.isNull() ? "not painted" : "painted");
    QTimer::singleShot(0, &window, [&window] { window.cmdExit_Click(); });
    return QApplication::exec();
  });
}

int FirstFailureOutOfMemory() {
  std::int32_t number = 0;
  refuseAllocations = true;
  kestrow::WholeBodyTrap([] { throw std::bad_alloc(); }, [&number] { number = kestrow::Err().Number; });
  refuseAllocations = false;
  std::printf("%d %s\n", number, kestrow::Err().Description.toUtf8().constData());
  return 0;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "out-of-memory") return FirstFailureOutOfMemory();
  if (mode == "threads" && argc > 3) {
#ifdef KESTROW_THREAD_SANITIZER
    // It cannot see the locks inside Qt's thread pool, so the paint threads look like races to it.
    std::fprintf(stderr, "start_up_probe: the paint threads are not probed under ThreadSanitizer\n");
    return kCannotProbe;
#endif
    if (!LimitThreads(std::atoi(argv[2]))) {
      std::fprintf(stderr, "start_up_probe: cannot limit the threads of this process\n");
      return kCannotProbe;
    }
    const std::string then = argv[3];
    if (then == "paint") return PaintWindow(1, argv);
    if (then == "exec" && argc > 4) {
      ::execv(argv[4], argv + 4);
      std::perror("start_up_probe: exec");
      return kCannotProbe;
    }
  }
  std::fprintf(stderr, "usage: start_up_probe threads N paint | threads N exec PROGRAM ... | out-of-memory\n");
  return 64;
}
