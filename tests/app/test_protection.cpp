/*
 * Runs failing and succeeding code under three styles of protection: WholeBodyTrap leaves the body
 * for a failure path, StatementSkipping drops just the failing statement, and NoTrap passes the
 * failure to the default report. In each style the failure is recorded in Err(), which the tests
 * read afterwards. The default report stays set after the call that installs it, so a test that
 * sets one has to remove it before the objects it captured are gone. The last test follows the
 * gate that tells whether a handler is running.
 */
#include "app/runtime/errors.h"
#include "app/runtime/handler_gate.h"
#include "app/runtime/protection.h"
#include "tests/support/thrown_kinds.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace kestrow {
namespace {

TEST(WholeBodyTrap, AbandonsTheBodyAndRunsTheFailurePath) {
  QStringList steps;
  WholeBodyTrap(
      [&] {
        steps << "1";
        Raise(errc::TypeMismatch, QStringLiteral("Type mismatch"));
        steps << "2";
      },
      [&] { steps << QStringLiteral("failed %1 %2").arg(QString::number(Err().Number), Err().Description); });
  // There is no "2" because the raise leaves the body at once. Err() is already filled in when the
  // failure path starts, with 13 as the value of errc::TypeMismatch.
  EXPECT_EQ(steps, QStringList({"1", "failed 13 Type mismatch"}));
}

TEST(WholeBodyTrap, RunsNoFailurePathWhenAllGoesWell) {
  bool failed = false;
  WholeBodyTrap([] {}, [&] { failed = true; });
  EXPECT_FALSE(failed);
}

TEST(StatementSkipping, SkipsOnlyTheFailingStatement) {
  QStringList ran;
  {
    StatementSkipping skip;
    skip.Statement([&] { ran << "a"; });
    skip.Statement([&] { Raise(errc::InvalidPropertyValue, QStringLiteral("Invalid property value")); });
    skip.Statement([&] { ran << "c"; });
  }
  EXPECT_EQ(ran, QStringList({"a", "c"}));
  // Statement "c" succeeded after the failure, yet Err() still holds it: neither a later success
  // nor the end of the scope clears the record.
  EXPECT_EQ(Err().Number, errc::InvalidPropertyValue);
}

TEST(NoTrap, HandsTheFailureToTheDefaultReport) {
  QStringList reported;
  SetDefaultReport([&](const RuntimeError& e) { reported << e.description(); });
  bool after = false;
  NoTrap([&] {
    Raise(errc::Overflow, QStringLiteral("Overflow"));
    after = true;
  });
  SetDefaultReport(nullptr);
  EXPECT_FALSE(after);
  EXPECT_EQ(reported, QStringList({"Overflow"}));
}

// Every style traps a failure of any kind and records it with its number and description; none
// lets it leave the handler.
class AnyFailure : public ::testing::TestWithParam<testing::ThrownKind> {
 protected:
  void SetUp() override {
    SetDefaultReport([this](const RuntimeError& e) { reported << QStringLiteral("%1 %2").arg(e.number()).arg(e.description()); });
  }
  // The report captured `this`, and googletest builds a new fixture for each test, so a report
  // left in place would write to a destroyed object at the next untrapped failure.
  void TearDown() override { SetDefaultReport(nullptr); }
  // Has the same "number description" shape as Recorded() and the reported lines, so the three can
  // be compared as plain strings.
  QString Expected() const { return QStringLiteral("%1 %2").arg(GetParam().number).arg(GetParam().description); }
  QString Recorded() const { return QStringLiteral("%1 %2").arg(Err().Number).arg(Err().Description); }
  QStringList reported;
};

TEST_P(AnyFailure, WholeBodyTrapRunsTheFailurePath) {
  QStringList steps;
  WholeBodyTrap(
      [&] {
        steps << "1";
        GetParam().raise();
        steps << "2";
      },
      [&] { steps << Recorded(); });
  EXPECT_EQ(steps, QStringList({"1", Expected()}));
  EXPECT_TRUE(reported.isEmpty());
}

TEST_P(AnyFailure, WholeBodyTrapHandsAFailingFailurePathToTheDefaultReport) {
  bool after = false;
  // Two failures happen here. The body's Overflow is trapped and so never reported; the one from
  // the failure path has no trap left around it, goes to the default report and replaces Overflow
  // in Err().
  WholeBodyTrap([] { Raise(errc::Overflow, QStringLiteral("Overflow")); },
                [&] {
                  GetParam().raise();
                  after = true;
                });
  EXPECT_FALSE(after);
  EXPECT_EQ(reported, QStringList({Expected()}));
  EXPECT_EQ(Recorded(), Expected());
}

TEST_P(AnyFailure, StatementSkippingRecordsItAndGoesOn) {
  QStringList ran;
  {
    StatementSkipping skip;
    skip.Statement([&] { ran << "a"; });
    skip.Statement([&] { GetParam().raise(); });
    EXPECT_EQ(Recorded(), Expected());
    skip.Statement([&] { ran << "c"; });
  }
  EXPECT_EQ(ran, QStringList({"a", "c"}));
  EXPECT_TRUE(reported.isEmpty());
}

TEST_P(AnyFailure, NoTrapHandsItToTheDefaultReport) {
  bool after = false;
  NoTrap([&] {
    GetParam().raise();
    after = true;
  });
  EXPECT_FALSE(after);
  EXPECT_EQ(reported, QStringList({Expected()}));
  EXPECT_EQ(Recorded(), Expected());
}

// The kind's name becomes part of the test name, so it must be unique and hold only what
// googletest accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, AnyFailure, ::testing::ValuesIn(testing::ThrownKinds()),
                         [](const auto& kind) { return std::string(kind.param.name); });

TEST(HandlerGate, KnowsWhenAHandlerRunsAndTellsWhenTheLastEnds) {
  int idle = 0;
  const int id = AddIdleListener([&] { ++idle; });
  EXPECT_FALSE(AnyHandlerRunning());
  WholeBodyTrap(
      [&] {
        EXPECT_TRUE(AnyHandlerRunning());
        // NoTrap nests a second handler inside the first. Its end must not count as idle while the
        // outer one still runs, so `idle` is 0 on the next line and reaches 1 only after the outer
        // trap returns.
        NoTrap([&] { EXPECT_TRUE(AnyHandlerRunning()); });
        EXPECT_EQ(idle, 0);
      },
      [] {});
  EXPECT_FALSE(AnyHandlerRunning());
  EXPECT_EQ(idle, 1);
  // The listener writes to the local `idle`, so it has to be removed before this test returns.
  RemoveIdleListener(id);
}

}  // namespace
}  // namespace kestrow
