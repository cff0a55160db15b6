// Test entry: a QApplication on the offscreen platform (set before anything touches Qt, so no
// display is ever needed), a private runtime directory, a pinned locale, and the paint threads
// started as the program starts them.
#include "app/start_up_limits.h"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::filesystem::path runtimeDir;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    char pattern[] = "/tmp/kestrow-tests-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) {
      runtimeDir = made;
      qputenv("XDG_RUNTIME_DIR", made);
    }
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  int status = 0;
  {
    QApplication app(argc, argv);
    // As the program does at start-up.
    kestrow::StartPaintThreads();
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  if (!runtimeDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir, ignored);
  }
  return status;
}
