// The window as it first shows: the program's icon, and a start position wholly on the screen,
// moved from the place it asks for only as far as a small screen (or a large scale) needs.

#include "app/controls/program_icon.h"
#include "lumbrel_fixture.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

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

    QMap<QString, QRect> rects;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
      const QList<QByteArray> parts = line.split(' ');
      if (parts.size() != 5) continue;
      rects.insert(QString::fromUtf8(parts[0]), QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt()));
    }
    return rects;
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

}  // namespace
}  // namespace kestrow::testing
