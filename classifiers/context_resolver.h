// Context window sizes of models: from a table of known model names, then by
// family rules, and 0 when neither knows the model.
#ifndef CLASSIFIERS_CONTEXT_RESOLVER_H_
#define CLASSIFIERS_CONTEXT_RESOLVER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "classifiers/text.h"

namespace classifiers {

// Built once; read-only afterwards, shared by all calls without locks.
class ContextResolver {
 public:
  // Builds the table; see NewContextResolver.
  ContextResolver();

  // Context window size for `modelID` in any letter case; 0 when nothing fits.
  int64_t GetContextSize(std::string_view modelID) const;

  // The same for a name that is already lower-cased.
  int64_t GetContextSizeOfLowerCased(const LowerCasedName& modelLower) const;

 private:
  // One key of the table: a lower-case model name and its size.
  struct ContextEntry {
    Needle key;
    int64_t size;
  };

  int64_t getContextSizeByFamily(const LowerCasedName& modelLower) const;

  // Constant after construction: the table in the order it is listed, and
  // the order in which its keys are searched.
  std::vector<ContextEntry> contextSizes;
  std::vector<ContextEntry> searchOrder;
};

// Builds a resolver with the table of known model names.
ContextResolver NewContextResolver();

}  // namespace classifiers

#endif  // CLASSIFIERS_CONTEXT_RESOLVER_H_
