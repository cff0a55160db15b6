// The query language behind ExecQuery, run through the service over scripted disks.
#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/result_codes.h"
#include "management/service/swbem_services.h"
#include "management/wql/wql.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/scripted_provider.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

namespace kestrow::wbem {
namespace {

using testing::ManualDispatcher;
using testing::Row;
using testing::ScriptedProvider;

// The program's own query: three of the five scripted disks pass it, "/", "/home" and the one
// without a key. DriveType stands in the condition but not in the select list, and the projection
// and read-count tests depend on that difference. It also serves as a seed for the random-text
// test, so a change here shifts the results of several tests.
const QString kProgramQuery =
    QStringLiteral("Select FreeSpace, Size, Name, VolumeName FROM Win32_LogicalDisk WHERE DriveType=3");

// Five drives; the last has no DeviceID, Name or label. Free space is in bytes, as decimal text.
std::shared_ptr<ScriptedProvider> Disks() {
  // The order of the AddRow calls below fixes both the order of the expected keys and the row
  // numbers passed to ReadCount, so insert new disks at the end and then update the expected lists
  // that select them.
  auto p = std::make_shared<ScriptedProvider>(LogicalDiskSchema());
  // A null id leaves out both DeviceID and Name, and a null label leaves out VolumeName, so those
  // properties read as Null. An empty label is different: it is stored as a value, which is why
  // VolumeName = '' finds "/media/usb" while VolumeName IS NULL finds the last disk.
  auto disk = [&](const char* id, std::int32_t type, const char* free, const char* label, const char* fs = "ext4") {
    // DriveType goes in as an integer but the 64-bit counters as decimal text, so a condition on
    // FreeSpace has to turn text into a number before it compares.
    Row row{{"DriveType", type}, {"FreeSpace", free}, {"Size", "2000000000000"}, {"FileSystem", fs}};
    if (id) row.insert(row.end(), {{"DeviceID", id}, {"Name", id}});
    if (label) row.push_back({"VolumeName", label});
    p->AddRow(std::move(row));
  };
  disk("/", 3, "1048576000", "root");
  // The file system text holds a single quote, a backslash and double quotes, so the escape cases
  // can write the same value inside either kind of quote and must arrive at this one row.
  disk("/mnt/net", 4, "10", "share", "it's \\ \"odd\"");
  disk("/home", 3, "104857600", "Home Disk");
  // This free space is 2^64 - 1, the largest unsigned 64-bit value. It must still be greater than
  // 18446744073709551614.5, which a double cannot tell apart from it.
  disk("/media/usb", 2, "18446744073709551615", "");
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. Rounded to a double
  // it becomes 9007199254740992, and the case FreeSpace > 9007199254740992 would lose this disk.
  disk(nullptr, 3, "9007199254740993", nullptr);
  return p;
}

// A class with a Boolean property, which the machine's classes lack.
ClassSchemaPtr FlagSchema() {
  // The static pointer is set once, on the first call, and later calls return the same schema
  // object. The second argument names the key property, which Keys() reads back through the
  // schema.
  static const ClassSchemaPtr schema = std::make_shared<ClassSchema>(
      QStringLiteral("Test_Flag"), QStringLiteral("Id"),
      std::vector<PropertyDef>{{QStringLiteral("Id"), CimType::Text}, {QStringLiteral("On"), CimType::Boolean}});
  return schema;
}

// One row for each state of a Boolean: true, false and Null. Row "c" leaves On out, so it fails
// both On = false and On <> TRUE and is found by On IS NULL.
std::shared_ptr<ScriptedProvider> Flags() {
  auto p = std::make_shared<ScriptedProvider>(FlagSchema());
  p->AddRow({{"Id", "a"}, {"On", Variant::boolean(true)}});
  p->AddRow({{"Id", "b"}, {"On", Variant::boolean(false)}});
  p->AddRow({{"Id", "c"}});
  return p;
}

// Processes at negative and positive priorities; page faults past 2^31 arrive as doubles.
std::shared_ptr<ScriptedProvider> Processes() {
  // Priorities sit on both sides of the bounds used in the cases: -51 and -100 are below -50, -2
  // and 20 above it. Dropping the sign of either operand would change which handles come back.
  auto p = std::make_shared<ScriptedProvider>(ProcessSchema());
  p->AddRow({{"Handle", "1"}, {"Priority", -2}, {"PageFaults", 7}});
  // Next to 2^60 the doubles above are 256 apart, so the literal 1152921504606846977 rounds to
  // this value and the equality case expects handle 2 for it.
  p->AddRow({{"Handle", "2"}, {"Priority", -51}, {"PageFaults", 1152921504606846976.0}});  // 2^60
  p->AddRow({{"Handle", "3"}, {"Priority", -100}, {"PageFaults", 3000000000.0}});
  // PageFaults is left out and so Null, which keeps handle 4 out of the results even for
  // PageFaults < 1e400, a bound that any finite count meets.
  p->AddRow({{"Handle", "4"}, {"Priority", 20}});
  return p;
}

// A class with a floating-point property, which the machine's classes lack.
ClassSchemaPtr ReadingSchema() {
  static const ClassSchemaPtr schema = std::make_shared<ClassSchema>(
      QStringLiteral("Test_Reading"), QStringLiteral("Id"),
      std::vector<PropertyDef>{{QStringLiteral("Id"), CimType::Text}, {QStringLiteral("Value"), CimType::Real64}});
  return schema;
}

// The same floating-point property is given as a double, an integer, decimal text and Null, so the
// cases show that the first three all end up as doubles before they are compared. The text
// 0.30000000000000004 is the double just above 0.3: it must match that literal and must not match
// 0.3.
std::shared_ptr<ScriptedProvider> Readings() {
  auto p = std::make_shared<ScriptedProvider>(ReadingSchema());
  p->AddRow({{"Id", "tenth"}, {"Value", 0.1}});
  p->AddRow({{"Id", "2^60"}, {"Value", 1152921504606846976.0}});
  p->AddRow({{"Id", "neg"}, {"Value", -2.5}});
  p->AddRow({{"Id", "int"}, {"Value", 3}});
  p->AddRow({{"Id", "text"}, {"Value", "0.30000000000000004"}});
  p->AddRow({{"Id", "null"}});
  return p;
}

// Shared ground for the tests: a service over four scripted providers, into which a test sends
// query text and from which it gets an object set or a RuntimeError. GoogleTest builds a new
// fixture for each test and each parameter, so enumeration and read counts start from zero and
// cannot leak from one case into the next.
class WqlTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, not the order written here. disks_ and
  // flags_ must therefore stay declared ahead of services_, whose registry is built from them;
  // otherwise it would be given pointers that do not exist yet.
  WqlTest()
      : disks_(Disks()),
        flags_(Flags()),
        services_(testing::RegistryOf({disks_, flags_, Processes(), Readings()}),
                  std::make_shared<ManualDispatcher>()) {}

  // The keys of the selected objects joined by "|", "<null>" for a Null one.
  std::string Keys(const QString& query) {
    // A rejected query throws from here and fails the calling test, so this helper suits queries
    // that are expected to compile.
    const SWbemObjectSetPtr set = services_.ExecQuery(query);
    QStringList keys;
    for (const SWbemObjectPtr& object : *set) {
      // The key's name comes from the object's own schema, so one helper works for disks,
      // processes and the test classes alike. It also works for a query such as SELECT Name,
      // because a result carries its key whether or not the key was selected.
      const Variant key = object->Get(object->schema().key());
      keys << (key.isNull() ? QStringLiteral("<null>") : key.text());
    }
    // Joining keeps the order, so a comparison fails on the right objects in the wrong order as
    // well. A query that matches nothing gives an empty string, which is what a case with an empty
    // key list expects.
    return keys.join(u'|').toStdString();
  }

  // Kept beside the service so that tests can ask this same provider how often it was enumerated
  // and which properties of a row were read.
  std::shared_ptr<ScriptedProvider> disks_;
  std::shared_ptr<ScriptedProvider> flags_;
  SWbemServices services_;
};

// The query is UTF-8 text and the keys are listed in the order the provider's rows were added,
// with "<null>" standing for a Null key as Keys() writes it.
struct GoodCase {
  const char* query;
  QStringList keys;
};

// A case's query on one line, quoted, as test names and failure messages show it.
std::string Label(const char* query) {
  std::string label = "\"";
  for (const char* p = query; *p; ++p) {
    // Where plain char is signed, a byte of 0x80 or more is negative. It would then pass the test
    // for control characters and index kHex below its start, so the conversion to unsigned must
    // come first.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\t') {
      label += "\\t";
    } else if (c == '\n') {
      label += "\\n";
    } else if (c == '\r') {
      label += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      // Control and non-ASCII bytes become \x and two hex digits, the high half first. Byte 0x01
      // gives index 0 and then index 1, so it prints as \x01.
      static const char kHex[] = "0123456789ABCDEF";
      label += "\\x";
      label += kHex[c >> 4];
      label += kHex[c & 15];
    } else {
      label += static_cast<char>(c);
    }
  }
  return label + "\"";
}

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// GoodCase. Without it the framework falls back on its generic printing of the struct, which does
// not show the query as readable text.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << Label(c.query); }

// Joining the fixture with the parameter interface gives each query its own service and providers,
// and reports each as a test of its own.
class WqlSelects : public WqlTest, public ::testing::WithParamInterface<GoodCase> {};

// Both sides are compared as one joined string, so a failure shows the two whole key lists next to
// each other, followed by the query as written.
TEST_P(WqlSelects, TheMatchingObjectsInOrder) {
  EXPECT_EQ(Keys(QString::fromUtf8(GetParam().query)), GetParam().keys.join(u'|').toStdString()) << GetParam().query;
}

const QString kAll = QStringLiteral("SELECT * FROM Win32_LogicalDisk WHERE ");

// Some results rest on rules that are easy to break. A comparison with Null is unknown, and NOT of
// unknown is still unknown, so NOT VolumeName = 'root' leaves out the unlabelled disk. AND binds
// tighter than OR: DriveType = 2 OR DriveType = 3 AND FreeSpace < 1000000000 keeps "/media/usb"
// whatever its free space, while parentheses around the OR drop it. For Test_Reading,
// 1152921504606847232 is 2^60 + 256, the next double after 2^60, so it is the first listed literal
// above 2^60 that no longer equals the stored value.
INSTANTIATE_TEST_SUITE_P(
    Queries, WqlSelects,
    ::testing::Values(
        GoodCase{"Select FreeSpace, Size, Name, VolumeName FROM Win32_LogicalDisk WHERE DriveType=3",
                 {"/", "/home", "<null>"}},
        GoodCase{"select * from win32_logicaldisk", {"/", "/mnt/net", "/home", "/media/usb", "<null>"}},
        GoodCase{"sElEcT nAmE fRoM WIN32_LOGICALDISK wHeRe drivetype = 4", {"/mnt/net"}},
        GoodCase{"SELECT\tName,\nName , name\r\nFROM Win32_LogicalDisk  WHERE  DriveType=2  ", {"/media/usb"}},
        // Comparisons, either way round.
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType <> 3", {"/mnt/net", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType != 3", {"/mnt/net", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType < 3", {"/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType <= 3", {"/", "/home", "/media/usb", "<null>"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType > 3", {"/mnt/net"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType >= 4", {"/mnt/net"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE 3 < DriveType", {"/mnt/net"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE 3 <= DriveType", {"/", "/mnt/net", "/home", "<null>"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE 3 > DriveType", {"/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE 3 >= DriveType", {"/", "/home", "/media/usb", "<null>"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE 4 >= DriveType",
                 {"/", "/mnt/net", "/home", "/media/usb", "<null>"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE 3 <> DriveType", {"/mnt/net", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE 3 != DriveType", {"/mnt/net", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE 3 = DriveType", {"/", "/home", "<null>"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = '4'", {"/mnt/net"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 4.0", {"/mnt/net"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType > -1e3 AND DriveType < +2.5", {"/media/usb"}},
        // 64-bit counters compare exactly, beyond what a double holds.
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE FreeSpace > 9007199254740992", {"/media/usb", "<null>"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE FreeSpace = 9007199254740993", {"<null>"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE FreeSpace = 18446744073709551615", {"/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE FreeSpace > 18446744073709551614.5", {"/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE FreeSpace < 5.24288e8", {"/mnt/net", "/home"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE FreeSpace < 99999999999999999999999999999999",
                 {"/", "/mnt/net", "/home", "/media/usb", "<null>"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE FreeSpace = '10'", {"/mnt/net"}},
        // Negative numbers keep their sign on both sides.
        GoodCase{"SELECT * FROM Win32_Process WHERE Priority < -50", {"2", "3"}},
        GoodCase{"SELECT * FROM Win32_Process WHERE Priority > -51", {"1", "4"}},
        GoodCase{"SELECT * FROM Win32_Process WHERE Priority >= -51 AND Priority <= -2", {"1", "2"}},
        GoodCase{"SELECT * FROM Win32_Process WHERE Priority = -2", {"1"}},
        GoodCase{"SELECT * FROM Win32_Process WHERE -50 > Priority", {"2", "3"}},
        GoodCase{"SELECT * FROM Win32_Process WHERE Priority < -2.5e0", {"2", "3"}},
        // A floating-point property compares as doubles, with the literal converted to a double.
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 0.1", {"tenth"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = '0.1'", {"tenth"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 0.10000000000000001", {"tenth"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 0.1000000000000001", {}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value > 0.1", {"2^60", "int", "text"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value <= 0.1", {"tenth", "neg"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 0.3", {}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 0.30000000000000004", {"text"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 1152921504606846976", {"2^60"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 1152921504606846977", {"2^60"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 1152921504606847000", {"2^60"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 1.152921504606846976E18", {"2^60"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value > 1152921504606846975", {}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 1152921504606847232", {}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value < 1152921504606847232", {"tenth", "2^60", "neg", "int", "text"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = -2.5", {"neg"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value < -2.4", {"neg"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value = 3", {"int"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value > 1e-400", {"tenth", "2^60", "int", "text"}},
        GoodCase{"SELECT * FROM Test_Reading WHERE Value < -1e-400", {"neg"}},
        // An integer property whose count arrived as a double compares as a double too.
        GoodCase{"SELECT * FROM Win32_Process WHERE PageFaults = 1152921504606846977", {"2"}},
        GoodCase{"SELECT * FROM Win32_Process WHERE PageFaults > 2147483647", {"2", "3"}},
        GoodCase{"SELECT * FROM Win32_Process WHERE PageFaults = 3e9", {"3"}},
        GoodCase{"SELECT * FROM Win32_Process WHERE PageFaults < 1e400", {"1", "2", "3"}},
        // Text: either quote, without regard to case.
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName = 'ROOT'", {"/"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName = \"home disk\"", {"/home"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName = ''", {"/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName < 'M'", {"/home", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DeviceID = '/mnt/net'", {"/mnt/net"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE FileSystem = 'it\\'s \\\\ \"odd\"'", {"/mnt/net"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE FileSystem = \"IT'S \\\\ \\\"ODD\\\"\"", {"/mnt/net"}},
        // LIKE.
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE 'h%'", {"/home"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE '%DISK'", {"/home"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE '_oo_'", {"/"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE '%'", {"/", "/mnt/net", "/home", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE '[r-s]%'", {"/", "/mnt/net"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE '[HX]%[k]'", {"/home"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE '[^r]%'", {"/mnt/net", "/home"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DeviceID LIKE '/%/%'", {"/mnt/net", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName NOT LIKE '%o%'", {"/mnt/net", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE '%%%%_%%%%e'", {"/mnt/net"}},
        // Null: unknown in every comparison, found by IS NULL.
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName IS NULL", {"<null>"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DeviceID is null", {"<null>"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName IS NOT NULL",
                 {"/", "/mnt/net", "/home", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE NOT VolumeName = 'root'", {"/mnt/net", "/home", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName <> 'root' OR DriveType = 3",
                 {"/", "/mnt/net", "/home", "/media/usb", "<null>"}},
        // AND, OR, NOT and parentheses.
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE NOT (DriveType = 3)", {"/mnt/net", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE NOT NOT DriveType = 4", {"/mnt/net"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 4 OR VolumeName = 'root'", {"/", "/mnt/net"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 2 OR DriveType = 3 AND FreeSpace < 1000000000",
                 {"/home", "/media/usb"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE (DriveType = 2 OR DriveType = 3) AND FreeSpace < 1000000000",
                 {"/home"}},
        GoodCase{"SELECT * FROM Win32_LogicalDisk WHERE ((((DriveType = 4))))", {"/mnt/net"}},
        // TRUE and FALSE.
        GoodCase{"SELECT * FROM Test_Flag WHERE On = TRUE", {"a"}},
        GoodCase{"SELECT * FROM Test_Flag WHERE On = false", {"b"}},
        GoodCase{"SELECT * FROM Test_Flag WHERE On <> TRUE", {"b"}},
        GoodCase{"SELECT * FROM Test_Flag WHERE TRUE = On OR On IS NULL", {"a", "c"}}));

// Positions in the expected texts count characters from 1 and point at the start of the offending
// token. When the text runs out they point one past its end: "SELECT" has six characters, so its
// error is at position 7.
struct BadCase {
  const char* query;
  std::int32_t code;
  QStringList mentions;  // texts the description must hold
};

// A separate overload is needed for this struct, and it too must stay in the struct's namespace
// for GoogleTest to find it.
void PrintTo(const BadCase& c, std::ostream* os) { *os << Label(c.query); }

// The fresh fixture per case matters here, because the test ends by requiring an enumeration count
// of exactly zero.
class WqlRejects : public WqlTest, public ::testing::WithParamInterface<BadCase> {};

// A case passes when the query throws a RuntimeError with the listed code, when its description
// holds each listed text, and when no disk was enumerated on the way. The last point means a query
// has to be checked as a whole before its provider is touched.
TEST_P(WqlRejects, WithACodeAndADescriptionOfWhatAndWhere) {
  const BadCase& c = GetParam();
  try {
    services_.ExecQuery(QString::fromUtf8(c.query));
    // Reached only if the call returned without throwing. The failure is recorded without leaving
    // the test, so the enumeration check at the end still runs.
    ADD_FAILURE() << "accepted: " << c.query;
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), c.code) << c.query << "\n" << e.description().toStdString();
    for (const QString& m : c.mentions) {
      // A non-fatal check inside the loop, so one run reports all the texts a description lacks
      // and not just the first.
      EXPECT_TRUE(e.description().contains(m)) << c.query << "\n"
                                               << e.description().toStdString() << "\nlacks " << m.toStdString();
    }
  }
  EXPECT_EQ(disks_->EnumerationCount(), 0) << "a rejected query must not enumerate";
}

// Positions can be checked by hand: "SELECT * FROM Win32_LogicalDisk WHERE " is 38 characters, so
// a condition starts at 39, the operator after DriveType is at 49 and its literal at 51. An
// unclosed string is reported at its opening quote, a bad escape at its backslash. Whether a
// number is out of range depends on the property: 1e309 is refused for the floating-point Value,
// being beyond the largest double, while PageFaults < 1e400 is among the accepted cases. The cases
// with %1 and %2 catch a message built by repeated substitution, where text from the query would
// be taken for a placeholder.
INSTANTIATE_TEST_SUITE_P(
    Queries, WqlRejects,
    ::testing::Values(
        BadCase{"", E_INVALID_QUERY, {"empty"}}, BadCase{"   ", E_INVALID_QUERY, {"empty"}},
        BadCase{"DELETE FROM Win32_LogicalDisk", E_INVALID_QUERY, {"\"DELETE\"", "position 1", "SELECT"}},
        BadCase{"SELECT", E_INVALID_QUERY, {"end of the query", "position 7"}},
        BadCase{"SELECT * FROM", E_INVALID_QUERY, {"end of the query", "position 14", "class name"}},
        BadCase{"SELECT * Win32_LogicalDisk", E_INVALID_QUERY, {"\"Win32_LogicalDisk\"", "position 10", "FROM"}},
        BadCase{"SELECT Name, FROM Win32_LogicalDisk", E_INVALID_QUERY, {"\"FROM\"", "position 14", "property name"}},
        BadCase{"SELECT *, Name FROM Win32_LogicalDisk", E_INVALID_QUERY, {"\",\"", "position 9"}},
        BadCase{"SELECT Name Size FROM Win32_LogicalDisk", E_INVALID_QUERY, {"\"Size\"", "position 13"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk;", E_INVALID_QUERY, {"\";\"", "position 32"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk Disk", E_INVALID_QUERY, {"\"Disk\"", "position 33"}},
        BadCase{"SELECT * FROM Where", E_INVALID_QUERY, {"\"Where\"", "position 15"}},
        // Names the class lacks.
        BadCase{"SELECT * FROM Win32_Nope", E_INVALID_CLASS, {"\"Win32_Nope\"", "position 15"}},
        BadCase{"SELECT Name FROM Win32_Nope WHERE Bogus = 1", E_INVALID_CLASS, {"\"Win32_Nope\"", "position 18"}},
        BadCase{"SELECT Name, Bogus FROM Win32_LogicalDisk",
                E_INVALID_QUERY,
                {"\"Bogus\"", "position 14", "Win32_LogicalDisk"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE Bogus = 3", E_INVALID_QUERY, {"\"Bogus\"", "position 39"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE Bogus IS NULL", E_INVALID_QUERY, {"\"Bogus\"", "position 39"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE ProcessId = 3", E_INVALID_QUERY, {"\"ProcessId\""}},
        // A syntax error is reported before an unknown name.
        BadCase{"SELECT * FROM Win32_Nope WHERE (", E_INVALID_QUERY, {"end of the query", "position 33"}},
        // Conditions.
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE", E_INVALID_QUERY, {"end of the query", "position 38"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType",
                E_INVALID_QUERY,
                {"end of the query", "comparison", "\"DriveType\""}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 3 AND",
                E_INVALID_QUERY,
                {"end of the query", "position 56"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 3 OR OR DriveType = 4",
                E_INVALID_QUERY,
                {"\"OR\"", "position 56"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE (DriveType = 3", E_INVALID_QUERY, {"end of the query", "\")\""}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 3)", E_INVALID_QUERY, {"\")\"", "position 52"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE ()", E_INVALID_QUERY, {"\")\"", "position 40"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType # 3", E_INVALID_QUERY, {"\"#\"", "position 49"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType == 3", E_INVALID_QUERY, {"\"=\"", "position 50"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType ! 3", E_INVALID_QUERY, {"\"!\"", "position 49"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 3abc", E_INVALID_QUERY, {"\"3abc\"", "position 51"}},
        BadCase{
            "SELECT * FROM Win32_LogicalDisk WHERE DriveType = 1.2.3", E_INVALID_QUERY, {"\"1.2.3\"", "position 51"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 1e99999999999999999",
                E_INVALID_QUERY,
                {"out of range", "position 51"}},
        BadCase{
            "SELECT * FROM Win32_LogicalDisk WHERE DriveType IS 3", E_INVALID_QUERY, {"\"3\"", "position 52", "NULL"}},
        BadCase{
            "SELECT * FROM Win32_LogicalDisk WHERE DriveType NOT 3", E_INVALID_QUERY, {"\"3\"", "position 53", "LIKE"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE NOT", E_INVALID_QUERY, {"end of the query"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE AND = 3", E_INVALID_QUERY, {"\"AND\"", "position 39"}},
        // Strings.
        BadCase{
            "SELECT * FROM Win32_LogicalDisk WHERE VolumeName = 'root", E_INVALID_QUERY, {"position 52", "closing '"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName = \"root'",
                E_INVALID_QUERY,
                {"position 52", "closing \""}},
        BadCase{
            "SELECT * FROM Win32_LogicalDisk WHERE VolumeName = 'a\\qb'", E_INVALID_QUERY, {"\"\\q\"", "position 54"}},
        BadCase{
            "SELECT * FROM Win32_LogicalDisk WHERE VolumeName = 'a\\", E_INVALID_QUERY, {"position 52", "closing '"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName = \x01", E_INVALID_QUERY, {"U+0001", "position 52"}},
        // Types that cannot be compared.
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 'abc'",
                E_INVALID_QUERY,
                {"\"DriveType\"", "\"abc\"", "position 51"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE FreeSpace > TRUE", E_INVALID_QUERY, {"\"FreeSpace\"", "TRUE"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName = 3",
                E_INVALID_QUERY,
                {"\"VolumeName\"", "\"3\"", "position 52"}},
        BadCase{
            "SELECT * FROM Win32_LogicalDisk WHERE DriveType LIKE '3%'", E_INVALID_QUERY, {"\"DriveType\"", "LIKE"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE 3",
                E_INVALID_QUERY,
                {"\"3\"", "position 55", "pattern"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE 'x' LIKE 'x'", E_INVALID_QUERY, {"LIKE", "property"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE 'ro[ot'",
                E_INVALID_QUERY,
                {"\"ro[ot\"", "position 55", "]"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE '%1%2[x'", E_INVALID_QUERY, {"\"%1%2[x\" at position 55"}},
        // The query's own "%1" stays as written, and the positions after it are the right ones.
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE '%1' = '%2'",
                E_INVALID_QUERY,
                {"at position 44 has no property: the string \"%1\" against the string \"%2\""}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = '%2%1'",
                E_INVALID_QUERY,
                {"cannot be compared with the string \"%2%1\" at position 51"}},
        BadCase{"SELECT * FROM Win32_%1", E_INVALID_QUERY, {"\"%\" at position 21"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE VolumeName LIKE '[z-a]'", E_INVALID_QUERY, {"\"z-a\""}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = NULL", E_INVALID_QUERY, {"IS NULL", "position 51"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE NULL IS NULL", E_INVALID_QUERY, {"IS NULL", "property"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE DriveType = FreeSpace",
                E_INVALID_QUERY,
                {"two properties", "position 49"}},
        BadCase{"SELECT * FROM Win32_LogicalDisk WHERE 3 = 3", E_INVALID_QUERY, {"no property", "position 41"}},
        BadCase{"SELECT * FROM Test_Flag WHERE On = 1", E_INVALID_QUERY, {"\"On\"", "Boolean"}},
        BadCase{"SELECT * FROM Test_Reading WHERE Value = 1e309", E_INVALID_QUERY, {"out of range", "position 42"}},
        BadCase{"SELECT * FROM Test_Reading WHERE Value > -2e308", E_INVALID_QUERY, {"out of range", "position 42"}},
        BadCase{"SELECT * FROM Test_Reading WHERE Value = 'abc'",
                E_INVALID_QUERY,
                {"\"Value\"", "floating-point", "\"abc\""}},
        BadCase{"SELECT * FROM Test_Reading WHERE Value = TRUE", E_INVALID_QUERY, {"\"Value\"", "TRUE"}},
        BadCase{"SELECT * FROM Test_Flag WHERE On > FALSE", E_INVALID_QUERY, {"\"On\"", "= or <>"}}));

// The query text is one that succeeds elsewhere, so the language name alone causes the failure. It
// has its own code, E_INVALID_QUERY_TYPE, distinct from the one for a malformed query.
TEST_F(WqlTest, ALanguageOtherThanWqlFails) {
  try {
    services_.ExecQuery(kProgramQuery, QStringLiteral("SQL"));
    ADD_FAILURE() << "accepted";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), E_INVALID_QUERY_TYPE);
    EXPECT_TRUE(e.description().contains(QStringLiteral("SQL"))) << e.description().toStdString();
  }
  EXPECT_EQ(services_.ExecQuery(kProgramQuery, QStringLiteral("wql"))->Count(), 3);  // any case
}

TEST_F(WqlTest, AResultHoldsTheSelectedPropertiesAndTheKeyOnly) {
  const SWbemObjectSetPtr set = services_.ExecQuery(kProgramQuery);
  ASSERT_EQ(set->Count(), 3);
  // Results keep the order of the rows, so the first object is "/" and the one two places on is
  // the disk without an id.
  const SWbemObjectPtr root = *set->begin();
  EXPECT_EQ(root->Get(QStringLiteral("DeviceID")), Variant("/"));
  // The lower-case name must find FreeSpace: property lookup on a result ignores case, as names
  // inside a query do. The value comes back as the decimal text the row was given, not as a
  // number.
  EXPECT_EQ(root->Get(QStringLiteral("freespace")), Variant("1048576000"));
  EXPECT_EQ(root->Get(QStringLiteral("Size")), Variant("2000000000000"));
  EXPECT_EQ(root->Get(QStringLiteral("Name")), Variant("/"));
  EXPECT_EQ(root->Get(QStringLiteral("VolumeName")), Variant("root"));
  // DriveType was tested by the condition but not selected.
  for (const char* absent : {"DriveType", "FileSystem", "Caption", "NoSuchProperty"}) {
    try {
      // DriveType and FileSystem do have values in the row, yet reading them must fail with the
      // same code as NoSuchProperty, a name that no row defines. A projected object thus hides
      // what was not selected and does not answer with Null.
      root->Get(QString::fromUtf8(absent));
      ADD_FAILURE() << absent << " was readable";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), E_NOT_FOUND) << absent;
    }
  }
  // The disk without a DeviceID still carries the key, as Null, and its Null label.
  const SWbemObjectPtr unnamed = *(set->begin() + 2);
  // Has tells a property that is present but Null from one that is absent. For an absent one Get
  // throws, so a caller may read the key of any result without guarding against an error.
  EXPECT_TRUE(unnamed->Has(QStringLiteral("DeviceID")));
  EXPECT_TRUE(unnamed->Get(QStringLiteral("DeviceID")).isNull());
  EXPECT_TRUE(unnamed->Get(QStringLiteral("VolumeName")).isNull());

  // The object set is a temporary that ends with this statement, so the object pointer is copied
  // out of it and not held by reference.
  const SWbemObjectPtr everything = *services_.ExecQuery(QStringLiteral("SELECT * FROM Win32_LogicalDisk"))->begin();
  for (const PropertyDef& property : LogicalDiskSchema()->properties()) EXPECT_TRUE(everything->Has(property.name));
}

TEST_F(WqlTest, ANetworkDrivesFreeSpaceIsNeverRead) {
  // The returned set is dropped at once, so no caller reads a property and the counts below come
  // from running the query itself.
  services_.ExecQuery(kProgramQuery);
  for (int row = 0; row < 5; ++row) {
    // One read for each of the five rows: the condition has to look at DriveType everywhere, and
    // must not fetch it a second time for the same object.
    EXPECT_EQ(disks_->ReadCount(row, QStringLiteral("DriveType")), 1) << row;
    // Selected, but not read until the caller asks for it.
    EXPECT_EQ(disks_->ReadCount(row, QStringLiteral("FreeSpace")), 0) << row;
  }

  // AND stops at the first false operand. Row 0 has type 3, so its free space is read once; rows 1
  // and 3 have types 4 and 2, so the outcome is settled before FreeSpace is reached. Evaluating
  // the operands in another order, or loading properties in advance, breaks this.
  services_.ExecQuery(QStringLiteral("SELECT Name FROM Win32_LogicalDisk WHERE DriveType=3 AND FreeSpace<5"));
  EXPECT_EQ(disks_->ReadCount(0, QStringLiteral("FreeSpace")), 1);
  EXPECT_EQ(disks_->ReadCount(1, QStringLiteral("FreeSpace")), 0) << "the network drive";
  EXPECT_EQ(disks_->ReadCount(3, QStringLiteral("FreeSpace")), 0) << "the removable drive";

  // OR stops at the first true operand. Row 1 has type 4 and needs nothing more. Row 0 has type 3
  // and goes on to the parentheses, where 1048576000 < 5 is false, so Size is not read.
  services_.ExecQuery(
      QStringLiteral("SELECT Name FROM Win32_LogicalDisk WHERE DriveType=4 OR (FreeSpace<5 AND Size>0)"));
  EXPECT_EQ(disks_->ReadCount(1, QStringLiteral("FreeSpace")), 0) << "the network drive";
  EXPECT_EQ(disks_->ReadCount(1, QStringLiteral("Size")), 0) << "the network drive";
  EXPECT_EQ(disks_->ReadCount(0, QStringLiteral("Size")), 0) << "FreeSpace<5 was false";
}

// Deep nesting and huge texts end in a clear failure, and long flat chains work: nothing exhausts
// the stack or the memory.
TEST_F(WqlTest, DeepNestingAndHugeTextsFailAndLongChainsWork) {
  // Builds a valid query with the given number of parentheses around one comparison, so depth is
  // the only thing that can make it fail.
  auto nested = [](int depth) {
    return QStringLiteral("SELECT * FROM Win32_LogicalDisk WHERE ") + QString(depth, u'(') +
           QStringLiteral("DriveType = 4") + QString(depth, u')');
  };
  // One hundred levels is the deepest nesting accepted; together with the 101 below it pins the
  // limit from both sides.
  EXPECT_EQ(Keys(nested(100)), "/mnt/net");
  for (int depth : {101, 100000}) {
    try {
      services_.ExecQuery(nested(depth));
      ADD_FAILURE() << depth << " levels accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), E_INVALID_QUERY);
      // The first parenthesis is at position 39, so the 101st is at 39 + 100 = 139. The same
      // position is expected for 100000 levels, which shows that parsing stops at the limit and
      // does not go on down.
      EXPECT_TRUE(e.description().contains(QStringLiteral("position 139"))) << e.description().toStdString();
    }
  }
  QString nots = QStringLiteral("SELECT * FROM Win32_LogicalDisk WHERE ");
  // NOT nests like a parenthesis and needs the same limit. 100000 of them take 400000 characters,
  // well under the size limit tested below, so it is the depth that gets this query refused.
  for (int i = 0; i < 100000; ++i) nots += QStringLiteral("NOT ");
  EXPECT_THROW(services_.ExecQuery(nots + QStringLiteral("DriveType = 4")), RuntimeError);

  QString chain = QStringLiteral("SELECT * FROM Win32_LogicalDisk WHERE DriveType = 4");
  // AND binds tighter, so this is a flat OR of 20001 terms. The excluded numbers start at 10,
  // clear of the types 2, 3 and 4 in use, so the type 4 disk satisfies the terms and the others
  // satisfy none, which makes the evaluator go through the whole chain for them. At no more than
  // 40 characters a step the text stays under the size limit.
  for (int i = 0; i < 20000; ++i) chain += QStringLiteral(" AND DriveType <> %1 OR DriveType = 4").arg(i + 10);
  EXPECT_EQ(Keys(chain), "/mnt/net");

  // Beyond a megabyte of text nothing is read.
  const QString huge = QStringLiteral("SELECT * FROM Win32_LogicalDisk WHERE ") + QString(1 << 20, u'(');
  try {
    services_.ExecQuery(huge);
    ADD_FAILURE() << "a huge query accepted";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), E_INVALID_QUERY);
    // The prefix's 38 characters and 1048576 parentheses make 1048614. A message with the length,
    // and not position 139, shows that the size was checked before the nesting was looked at.
    EXPECT_TRUE(e.description().contains(QStringLiteral("1048614 characters long"))) << e.description().toStdString();
  }
}

// Whatever the text, the compiler either gives a query or raises E_INVALID_QUERY or
// E_INVALID_CLASS; a compiled one evaluates and projects without fault.
TEST_F(WqlTest, AnyTextCompilesOrFailsCleanly) {
  // The compiler is called directly with a registry of two classes, so a mutated text meets no
  // other layer. Any class name other than these two has to end in E_INVALID_CLASS.
  ProviderRegistry registry;
  registry.Add(disks_);
  registry.Add(flags_);
  std::vector<SWbemObjectPtr> objects;
  // The disks are collected once and reused in each round. A default-constructed stop token has no
  // stop state, so no cancellation can cut the list short.
  disks_->Enumerate(
      [&](SWbemObjectPtr o) {
        objects.push_back(std::move(o));
        return true;
      },
      std::stop_token());

  // Starting from valid queries lets a few edits reach deep into the grammar. Between them the
  // seeds use LIKE with a negated range, NOT, parentheses, IS NOT NULL, a signed exponent, a
  // Boolean and an escaped quote.
  const QString seeds[] = {
      kProgramQuery,
      QStringLiteral("SELECT * FROM Win32_LogicalDisk WHERE NOT (VolumeName LIKE '[^a-c]%_' OR DeviceID IS NOT NULL) "
                     "AND FreeSpace >= -1.5e3"),
      QStringLiteral("select * from Test_Flag where On = true or Id <> \"x\\\"\""),
  };
  // Letters of the keywords, the operators, quotes and wildcards, followed by characters a scanner
  // may mishandle: a zero character, a high surrogate without its partner, an accented letter and
  // the Unicode line separator.
  const QString alphabet = QStringLiteral("SELECTFROMWHERANDOTLIKISNUL*,()=<>!'\"\\%_[]^-+.e09 \t\nxyz") + QChar(0) +
                           QChar(0xD800) + QChar(0x00E9) + QChar(0x2028);
  // The seed is fixed and the C++ standard defines this generator's output exactly, so a failing
  // text comes up again in the next run.
  std::mt19937 random(20240517);
  // Gives 0 to n - 1, and n must be above zero. Taking the remainder keeps the sequence the same
  // everywhere, whereas the results of the standard distributions differ between libraries.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int compiled = 0;
  for (int round = 0; round < 30000; ++round) {
    QString text = seeds[pick(3)];
    // One to four edits per round, applied to a fresh copy of a seed, so damage does not build up
    // from round to round.
    for (int edits = 1 + pick(4); edits > 0; --edits) {
      // The position may equal the length, which allows an insertion at the very end. The added 1
      // also keeps pick's argument above zero should the text be empty.
      const int at = pick(static_cast<int>(text.size()) + 1);
      const QChar c = alphabet[pick(static_cast<int>(alphabet.size()))];
      switch (pick(3)) {
        case 0: text.insert(at, c); break;
        // A count that runs past the end removes just what is there, so no bounds check is needed.
        case 1: text.remove(at, 1 + pick(3)); break;
        default:
          // There is no character to overwrite at the end position, so such an edit leaves the
          // text as it was.
          if (at < text.size()) {
            text[at] = c;
          }
          break;
      }
    }
    try {
      const std::unique_ptr<CompiledQuery> query = CompileWql(text, registry);
      ++compiled;
      // The collected objects are disks, so a query compiled for Test_Flag cannot be tried on
      // them. It has already been counted as compiled.
      if (query->provider() != disks_) continue;
      for (const SWbemObjectPtr& object : objects) {
        // Matching and projecting run inside the same try block, so a RuntimeError raised by them
        // with another code fails the check below as well.
        if (query->Matches(*object)) {
          EXPECT_TRUE(query->Project(object)->Has(QStringLiteral("DeviceID")));
        }
      }
    } catch (const RuntimeError& e) {
      // ASSERT ends the test at the first wrong code and prints the text behind it, where EXPECT
      // could repeat the failure through thousands of rounds.
      ASSERT_TRUE(e.number() == E_INVALID_QUERY || e.number() == E_INVALID_CLASS) << text.toStdString();
      // A description must say where the error is, or that the query is empty. The message about
      // length has neither word, but a seed with at most four added characters stays far below
      // that limit.
      ASSERT_TRUE(e.description().contains(QStringLiteral("position")) ||
                  e.description().contains(QStringLiteral("empty")))
          << e.description().toStdString();
    }
  }
  // Without this the test could pass while the compiler refused everything, and matching and
  // projection would not have run at all.
  EXPECT_GT(compiled, 100) << "the mutations should leave some queries valid";
}

}  // namespace
}  // namespace kestrow::wbem
