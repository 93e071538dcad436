// Rule tables, the form most of the engine's decisions take: rows that give
// a value when a lower-cased name contains one of the row's substrings. A
// table is read by one of two matching rules, each named where it is used:
//   FirstHit    the first row, in table order, with a substring in the name;
//   LongestHit  the row with the longest substring found in the name, and on
//               equal length the row listed first.
// The tables themselves are data, next to the function that reads each.
#ifndef CLASSIFIERS_RULES_H_
#define CLASSIFIERS_RULES_H_

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <vector>

#include "classifiers/text.h"

namespace classifiers {

// Up to four substrings that a rule looks for; unused places stay empty.
struct Substrings {
  static constexpr size_t kCapacity = 4;

  // True iff the name contains one of the substrings.
  bool FoundIn(const LowerCasedName& name) const {
    for (const Needle& needle : needles) {
      if (needle.text.empty()) return false;
      if (name.Contains(needle)) return true;
    }
    return false;
  }

  Needle needles[kCapacity];
};

// One row of a rule table: `value` for a name that contains one of
// `substrings`.
template <typename Value>
struct Rule {
  Value value;
  Substrings substrings;
};

// A rule giving a label of the engine's vocabulary.
using LabelRule = Rule<std::string_view>;

// FirstHit's position: that of the first row whose substrings occur in the
// name, or N when none does.
template <typename Value, size_t N>
size_t FirstHitIndex(const Rule<Value> (&rules)[N], const LowerCasedName& name) {
  for (size_t i = 0; i < N; ++i) {
    if (rules[i].substrings.FoundIn(name)) return i;
  }
  return N;
}

// FirstHit: the value of the first row whose substrings occur in the name,
// or `otherwise`.
template <typename Value, size_t N>
Value FirstHit(const Rule<Value> (&rules)[N], const LowerCasedName& name, std::type_identity_t<Value> otherwise) {
  const size_t index = FirstHitIndex(rules, name);
  return index < N ? rules[index].value : otherwise;
}

// LongestHit over a rule table. The table's substrings are sorted once,
// longest first and on equal length in table order, so that the first
// substring found decides. Read-only after construction.
template <typename Value>
class LongestHit {
 public:
  // Reads the rows of `tables` in order, as one table.
  template <size_t... N>
  explicit LongestHit(const Rule<Value> (&... tables)[N]) {
    (append(tables), ...);
    std::stable_sort(order_.begin(), order_.end(),
                     [](const Entry& a, const Entry& b) { return a.needle.text.size() > b.needle.text.size(); });
  }

  // The value of the row whose substring found in the name is the longest,
  // or `otherwise` when the name contains none of them.
  Value Find(const LowerCasedName& name, std::type_identity_t<Value> otherwise) const {
    const Entry* found = find(name);
    return found != nullptr ? found->value : otherwise;
  }

  // The substring that Find decides by, or empty: for explanations.
  std::string_view FindNeedle(const LowerCasedName& name) const {
    const Entry* found = find(name);
    return found != nullptr ? found->needle.text : std::string_view();
  }

 private:
  struct Entry {
    Needle needle;
    Value value;
  };

  const Entry* find(const LowerCasedName& name) const {
    for (const Entry& entry : order_) {
      if (name.Contains(entry.needle)) return &entry;
    }
    return nullptr;
  }

  template <size_t N>
  void append(const Rule<Value> (&rules)[N]) {
    for (const Rule<Value>& rule : rules) {
      for (const Needle& needle : rule.substrings.needles) {
        if (needle.text.empty()) break;
        order_.push_back({needle, rule.value});
      }
    }
  }

  std::vector<Entry> order_;
};

}  // namespace classifiers

#endif  // CLASSIFIERS_RULES_H_
