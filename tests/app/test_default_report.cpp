/*
 * Checks the report for failures that no handler traps: its wording, and that it shows one box and
 * then asks for the program to end. The fixture installs the report with a callback that records
 * the exit code in place of quitting, so the test outlives the "ending" and can inspect it.
 */
#include "app/controls/default_report.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "tests/support/message_recorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrow {
namespace {

TEST(DefaultReport, TextNamesNumberAndDescription) {
  EXPECT_EQ(DefaultReportText(RuntimeError(errc::ObjectNotSet, QStringLiteral("Object variable not set"))),
            QStringLiteral("Run-time error '91':\n\nObject variable not set"));
  // A negative number is followed by its hexadecimal form in brackets; a small positive one stands
  // alone.
  EXPECT_EQ(DefaultReportText(RuntimeError(static_cast<std::int32_t>(0x80041010u), QStringLiteral("Invalid class"))),
            QStringLiteral("Run-time error '-2147217392 (80041010)':\n\nInvalid class"));
}

class InstalledReport : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDefaultReport([this](int code) { endings_.push_back(code); });
  }
  // The installed callback captures this fixture, so it must be gone before the fixture is
  // destroyed.
  void TearDown() override { SetDefaultReport(nullptr); }

  testing::MessageRecorder boxes_;
  std::vector<int> endings_;
};

// A failure in a handler without a trap: shown once, the rest of the handler skipped, the
// program ended with a non-zero status.
TEST_F(InstalledReport, ShowsTheFailureAndEndsTheProgram) {
  bool restRan = false;
  NoTrap([&] {
    Raise(errc::DivisionByZero, QStringLiteral("Division by zero"));
    restRan = true;
  });
  EXPECT_FALSE(restRan);
  EXPECT_EQ(boxes_.texts(), QStringList{QStringLiteral("Run-time error '11':\n\nDivision by zero")});
  ASSERT_EQ(endings_.size(), 1u);
  EXPECT_NE(endings_[0], 0);
}

TEST_F(InstalledReport, ALaterFailureWhileEndingShowsNoSecondBox) {
  NoTrap([] { Raise(errc::Overflow, QStringLiteral("Overflow")); });
  NoTrap([] { Raise(errc::TypeMismatch, QStringLiteral("Type mismatch")); });
  EXPECT_EQ(boxes_.texts().size(), 1);
  // The second failure is silent but still asks to end, so the callback has to tolerate repeated
  // calls.
  EXPECT_EQ(endings_.size(), 2u);
}

}  // namespace
}  // namespace kestrow
