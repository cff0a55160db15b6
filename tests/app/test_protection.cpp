#include "app/errors.h"
#include "app/handler_gate.h"
#include "app/protection.h"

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

TEST(HandlerGate, KnowsWhenAHandlerRunsAndTellsWhenTheLastEnds) {
  int idle = 0;
  const int id = AddIdleListener([&] { ++idle; });
  EXPECT_FALSE(AnyHandlerRunning());
  WholeBodyTrap(
      [&] {
        EXPECT_TRUE(AnyHandlerRunning());
        NoTrap([&] { EXPECT_TRUE(AnyHandlerRunning()); });
        EXPECT_EQ(idle, 0);
      },
      [] {});
  EXPECT_FALSE(AnyHandlerRunning());
  EXPECT_EQ(idle, 1);
  RemoveIdleListener(id);
}

}  // namespace
}  // namespace kestrow
