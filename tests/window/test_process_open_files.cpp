// Open Files on the selected row of the process list, through the list's own menu: a window of the
// child's descriptors (a file, a pipe and a socket among them) that a screen reader can read, whose
// lines copy with Ctrl+C and which Esc closes; the refusals in the failure box; and a service that
// does not answer, given up at the deadline while the window goes on.

#include "app/controls/detail_window.h"
#include "management/object_model/class_provider.h"
#include "management/object_model/result_codes.h"
#include "tests/support/child_process.h"
#include "tests/window/listed_process_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrow::testing::reports {
namespace {

constexpr int kWaitMs = 20'000;

// A child of this test that holds `fds` (and whatever else it inherited) until it is killed.
ChildProcess HoldingChild(std::initializer_list<int> fds) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  for (const int fd : fds) ::close(fd);
  return ChildProcess::Adopt(pid);
}

std::string InodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? std::to_string(st.st_ino) : std::string();
}

DetailWindow* OpenDetailWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<DetailWindow*>(widget); window != nullptr && window->isVisible()) return window;
  }
  return nullptr;
}

class OpenFilesTest : public ListedProcessTest {
 public:
  // Chooses Open Files for the selected row and runs the service's answer once it has come.
  void OpenFiles() {
    const int before = dispatcher->PostedTotal();
    Choose({Qt::Key_F});  // Open &Files
    ASSERT_TRUE(dispatcher->WaitForPosted(before + 1, std::chrono::milliseconds(kWaitMs)));
    // The out-parameters come before the completion: both, when the call succeeds.
    QTest::qWait(0);
    dispatcher->WaitForPosted(before + 2, std::chrono::milliseconds(200));
    dispatcher->RunPending();
  }
};

TEST(ProcessOpenFiles, AChildsFilePipeAndSocketInAWindowOfTheirOwn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("held file")));
  const int file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  int pipeEnds[2];
  int sockets[2];
  ASSERT_GE(file, 0);
  ASSERT_EQ(::pipe2(pipeEnds, 0), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const std::string pipeInode = InodeOf(pipeEnds[0]);
  const std::string socketInode = InodeOf(sockets[0]);
  const QString fileFd = QString::number(file);
  const QString pipeFd = QString::number(pipeEnds[0]);
  const QString socketFd = QString::number(sockets[0]);
  ChildProcess child = HoldingChild({file, pipeEnds[0], pipeEnds[1], sockets[0], sockets[1]});

  OpenFilesTest t;
  t.List({SimpleProcess("init", 1), ListedRow("holder", child.pid(), child.StartTime())});
  t.Select(1);
  t.OpenFiles();
  ASSERT_TRUE(QTest::qWaitFor([] { return OpenDetailWindow() != nullptr; }, kWaitMs));
  DetailWindow* shown = OpenDetailWindow();
  EXPECT_EQ(shown->Title(), QStringLiteral("Open files of \"holder\" (PID %1)").arg(child.pid()));
  EXPECT_TRUE(t.recorder.Texts().isEmpty());

  QStringList lines;
  for (int i = 0; i < shown->RowCount(); ++i) lines << shown->Row(i).join(u'\t');
  EXPECT_TRUE(lines.contains(fileFd + QStringLiteral("\tfile\t") + QFile::decodeName(path))) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.contains(pipeFd + QStringLiteral("\tpipe\tpipe:[%1]").arg(QString::fromStdString(pipeInode))))
      << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.contains(socketFd + QStringLiteral("\tsocket\tsocket:[%1]").arg(QString::fromStdString(socketInode))))
      << lines.join(u'\n').toStdString();

  // A screen reader finds the table under the window's title.
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(shown->Table());
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(table->text(QAccessible::Name).isEmpty());

  // Ctrl+C copies the selected lines, as shown.
  shown->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
  shown->Table()->setFocus();
  shown->Table()->selectAll();
  QApplication::clipboard()->clear();
  QTest::keyClick(shown->Table(), Qt::Key_C, Qt::ControlModifier);
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.contains(pipeFd + QStringLiteral("\tpipe\tpipe:[%1]").arg(QString::fromStdString(pipeInode))))
      << copied.toStdString();

  // Esc closes it, and only it.
  QTest::keyClick(shown->Table(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([] { return OpenDetailWindow() == nullptr; }, kWaitMs));
  EXPECT_TRUE(t.window->isVisible());
  EXPECT_TRUE(child.Running());
}

TEST(ProcessOpenFiles, APidTakenByALaterProcessIsRefused) {
  ChildProcess child = ChildProcess::Sleeping();
  OpenFilesTest t;
  t.List({ListedRow("sleep", child.pid(), QString::number(child.StartTime().toULongLong() - 1))});
  t.Select(0);
  t.OpenFiles();
  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Not found: process %1 has ended, and its PID now belongs to another "
                                       "process [0x80041002]")
                            .arg(child.pid())});
  EXPECT_EQ(OpenDetailWindow(), nullptr);
}

TEST(ProcessOpenFiles, AnotherUsersProcessIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may read every process's descriptors; this runs in the unprivileged run";
  // PID 1 is root's.
  OpenFilesTest t;
  t.List({ListedRow("init", 1, StartTimeOf(1))});
  t.Select(0);
  t.OpenFiles();
  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Access denied: the open files of process 1 cannot be read: Permission "
                                       "denied [0x80041003]")});
  EXPECT_EQ(OpenDetailWindow(), nullptr);
}

// Methods that do not answer until the test lets them.
class HeldMethods final : public wbem::ClassProvider {
 public:
  wbem::ClassSchemaPtr schema() const override { return wbem::ProcessSchema(); }
  void Enumerate(const wbem::EmitFn&, std::stop_token) const override {}
  wbem::SWbemObjectPtr ExecMethod(const QString&, const QString&, const wbem::SWbemObjectPtr&) const override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return release_; });
    Raise(wbem::E_FAILED, QStringLiteral("Generic failure: let go"));
  }
  void Release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  bool release_ = false;
};

TEST(ProcessOpenFiles, AServiceThatDoesNotAnswerIsGivenUpAtTheDeadlineWhileTheWindowGoesOn) {
  auto held = std::make_shared<HeldMethods>();
  // The worker is let go however the test ends.
  const std::unique_ptr<HeldMethods, void (*)(HeldMethods*)> letGo(held.get(), [](HeldMethods* m) { m->Release(); });
  OpenFilesTest t;
  t.processes->AddRow(ListedRow("stuck", 4242, QStringLiteral("1")));
  t.MakeWindow();
  t.processes->SetMethods(held);
  t.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(t.window.get()));
  t.ListAll(1);
  t.Select(0);
  t.Choose({Qt::Key_F});
  EXPECT_TRUE(t.window->isEnabled()) << "the window is not held";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t.recorder.Texts().isEmpty(); }, kWaitMs));
  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Call cancelled: the open files of process 4242 were not read within 10 "
                                       "seconds [0x80041032]")});
  held->Release();
  // The late answer reaches nobody.
  QTest::qWait(100);
  t.dispatcher->RunPending();
  EXPECT_EQ(t.recorder.Texts().size(), 1);
  EXPECT_EQ(OpenDetailWindow(), nullptr);
}

}  // namespace
}  // namespace kestrow::testing::reports
