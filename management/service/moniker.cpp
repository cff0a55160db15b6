/*
 * Reads a "winmgmts:" connection string into a Moniker by recursive descent, with one cursor,
 * pos_, shared by all steps. Parse() checks the prefix, gives an optional brace block to
 * ParseSecurity(), which passes each comma-separated item to ParsePrivileges() or ParseSetting(),
 * and leaves the rest to ParsePath(). Values gather in result_, whose defaults stand for whatever
 * the text omits. A mismatch ends in Fail(), which raises with the cursor's place, so some steps
 * first move the cursor back to the item at fault.
 */
#include "management/service/moniker.h"

#include "app/runtime/errors.h"
#include "management/object_model/result_codes.h"

#include <array>
#include <utility>

namespace kestrow::wbem {
namespace {

constexpr std::array<std::pair<const char*, int>, 4> kImpersonationLevels{{
    {"anonymous", Anonymous},
    {"identify", Identify},
    {"impersonate", Impersonate},
    {"delegate", Delegate},
}};

// Used only to check the word: unlike the impersonation levels these map to no number, and the
// text is kept as written.
constexpr std::array<const char*, 7> kAuthenticationLevels{
    "default", "none", "connect", "call", "pkt", "pktintegrity", "pktprivacy"};

class MonikerParser {
 public:
  explicit MonikerParser(const QString& text) : text_(text) {}

  Moniker Parse() {
    static const QString prefix = QStringLiteral("winmgmts:");
    SkipSpaces();
    // mid() yields a shorter or empty string near the end, so text shorter than the prefix fails
    // the comparison without a length check.
    if (text_.mid(pos_, prefix.size()).compare(prefix, Qt::CaseInsensitive) != 0) {
      Fail(QStringLiteral("it must begin with \"winmgmts:\""));
    }
    pos_ += prefix.size();
    SkipSpaces();
    // Remembered because the block changes what may follow: after settings a path needs "!",
    // without them it may follow directly.
    const bool secured = Peek() == u'{';
    if (secured) ParseSecurity();
    SkipSpaces();
    if (Peek() == u'!') {
      ++pos_;
      ParsePath();
    } else if (!secured && !AtEnd()) {
      ParsePath();  // "winmgmts:\\.\root\cimv2": without settings the path needs no "!"
    } else if (!AtEnd()) {
      Fail(QStringLiteral("expected \"!\" after the settings"));
    }
    return result_;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // At the end this is the null character, which equals no delimiter, so callers can compare
  // without testing AtEnd() first.
  QChar Peek() const { return AtEnd() ? QChar() : text_[pos_]; }
  void SkipSpaces() {
    while (!AtEnd() && text_[pos_].isSpace()) ++pos_;
  }

  [[noreturn]] void Fail(const QString& what) const {
    // One call: the moniker is the user's text, and a "%1" in it must stay as it is.
    Raise(E_INVALID_SYNTAX, QStringLiteral("Invalid moniker \"%1\": %2 at character %3")
                                .arg(text_, what, QString::number(pos_ + 1)));
  }

  QString Word() {
    const qsizetype start = pos_;
    while (!AtEnd() && (text_[pos_].isLetterOrNumber() || text_[pos_] == u'_')) ++pos_;
    return text_.mid(start, pos_ - start);
  }

  void ParseSecurity() {
    ++pos_;  // '{'
    // Each pass reads one item, and a comma demands another, so both "{}" and a trailing comma
    // fail in ParseSetting().
    for (;;) {
      SkipSpaces();
      if (Peek() == u'(') {
        ParsePrivileges();
      } else {
        ParseSetting();
      }
      SkipSpaces();
      if (Peek() == u',') {
        ++pos_;
        continue;
      }
      if (Peek() == u'}') {
        ++pos_;
        return;
      }
      Fail(AtEnd() ? QStringLiteral("the \"{\" is never closed") : QStringLiteral("expected \",\" or \"}\""));
    }
  }

  void ParseSetting() {
    // Kept so that a bad name or value is reported at the start of its setting: in
    // "winmgmts:{foo=1}" that is character 11, not 16 where reading stopped.
    const qsizetype start = pos_;
    const QString name = Word();
    if (name.isEmpty()) {
      Fail(AtEnd() ? QStringLiteral("the \"{\" is never closed") : QStringLiteral("expected a setting"));
    }
    SkipSpaces();
    if (Peek() != u'=') Fail(QStringLiteral("expected \"=\" after \"%1\"").arg(name));
    ++pos_;
    SkipSpaces();
    const QString value = Word();
    if (name.compare(QStringLiteral("impersonationLevel"), Qt::CaseInsensitive) == 0) {
      for (const auto& [word, level] : kImpersonationLevels) {
        if (value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
          result_.impersonationLevel = level;
          return;
        }
      }
      pos_ = start;
      Fail(QStringLiteral("unknown impersonation level \"%1\"").arg(value));
    }
    if (name.compare(QStringLiteral("authenticationLevel"), Qt::CaseInsensitive) == 0) {
      for (const char* word : kAuthenticationLevels) {
        if (value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
          result_.authenticationLevel = value;
          return;
        }
      }
      pos_ = start;
      Fail(QStringLiteral("unknown authentication level \"%1\"").arg(value));
    }
    pos_ = start;
    Fail(QStringLiteral("unknown setting \"%1\"").arg(name));
  }

  void ParsePrivileges() {
    ++pos_;  // '('
    for (;;) {
      SkipSpaces();
      QString privilege;
      if (Peek() == u'!') {
        ++pos_;
        privilege = QStringLiteral("!");
      }
      const QString name = Word();
      if (name.isEmpty()) Fail(QStringLiteral("expected a privilege name"));
      // Names are not checked against a list, and repeats are kept. "(!Debug, Security)" gives
      // "!Debug" and "Security"; a space after "!" fails, as Word() then returns nothing.
      result_.privileges << privilege + name;
      SkipSpaces();
      if (Peek() == u',') {
        ++pos_;
        continue;
      }
      if (Peek() == u')') {
        ++pos_;
        return;
      }
      Fail(AtEnd() ? QStringLiteral("the \"(\" is never closed") : QStringLiteral("expected \",\" or \")\""));
    }
  }

  // \\machine\namespace, //machine/namespace, or a namespace alone.
  void ParsePath() {
    QString path = text_.mid(pos_).trimmed();
    path.replace(u'/', u'\\');
    if (path.isEmpty()) Fail(QStringLiteral("expected an object path after \"!\""));
    if (path.startsWith(QStringLiteral("\\\\"))) {
      // The search starts past the leading pair. For "\\.\root\cimv2" the slash is at 3, giving
      // machine "." and path "root\cimv2"; with no further slash, the rest is the machine and the
      // default namespace stays.
      const qsizetype slash = path.indexOf(u'\\', 2);
      result_.machine = path.mid(2, slash < 0 ? -1 : slash - 2);
      if (result_.machine.isEmpty()) Fail(QStringLiteral("expected a machine name after \"\\\\\""));
      path = slash < 0 ? QString() : path.mid(slash + 1);
    }
    // Tested after the machine is cut off, so the colons in "\\::1\root\cimv2" do not count.
    if (path.contains(u':')) {
      pos_ += text_.mid(pos_).indexOf(u':');
      Fail(QStringLiteral("a path to a single object or class is not supported"));
    }
    if (!path.isEmpty()) {
      if (path.endsWith(u'\\') || path.contains(QStringLiteral("\\\\"))) Fail(QStringLiteral("malformed namespace \"%1\"").arg(path));
      result_.nameSpace = path;
    }
    pos_ = text_.size();
  }

  // A reference, not a copy: the caller's string must outlive the parser.
  const QString& text_;
  qsizetype pos_ = 0;
  Moniker result_;
};

}  // namespace

Moniker ParseMoniker(const QString& text) { return MonikerParser(text).Parse(); }

}  // namespace kestrow::wbem
