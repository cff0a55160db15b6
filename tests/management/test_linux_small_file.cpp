// Reading small files whole: what fits, what does not, and the calls that come back early.
#include "management/linux/small_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

namespace kestrow::os {
namespace {

class SmallFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  std::string Write(const char* name, const std::string& content) {
    QFile file(dir_.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The size is passed explicitly, so content holding zero bytes is written whole.
    file.write(content.data(), static_cast<qint64>(content.size()));
    return file.fileName().toStdString();
  }

  QTemporaryDir dir_;
};

// Every read gives at most one byte, and every other call is interrupted first.
class Reluctant final : public SystemCalls {
 public:
  int OpenAt(int dirFd, const char* path, int flags) const override {
    // The flag flips before it is tested, so the first call fails with EINTR and its retry goes
    // through. Read shares the flag.
    if (interruptNext_ = !interruptNext_; interruptNext_) {
      errno = EINTR;
      return -1;
    }
    return SystemCalls::OpenAt(dirFd, path, flags);
  }
  ssize_t Read(int fd, void* buffer, std::size_t size) const override {
    if (interruptNext_ = !interruptNext_; interruptNext_) {
      errno = EINTR;
      return -1;
    }
    return SystemCalls::Read(fd, buffer, std::min<std::size_t>(size, 1));
  }
  mutable bool interruptNext_ = false;
};

// Opens as the machine does; the read after `goodReads` reads fails with `error`.
class FailingRead final : public SystemCalls {
 public:
  FailingRead(int goodReads, int error) : goodReads_(goodReads), error_(error) {}
  ssize_t Read(int fd, void* buffer, std::size_t size) const override {
    // Counts down past zero, so exactly one read fails; a caller that wrongly retried would get
    // data again and miss the error.
    if (goodReads_-- == 0) {
      errno = error_;
      return -1;
    }
    // Three bytes at most, so that a short file is not finished before the failing read is
    // reached.
    return SystemCalls::Read(fd, buffer, std::min<std::size_t>(size, 3));
  }
  mutable int goodReads_;
  int error_;
};

TEST_F(SmallFileTest, AFileIsReadWholeOrSaidToBeCut) {
  struct Case {
    std::size_t fileBytes;
    std::size_t bufferBytes;
    std::size_t read;
    bool cut;
  };
  // The edge is 8 against 9 bytes into 8: a buffer filled exactly is still a whole file, and one
  // byte more makes it cut.
  for (const Case c : {Case{0, 8, 0, false}, Case{5, 8, 5, false}, Case{8, 8, 8, false}, Case{9, 8, 8, true},
                       Case{100, 8, 8, true}}) {
    SCOPED_TRACE(testing::Message() << c.fileBytes << " bytes into " << c.bufferBytes);
    std::string content(c.fileBytes, 'x');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    const std::string path = Write("f", content);
    std::array<char, 64> buffer{};
    const SmallFileRead read = ReadSmallFile(AT_FDCWD, path.c_str(), std::span(buffer.data(), c.bufferBytes));
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.size, c.read);
    EXPECT_EQ(read.cut, c.cut);
    // A cut read is not ok, though its error is 0.
    EXPECT_EQ(read.ok(), !c.cut);
    EXPECT_EQ(std::string(buffer.data(), read.size), content.substr(0, c.read));

    const SmallFileText text = ReadSmallFile(AT_FDCWD, path.c_str(), c.bufferBytes);
    EXPECT_EQ(text.error, 0);
    EXPECT_EQ(text.cut, c.cut);
    EXPECT_EQ(text.text, content.substr(0, c.read));
  }
}

TEST_F(SmallFileTest, AFileFarLongerThanOneReadIsReadToItsBound) {
  std::string content(200000, '\0');
  // The pattern repeats every 251 bytes, out of step with power-of-two blocks, so a block lost or
  // read twice shows up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const std::string path = Write("long", content);

  const SmallFileText whole = ReadSmallFile(AT_FDCWD, path.c_str(), std::size_t{1} << 20);
  EXPECT_TRUE(whole.ok());
  EXPECT_EQ(whole.text, content);

  // 70000 is no multiple of 4096, so the bound falls inside a block.
  const SmallFileText cut = ReadSmallFile(AT_FDCWD, path.c_str(), 70000);
  EXPECT_EQ(cut.error, 0);
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.text, content.substr(0, 70000));
}

TEST_F(SmallFileTest, InterruptedCallsAndShortReadsStillReadItAll) {
  // Seventeen bytes, so at one byte a read the content takes seventeen successful reads, each
  // after an interrupted one.
  const std::string path = Write("f", "1 (init) S 0 1 1\n");
  const Reluctant calls;
  std::array<char, 64> buffer{};
  const SmallFileRead read = ReadSmallFile(AT_FDCWD, path.c_str(), buffer, 0, calls);
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(std::string(buffer.data(), read.size), "1 (init) S 0 1 1\n");

  const SmallFileText text = ReadSmallFile(AT_FDCWD, path.c_str(), 64, 0, calls);
  EXPECT_TRUE(text.ok());
  EXPECT_EQ(text.text, "1 (init) S 0 1 1\n");
}

TEST_F(SmallFileTest, AFailedOpenOrReadGivesItsError) {
  std::array<char, 16> buffer{};
  EXPECT_EQ(ReadSmallFile(AT_FDCWD, dir_.filePath("missing").toUtf8().constData(), buffer).error, ENOENT);
  EXPECT_EQ(ReadSmallFile(AT_FDCWD, dir_.filePath("missing").toUtf8().constData(), 16).error, ENOENT);

  const std::string path = Write("f", "0123456789");
  // Two good reads give 6 of the 10 bytes, then the third fails: bytes already read must not hide
  // the error.
  const FailingRead failing(2, EIO);
  const SmallFileRead read = ReadSmallFile(AT_FDCWD, path.c_str(), buffer, 0, failing);
  EXPECT_EQ(read.error, EIO);
  EXPECT_FALSE(read.ok());
  // A fresh object, as the count in the first is used up.
  const FailingRead failingText(1, EACCES);
  EXPECT_EQ(ReadSmallFile(AT_FDCWD, path.c_str(), 16, 0, failingText).error, EACCES);
}

TEST_F(SmallFileTest, APathIsTakenFromTheDirectoryGiven) {
  Write("stat", "inside");
  const int dir = ::open(dir_.path().toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // The bare name is found only through the descriptor, not the working directory.
  const SmallFileText text = ReadSmallFile(dir, "stat", 64);
  ::close(dir);
  EXPECT_TRUE(text.ok());
  EXPECT_EQ(text.text, "inside");
}

}  // namespace
}  // namespace kestrow::os
