// The window as it first shows: the program's icon, and a start position wholly on the screen,
// moved from the place it asks for only as far as a small screen (or a large scale) needs.

#include "app/controls/program_icon.h"
#include "lumbrel_fixture.h"
#include "tests/support/thread_sanitizer.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRect>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>

namespace kestrow::testing {
namespace {

// The desktop entry's icon, as committed.
QImage CommittedIcon(int size) {
  return QImage(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../data/icons/%1x%1/org.kestrow.Kestrow.png").arg(size))
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

using WindowStart = LumbrelTest;

TEST_F(WindowStart, TheWindowCarriesTheProgramsIcon) {
  frmLumbrel& w = Open();
  for (const QIcon& icon : {w.windowIcon(), w.windowHandle()->icon(), ProgramIcon()}) {
    ASSERT_FALSE(icon.isNull());
    for (const int size : {48, 64, 128}) {
      const QImage committed = CommittedIcon(size);
      ASSERT_FALSE(committed.isNull()) << size;
      EXPECT_EQ(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), committed) << size;
    }
    // A title bar's small size comes from the same picture.
    EXPECT_FALSE(icon.pixmap(16).isNull());
  }
}

// ---- the start position -------------------------------------------------------------------------

// The probe's lines, "name x y width height", by name.
QMap<QString, QRect> ProbeRects(const QByteArray& output) {
  QMap<QString, QRect> rects;
  for (const QByteArray& line : output.split('\n')) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 5) continue;
    rects.insert(QString::fromUtf8(parts[0]), QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt()));
  }
  return rects;
}

struct StartCase {
  const char* name;
  QRect screen;       // in the screen's device pixels
  const char* scale;  // QT_SCALE_FACTOR
  QPoint client;      // where the client area's top-left corner should stand, in logical pixels
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartPositionTest : public ::testing::TestWithParam<StartCase> {
 public:
  // The probe's rectangles by name.
  QMap<QString, QRect> RunProbe() {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    QFile config(dir.filePath(QStringLiteral("screens.json")));
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    const QRect& s = GetParam().screen;
    config.write(QStringLiteral(R"({"screens": [{"name": "small", "x": %1, "y": %2, "width": %3, "height": %4}]})")
                     .arg(s.x())
                     .arg(s.y())
                     .arg(s.width())
                     .arg(s.height())
                     .toUtf8());
    config.close();

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config.fileName());
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(GetParam().scale));
    environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    environment.remove(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(KESTROW_START_POSITION_PROBE), {});
    EXPECT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();

    return ProbeRects(probe.readAllStandardOutput());
  }
};

TEST_P(StartPositionTest, LiesOnTheScreenMovedNoFurtherThanNeeded) {
  const QMap<QString, QRect> rects = RunProbe();
  for (const char* name : {"area", "asked", "frame", "client", "cmdExit", "cmdGetProcesses", "List1"}) {
    ASSERT_TRUE(rects.contains(QString::fromLatin1(name))) << name;
  }
  const QRect area = rects.value(QStringLiteral("area"));
  const QRect asked = rects.value(QStringLiteral("asked"));
  const QRect frame = rects.value(QStringLiteral("frame"));
  const QRect client = rects.value(QStringLiteral("client"));

  EXPECT_EQ(client.size(), asked.size()) << "the size it asks for, whatever the screen";
  EXPECT_EQ(client.topLeft(), GetParam().client);
  const bool fitsAcross = frame.width() <= area.width();
  const bool fitsDown = frame.height() <= area.height();
  // Too large one way: its left edge, or its title bar, stays on the screen.
  if (fitsAcross) {
    EXPECT_TRUE(frame.left() >= area.left() && frame.right() <= area.right());
  } else {
    EXPECT_EQ(frame.left(), area.left());
  }
  if (fitsDown) {
    EXPECT_TRUE(frame.top() >= area.top() && frame.bottom() <= area.bottom());
  } else {
    EXPECT_EQ(frame.top(), area.top());
  }
  // Every control, the buttons at the bottom too, is on the screen where the window fits.
  if (fitsAcross && fitsDown) {
    for (auto it = rects.begin(); it != rects.end(); ++it) {
      if (it.key() == QStringLiteral("area") || it.key() == QStringLiteral("asked")) continue;
      EXPECT_TRUE(area.contains(it.value())) << it.key().toStdString();
    }
  }
  // The controls keep their places in the window: a button's left as designed (2700 twips), its
  // top 1000 twips above the frame's bottom edge.
  const QRect button = rects.value(QStringLiteral("cmdGetProcesses"));
  EXPECT_EQ(button.left() - client.left(), 180);
  EXPECT_NEAR(button.top() - client.top(), frame.height() - 1000.0 / 15, 1);
}

// The window asks for its client area at (49, 184), 538 x 276. The offscreen screen adds a frame
// of 2 device pixels on each side, 1 logical pixel at twice the scale.
INSTANTIATE_TEST_SUITE_P(
    Screens, StartPositionTest,
    ::testing::Values(StartCase{"RoomEnough", QRect(0, 0, 1280, 800), "1", QPoint(49, 184)},
                      // 640 x 400 logical pixels: up by 61, to the bottom edge.
                      StartCase{"TooLowAtTwiceTheScale", QRect(0, 0, 1280, 800), "2", QPoint(49, 123)},
                      StartCase{"TooLowAtItsOwnScale", QRect(0, 0, 600, 400), "1", QPoint(49, 122)},
                      // 512 x 384: narrower than the window, which goes to the left edge, and up by 77.
                      StartCase{"TooNarrowAndTooLowAtTwiceTheScale", QRect(0, 0, 1024, 768), "2", QPoint(1, 107)},
                      StartCase{"SmallerThanTheWindowAtTwiceTheScale", QRect(0, 0, 800, 480), "2", QPoint(1, 1)},
                      // A screen that starts right of the place asked for: right by 153, not down.
                      StartCase{"AScreenFurtherRight", QRect(200, 100, 1280, 800), "1", QPoint(202, 184)}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- the start position under a window manager -------------------------------------------------

constexpr int kXWaitMs = 20000;

// An X server of the test's own (Xvfb) at a given size, with a window manager (openbox) that adds
// a frame with a title bar after a window is mapped, as a desktop's does. Only clients holding
// its cookie may connect.
class OwnDesktop {
 public:
  OwnDesktop(const QSize& size) {
    xvfb_ = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    openbox_ = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    touch_ = QStandardPaths::findExecutable(QStringLiteral("touch"));
    if (xvfb_.isEmpty() || openbox_.isEmpty() || touch_.isEmpty()) {
      problem_ = "Xvfb, openbox and touch are needed (packages xvfb, openbox and coreutils)";
      return;
    }
    if (!dir_.isValid() || !WriteCookie()) {
      problem_ = "cannot write an X authority file";
      return;
    }
    // -displayfd 1: the server picks a free display and writes its number on its output.
    server_.start(xvfb_, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-auth"), authority()});
    QByteArray number;
    while (!number.contains('\n') && server_.waitForReadyRead(kXWaitMs)) number += server_.readAllStandardOutput();
    if (!number.contains('\n')) {
      problem_ = "Xvfb did not start: " + server_.readAllStandardError().toStdString();
      return;
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
    windowManager_.setProcessEnvironment(environment);
    // A window mapped before the manager runs gets a frame that Qt does not learn of: the manager
    // says that it runs by making a file once it manages the screen.
    const QString ready = dir_.filePath(QStringLiteral("ready"));
    QString quoted = ready;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    windowManager_.start(openbox_, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                    QStringLiteral("'%1' '%2'").arg(touch_, quoted)});
    if (!windowManager_.waitForStarted(kXWaitMs) || !QTest::qWaitFor([&ready] { return QFile::exists(ready); }, kXWaitMs)) {
      problem_ = "openbox did not start: " + windowManager_.readAllStandardError().toStdString();
    }
  }

  ~OwnDesktop() {
    for (QProcess* process : {&windowManager_, &server_}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(kXWaitMs)) {
        process->kill();
        process->waitForFinished(kXWaitMs);
      }
    }
  }

  // Why it cannot be had here, or "".
  const std::string& problem() const { return problem_; }

  // The environment of a client of this desktop.
  QProcessEnvironment Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    environment.insert(QStringLiteral("XAUTHORITY"), authority());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING", "WAYLAND_DISPLAY"}) {
      environment.remove(QString::fromLatin1(name));
    }
    return environment;
  }

 private:
  QString authority() const { return dir_.filePath(QStringLiteral("Xauthority")); }

  // One MIT-MAGIC-COOKIE-1 entry for any address and any display (FamilyWild, no number), so the
  // same file serves the server, which reads every entry, and its clients.
  bool WriteCookie() {
    QFile file(authority());
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray cookie(16, '\0');
    for (char& byte : cookie) byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    const auto field = [](const QByteArray& data) {
      QByteArray out;
      out.append(static_cast<char>((data.size() >> 8) & 0xff)).append(static_cast<char>(data.size() & 0xff)).append(data);
      return out;
    };
    QByteArray entry("\xff\xff", 2);  // FamilyWild
    entry += field({}) + field({}) + field("MIT-MAGIC-COOKIE-1") + field(cookie);
    return file.write(entry) == entry.size() && file.flush();
  }

  QTemporaryDir dir_;
  QString xvfb_;
  QString openbox_;
  QString touch_;
  QString display_;
  QProcess server_;
  QProcess windowManager_;
  std::string problem_;
};

// ASAN_OPTIONS for the probe under a real X server. Qt's xcb platform reads the keyboard map
// through libxkbcommon-x11, which hands strndup a string without its end (strict_string_checks
// stops there), and it connects to D-Bus, whose library keeps an allocation past the end (the
// leak check stops there). Neither is ours; the other checks stay.
QString AsanOptionsForXcb(const QString& options) {
  QStringList kept;
  for (const QString& option : options.split(u':', Qt::SkipEmptyParts)) {
    if (!option.startsWith(QStringLiteral("strict_string_checks=")) && !option.startsWith(QStringLiteral("detect_leaks="))) {
      kept << option;
    }
  }
  kept << QStringLiteral("strict_string_checks=0") << QStringLiteral("detect_leaks=0");
  return kept.join(u':');
}

// With a title bar that the window manager adds only once the window is mapped, the window's
// bottom would lie below a small screen's: the start position is fitted again with the frame.
TEST(StartPositionUnderAWindowManager, TheFrameAndTitleBarFitOnASmallScreen) {
  KESTROW_SKIP_UNDER_THREAD_SANITIZER(
      "the probe runs Qt's xcb platform, whose X libraries (libxcb, Xlib, XRender) lock in ways the sanitizer "
      "cannot follow; where the window stands is tested in the other builds");
  OwnDesktop desktop(QSize(1024, 462));
  if (!desktop.problem().empty()) GTEST_SKIP() << desktop.problem();

  QProcess probe;
  QProcessEnvironment environment = desktop.Environment();
  environment.insert(QStringLiteral("ASAN_OPTIONS"), AsanOptionsForXcb(environment.value(QStringLiteral("ASAN_OPTIONS"))));
  probe.setProcessEnvironment(environment);
  probe.start(QStringLiteral(KESTROW_START_POSITION_PROBE), {QStringLiteral("--window-manager")});
  ASSERT_TRUE(probe.waitForFinished(60000));
  ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  const QMap<QString, QRect> rects = ProbeRects(probe.readAllStandardOutput());
  for (const char* name : {"area", "asked", "frame", "client", "cmdExit"}) ASSERT_TRUE(rects.contains(QString::fromLatin1(name))) << name;
  const QRect area = rects.value(QStringLiteral("area"));
  const QRect asked = rects.value(QStringLiteral("asked"));
  const QRect frame = rects.value(QStringLiteral("frame"));
  const QRect client = rects.value(QStringLiteral("client"));

  ASSERT_GT(frame.height(), client.height()) << "no title bar: the window manager added no frame";
  // The window asks for its client area at (49, 184), 538 x 276: with the title bar above it the
  // frame's bottom lies below the screen's 462 rows; it moves up just far enough.
  ASSERT_GT(asked.bottom() + (frame.bottom() - client.bottom()), area.bottom()) << "the case needs a screen too low";
  EXPECT_TRUE(area.contains(frame)) << "frame " << frame.y() << " + " << frame.height() << " on " << area.height() << " rows";
  EXPECT_EQ(frame.bottom(), area.bottom());
  EXPECT_EQ(client.size(), asked.size());
  EXPECT_EQ(client.x(), asked.x()) << "it fits across: it stays where it asked to";
  EXPECT_TRUE(area.contains(rects.value(QStringLiteral("cmdExit"))));
}

}  // namespace
}  // namespace kestrow::testing
