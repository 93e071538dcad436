// Context window sizes of models, from two tables with two meanings, kept
// side by side in context_resolver.cc:
// - what the engine knows of a model's window from its name: substrings of
//   known model names, then family rules, 0 when neither knows the model
//   (ContextResolver, the classification's Context);
// - the window an answer gives a Gemini model sent without one: a table of
//   exact identifiers, before the engine's figure (AnswerContextSize).
// For some Gemini identifiers the two give different figures; both are as
// the rules say, and an answer asks the exact table first.
#ifndef CLASSIFIERS_CONTEXT_RESOLVER_H_
#define CLASSIFIERS_CONTEXT_RESOLVER_H_

#include <cstdint>
#include <string_view>

#include "classifiers/rules.h"
#include "classifiers/text.h"

namespace classifiers {

// The context size a model carries in an answer. A model counts as Gemini
// when `provider` (the classifier's label) is "gemini" or the identifier
// contains "gemini"; a Gemini model that was sent with size 0 and a
// non-empty identifier gets the size its exact identifier has in the
// answer's Gemini table, else `classified` (the engine's size) when
// positive. Every other model keeps the size it was sent with, 0 and
// negative ones included.
int32_t AnswerContextSize(int32_t sent, std::string_view modelID, const LowerCasedName& lowerID,
                          std::string_view provider, int64_t classified);

// The engine's figures. Built once; read-only afterwards, shared by all calls
// without locks.
class ContextResolver {
 public:
  ContextResolver();

  // Context window size for a lower-cased name; 0 when nothing fits.
  int64_t GetContextSize(const LowerCasedName& modelLower) const;

 private:
  // Constant after construction.
  const LongestHit<int64_t> knownNames_;
};

}  // namespace classifiers

#endif  // CLASSIFIERS_CONTEXT_RESOLVER_H_
