// The window over this machine's real data while the process has no file descriptor left: a
// listing and the disk checks fail with the cause named, nothing aborts or hangs, and once
// descriptors are to be had again the same window works as before.

#include "app/controls/message_box.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/providers/machine_providers.h"
#include "management/service/service_locator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define KESTROW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROW_SANITIZED 1
#endif
#endif

namespace kestrow {
namespace {

// Lowers this process's soft descriptor limit to the lowest free descriptor number, so that no
// descriptor can be opened, for its lifetime.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ok_ = ok_ && lowestFree >= 0;
    if (!ok_) return;
    ::close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~NoFreeDescriptors() { Restore(); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  bool ok() const { return ok_; }
  // True when no descriptor can be opened now.
  static bool NoneFree() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == EMFILE;
  }
  void Restore() {
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    ok_ = false;
  }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

void RunUntil(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(OutOfDescriptors, ReportsTheCauseAndTheWindowStaysUsable) {
#ifdef KESTROW_SANITIZED
  // The sanitizers test whether memory is readable through a pipe; with no descriptor free, each
  // such test fails and they report objects as invalid that are not.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  auto dispatcher = std::make_shared<QtEventDispatcher>();
  auto locator = std::make_shared<wbem::ServiceLocator>(wbem::MachineProviders(), dispatcher);
  QStringList messages;
  MessageBoxPresenter previous = SetMessageBoxPresenter([&](const QString& text) { messages << text; });
  auto window = std::make_unique<frmLumbrel>(locator);
  ASSERT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
  {
    // The font files are open before the descriptors run out, as in a program that has drawn text.
    QImage small(200, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&small);
    painter.setFont(window->font());
    painter.drawText(small.rect(), QStringLiteral("Win32 Processes 0123456789"));
  }

  NoFreeDescriptors limit;
  ASSERT_TRUE(limit.ok());
  ASSERT_TRUE(NoFreeDescriptors::NoneFree());

  // The first showing paints the whole window, and the list view a listing fills.
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->cmdGetProcesses_Click();
  RunUntil([&] { return window->isEnabled(); });
  EXPECT_TRUE(window->isEnabled());
  ASSERT_EQ(messages.size(), 1) << messages.join(u'|').toStdString();
  EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Error: Provider failure: "))) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].endsWith(QStringLiteral(": Too many open files [0x80041004]"))) << messages[0].toStdString();

  window->txtMinSize->setText(QStringLiteral("1e12"));
  window->cmdCheckDiskQuery_Click();
  window->cmdCheckDiskEnum_Click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->isEnabled());
  ASSERT_EQ(messages.size(), 3) << messages.join(u'|').toStdString();
  for (int i = 1; i <= 2; ++i) {
    EXPECT_TRUE(messages[i].startsWith(QStringLiteral("An error has ocurred: Provider failure: cannot read the mount table")))
        << messages[i].toStdString();
    EXPECT_TRUE(messages[i].endsWith(QStringLiteral(": Too many open files"))) << messages[i].toStdString();
  }
  EXPECT_TRUE(NoFreeDescriptors::NoneFree());

  // With descriptors again, the same window lists and checks.
  limit.Restore();
  messages.clear();
  window->cmdGetProcesses_Click();
  RunUntil([&] { return window->isEnabled(); });
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
  EXPECT_GT(window->ListView->ListItems().Count(), 0);
  window->cmdCheckDiskQuery_Click();
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
  EXPECT_TRUE(window->isEnabled());

  window.reset();
  SetMessageBoxPresenter(std::move(previous));
}

}  // namespace
}  // namespace kestrow
