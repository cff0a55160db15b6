#pragma once
// The patterns of LIKE: "%" matches any run of characters (also none), "_" exactly one, "[abc]"
// one of the listed characters, "[a-z]" one in the range, "[^...]" one not in the set. Inside a
// set "%", "_" and "[" are plain characters, a "-" first or last is itself, and a "]" right after
// "[" or "[^" belongs to the set. Matching ignores case, and takes time proportional to at most
// the pattern's length times the text's, whatever the pattern.

#include <QString>

#include <vector>

namespace kestrow::wbem::wql {

class LikePattern {
 public:
  // Raises E_INVALID_QUERY for a set without its closing "]" or a reversed range ("[z-a]");
  // `position` (of the pattern's string in the query) goes into the description.
  LikePattern(const QString& pattern, int position);

  bool Matches(const QString& text) const;

 private:
  struct Range {
    char32_t low, high;
  };
  struct Element {
    enum Kind { AnyRun, AnyOne, Char, Set } kind;
    char32_t ch = 0;            // Char: already case-folded
    std::vector<Range> ranges;  // Set
    bool negated = false;       // Set
  };
  bool MatchesOne(const Element& element, char32_t c) const;

  std::vector<Element> elements_;
};

}  // namespace kestrow::wbem::wql
