#include "management/wql/wql_like.h"

#include "management/wql/wql_error.h"

#include <QList>

namespace kestrow::wbem::wql {
namespace {

char32_t Fold(char32_t c) { return QChar::toCaseFolded(c); }

// Surrogate pairs as one character, so "_" takes a whole character.
std::vector<char32_t> Ucs4(const QString& text) {
  const QList<uint> units = text.toUcs4();
  return std::vector<char32_t>(units.begin(), units.end());
}

QString CharText(char32_t c) { return QString::fromUcs4(&c, 1); }

}  // namespace

LikePattern::LikePattern(const QString& pattern, int position) {
  const std::vector<char32_t> p = Ucs4(pattern);
  const std::size_t n = p.size();
  auto fail = [&](const QString& what) {
    RaiseInvalidQuery(
        QStringLiteral("the LIKE pattern %1 at position %2 %3").arg(Quote(pattern), QString::number(position), what));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = p[i];
    if (c == U'%') {
      // A run of "%" is one "%"; keeping one keeps matching linear in the pattern.
      if (elements_.empty() || elements_.back().kind != Element::AnyRun)
        elements_.push_back({Element::AnyRun, 0, {}, false});
    } else if (c == U'_') {
      elements_.push_back({Element::AnyOne, 0, {}, false});
    } else if (c == U'[') {
      Element set{Element::Set, 0, {}, false};
      std::size_t j = i + 1;
      if (j < n && p[j] == U'^') {
        set.negated = true;
        ++j;
      }
      bool first = true;
      while (true) {
        if (j >= n) fail(QStringLiteral("has a \"[\" without its \"]\""));
        const char32_t low = p[j];
        if (low == U']' && !first) break;
        first = false;
        if (j + 2 < n && p[j + 1] == U'-' && p[j + 2] != U']') {
          const char32_t high = p[j + 2];
          if (high < low) {
            fail(QStringLiteral("has the reversed range %1").arg(Quote(CharText(low) + u'-' + CharText(high))));
          }
          set.ranges.push_back({low, high});
          j += 3;
        } else {
          set.ranges.push_back({low, low});
          ++j;
        }
      }
      elements_.push_back(std::move(set));
      i = j;  // the closing "]"
    } else {
      elements_.push_back({Element::Char, Fold(c), {}, false});
    }
  }
}

bool LikePattern::MatchesOne(const Element& element, char32_t c) const {
  switch (element.kind) {
    case Element::AnyOne: return true;
    case Element::Char: return Fold(c) == element.ch;
    case Element::Set: {
      // Any case form of the character may fall in a range: [a-z] takes "Q" as well.
      const char32_t forms[] = {c, QChar::toLower(c), QChar::toUpper(c), Fold(c)};
      bool in = false;
      for (const Range& r : element.ranges) {
        for (char32_t f : forms) in = in || (f >= r.low && f <= r.high);
      }
      return in != element.negated;
    }
    case Element::AnyRun: break;
  }
  return false;
}

bool LikePattern::Matches(const QString& text) const {
  // Greedy matching that, on a mismatch, lets the latest "%" take one more character. Every
  // element but "%" takes exactly one character, so going back to the latest "%" is enough.
  const std::vector<char32_t> t = Ucs4(text);
  const std::size_t m = elements_.size();
  const std::size_t n = t.size();
  std::size_t p = 0;
  std::size_t i = 0;
  std::size_t star = m;  // none yet
  std::size_t starText = 0;
  while (i < n) {
    if (p < m && elements_[p].kind == Element::AnyRun) {
      star = p++;
      starText = i;
    } else if (p < m && MatchesOne(elements_[p], t[i])) {
      ++p;
      ++i;
    } else if (star != m) {
      p = star + 1;
      i = ++starText;
    } else {
      return false;
    }
  }
  while (p < m && elements_[p].kind == Element::AnyRun) ++p;
  return p == m;
}

}  // namespace kestrow::wbem::wql
