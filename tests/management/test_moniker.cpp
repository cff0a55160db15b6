/*
 * Checks how a "winmgmts:" moniker is turned into settings and then into a connection.
 * ParseMoniker is tested on its own first, with tables of accepted and refused texts and the exact
 * messages for some of them. ConnectTest then passes monikers to ServiceLocator::Connect, which
 * reports the same syntax errors and adds refusals of its own for the machine and the namespace.
 * The last tests read and change the security settings on the connected services object.
 */
#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/service/moniker.h"
#include "management/object_model/result_codes.h"
#include "management/service/service_locator.h"
#include "tests/support/manual_dispatcher.h"

#include <gtest/gtest.h>

namespace kestrow::wbem {
namespace {

TEST(ParseMoniker, ReadsTheSettingsOfGoodMonikers) {
  struct Case {
    const char* text;
    int level;
    QStringList privileges;
    const char* machine;
    const char* ns;
  };
  // Whatever the text leaves out shows its default: level 0 for no impersonation level, "." for
  // the machine and root\cimv2 for the namespace. The prefix matches in either case, and a "!"
  // before a privilege stays part of its string. In "//localhost/root/cimv2" the path follows
  // without "!", and its namespace comes out with a backslash.
  const Case cases[] = {
      {"winmgmts:", 0, {}, ".", "root\\cimv2"},
      {"WinMgmts:", 0, {}, ".", "root\\cimv2"},
      {"winmgmts:{impersonationLevel=impersonate,(Debug)}", Impersonate, {"Debug"}, ".", "root\\cimv2"},
      {"winmgmts:{ impersonationLevel = identify }", Identify, {}, ".", "root\\cimv2"},
      {"winmgmts:{(Debug, !Shutdown)}", 0, {"Debug", "!Shutdown"}, ".", "root\\cimv2"},
      {"winmgmts:{impersonationLevel=delegate,authenticationLevel=pktPrivacy}", Delegate, {}, ".", "root\\cimv2"},
      {"winmgmts:{impersonationLevel=impersonate}!\\\\.\\root\\cimv2", Impersonate, {}, ".", "root\\cimv2"},
      {"winmgmts://localhost/root/cimv2", 0, {}, "localhost", "root\\cimv2"},
      {"winmgmts:!root\\default", 0, {}, ".", "root\\default"},
      {"winmgmts:!\\\\far-away\\root\\cimv2", 0, {}, "far-away", "root\\cimv2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Moniker m = ParseMoniker(QString::fromUtf8(c.text));
    EXPECT_EQ(m.impersonationLevel, c.level);
    EXPECT_EQ(m.privileges, c.privileges);
    EXPECT_EQ(m.machine, QString::fromUtf8(c.machine));
    EXPECT_EQ(m.nameSpace, QString::fromUtf8(c.ns));
  }
}

TEST(ParseMoniker, RefusesMalformedMonikersSayingWhereAndWhat) {
  // Each text goes wrong at one point of the grammar, and the second string is only a fragment of
  // the expected message. The last row is a well-formed path that is still refused, because it
  // names a class and not just a namespace.
  const std::pair<const char*, const char*> cases[] = {
      {"", "must begin with \"winmgmts:\""},
      {"wmi:", "must begin with \"winmgmts:\""},
      {"winmgmts:{", "never closed"},
      {"winmgmts:{impersonationLevel=sneaky}", "unknown impersonation level \"sneaky\""},
      {"winmgmts:{impersonationLevel}", "expected \"=\""},
      {"winmgmts:{colour=blue}", "unknown setting \"colour\""},
      {"winmgmts:{(Debug}", "expected \",\" or \")\""},
      {"winmgmts:{()}", "expected a privilege name"},
      {"winmgmts:{impersonationLevel=impersonate,}", "expected a setting"},
      {"winmgmts:{(Debug)} trailing", "expected \"!\" after the settings"},
      {"winmgmts:{}", "expected a setting"},
      {"winmgmts:!", "expected an object path"},
      {"winmgmts:!\\\\", "expected a machine name"},
      {"winmgmts:!root\\cimv2:Win32_Process", "single object or class"},
  };
  for (const auto& [text, what] : cases) {
    SCOPED_TRACE(text);
    try {
      ParseMoniker(QString::fromUtf8(text));
      // Reached only if nothing was thrown. It records the failure without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), E_INVALID_SYNTAX);
      EXPECT_TRUE(e.description().contains(QString::fromUtf8(what))) << e.description().toStdString();
      EXPECT_TRUE(e.description().contains(QStringLiteral("at character"))) << e.description().toStdString();
    }
  }
}

// The moniker is the user's text: a "%1" in it is shown as written, not taken as a placeholder.
TEST(ParseMoniker, ShowsAMonikerHoldingPercentSignsAsWrittenWithTheRightCharacter) {
  // Characters count from 1: "winmgmts:{" takes up 10, so what follows the brace is at 11. An
  // unknown level is reported where its setting starts, also 11, not where the value starts, which
  // would be 30. "winmgmts:{(Debug)}" is 18 long, hence 19 in the last row.
  const std::pair<const char*, const char*> cases[] = {
      {"winmgmts:{%1bogus}", "Invalid moniker \"winmgmts:{%1bogus}\": expected a setting at character 11"},
      {"winmgmts:{impersonationLevel=%2}",
       "Invalid moniker \"winmgmts:{impersonationLevel=%2}\": unknown impersonation level \"\" at character 11"},
      {"%3winmgmts:", "Invalid moniker \"%3winmgmts:\": it must begin with \"winmgmts:\" at character 1"},
      {"winmgmts:{(Debug)}%1%2%3",
       "Invalid moniker \"winmgmts:{(Debug)}%1%2%3\": expected \"!\" after the settings at character 19"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      ParseMoniker(QString::fromUtf8(text));
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), E_INVALID_SYNTAX);
      EXPECT_EQ(e.description().toStdString(), message);
    }
  }
}

class ConnectTest : public ::testing::Test {
 protected:
  // The registry is empty, so these tests show that connecting needs no registered provider.
  ServiceLocator locator_{std::make_shared<ProviderRegistry>(), std::make_shared<testing::ManualDispatcher>()};

  // Gives the number of the RuntimeError that Connect throws, or 0 when it returns normally; other
  // exceptions pass through and fail the test.
  std::int32_t ConnectError(const char* moniker) {
    try {
      locator_.Connect(QString::fromUtf8(moniker));
    } catch (const RuntimeError& e) {
      return e.number();
    }
    return 0;
  }
};

TEST_F(ConnectTest, BothMonikersOfTheProgramConnect) {
  const SWbemServicesPtr plain = locator_.Connect(QStringLiteral("winmgmts:"));
  // Fatal on null, since the lines below dereference the pointer.
  ASSERT_TRUE(plain);
  // Set through one Security_() call and read back through another, so the level has to persist in
  // the services object between calls.
  plain->Security_().SetImpersonationLevel(3);
  EXPECT_EQ(plain->Security_().ImpersonationLevel(), 3);

  const SWbemServicesPtr debug = locator_.Connect(QStringLiteral("winmgmts:{impersonationLevel=impersonate,(Debug)}"));
  ASSERT_TRUE(debug);
  EXPECT_EQ(debug->Security_().ImpersonationLevel(), Impersonate);
  EXPECT_EQ(debug->Security_().Privileges(), QStringList({"Debug"}));
}

TEST_F(ConnectTest, RefusesAnotherMachineOrNamespace) {
  // ParseMoniker accepts this moniker and the next one, as the first table shows; the refusal
  // comes from Connect.
  EXPECT_EQ(ConnectError("winmgmts:!\\\\far-away\\root\\cimv2"), E_SERVER_UNAVAILABLE);
  EXPECT_EQ(ConnectError("winmgmts:!root\\default"), E_INVALID_NAMESPACE);
  EXPECT_EQ(ConnectError("winmgmts:{"), E_INVALID_SYNTAX);
  // The namespace is matched without regard to case, and both "." and "localhost" count as this
  // machine.
  EXPECT_EQ(ConnectError("winmgmts:!\\\\.\\ROOT\\CIMV2"), 0);
  EXPECT_EQ(ConnectError("winmgmts:!\\\\localhost\\root\\cimv2"), 0);
}

TEST_F(ConnectTest, ImpersonationLevelOnlyFromOneToFour) {
  const SWbemServicesPtr s = locator_.Connect(QStringLiteral("winmgmts:"));
  // The order matters: 4 comes last and is the value expected at the end.
  for (int level : {1, 2, 3, 4}) EXPECT_NO_THROW(s->Security_().SetImpersonationLevel(level));
  // Both neighbours of the range and a negative. 0 is refused here although it is what parsing
  // yields for a moniker that gives no level.
  for (int level : {0, 5, -1}) {
    try {
      s->Security_().SetImpersonationLevel(level);
      ADD_FAILURE() << level;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), E_INVALID_PARAMETER);
    }
  }
  // A refused value must leave the last accepted one in place.
  EXPECT_EQ(s->Security_().ImpersonationLevel(), 4);
}

}  // namespace
}  // namespace kestrow::wbem
