// Ordered lists of substring rules, the form most of the engine's decisions
// take: the first rule whose substring occurs in a lower-cased name gives
// its label. The lists themselves are data, next to the function that walks
// each of them.
#ifndef CLASSIFIERS_RULES_H_
#define CLASSIFIERS_RULES_H_

#include <cstddef>
#include <string_view>

#include "classifiers/text.h"

namespace classifiers {

// One rule: the label given when the name contains `first` or `second`.
struct Rule {
  constexpr Rule(std::string_view label, Needle first, Needle second = Needle())
      : label(label), first(first), second(second) {}

  std::string_view label;
  Needle first;
  Needle second;  // empty when the rule has one substring
};

// True iff the name contains one of the rule's substrings.
inline bool Holds(const Rule& rule, const LowerCasedName& name) {
  return name.Contains(rule.first) || (!rule.second.text.empty() && name.Contains(rule.second));
}

// The position of the first rule that holds; N when none does.
template <size_t N>
size_t FirstRuleIndex(const Rule (&rules)[N], const LowerCasedName& name) {
  for (size_t i = 0; i < N; ++i) {
    if (Holds(rules[i], name)) return i;
  }
  return N;
}

// The label of the first rule that holds, or `otherwise`.
template <size_t N>
std::string_view FirstRuleThatHolds(const Rule (&rules)[N], const LowerCasedName& name, std::string_view otherwise) {
  const size_t index = FirstRuleIndex(rules, name);
  return index < N ? rules[index].label : otherwise;
}

}  // namespace classifiers

#endif  // CLASSIFIERS_RULES_H_
