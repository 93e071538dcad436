// Context window sizes of models: what the engine knows of a model's size
// (a table of known model names, then family rules, 0 when neither knows the
// model), and which size a model carries in an answer (the client's, except
// for Gemini models sent without one).
#ifndef CLASSIFIERS_CONTEXT_RESOLVER_H_
#define CLASSIFIERS_CONTEXT_RESOLVER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "classifiers/text.h"

namespace classifiers {

struct StandardContextSize {
  std::string_view modelID;
  int32_t contextSize;
};

// Context sizes of Gemini models by exact identifier; they come before the
// engine's own size for Gemini models sent without a size.
inline constexpr std::array<StandardContextSize, 10> kStandardContextSizes = {{
    {"gemini-1.5-pro", 1000000},
    {"gemini-1.5-pro-latest", 1000000},
    {"gemini-1.5-flash", 1000000},
    {"gemini-1.5-flash-latest", 1000000},
    {"gemini-1.0-pro", 32768},
    {"gemini-1.0-pro-vision", 32768},
    {"gemini-1.0-pro-vision-latest", 32768},
    {"gemini-2.0-pro", 1000000},
    {"gemini-2.0-flash", 1000000},
    {"gemini-2.5-pro", 1000000},
}};

// The kStandardContextSizes entry for `modelID` (exact, case-sensitive).
std::optional<int32_t> LookupStandardContextSize(std::string_view modelID);

// The context size a model carries in an answer. A model counts as Gemini
// when `provider` (the classifier's) is "gemini" in any letter case or the
// identifier contains "gemini"; a Gemini model that was sent with size 0
// and a non-empty identifier gets the kStandardContextSizes entry of its
// identifier, else `classified` (the engine's size) when positive. Every
// other model keeps the size it was sent with, 0 and negative ones included.
int32_t AnswerContextSize(int32_t sent, std::string_view modelID, const LowerCasedName& lowerID,
                          std::string_view provider, int64_t classified);

// Built once; read-only afterwards, shared by all calls without locks.
class ContextResolver {
 public:
  ContextResolver();

  // Context window size for a lower-cased name; 0 when nothing fits.
  int64_t GetContextSize(const LowerCasedName& modelLower) const;

 private:
  // One key of the table: a lower-case model name and its size.
  struct ContextEntry {
    Needle key;
    int64_t size;
  };

  int64_t getContextSizeByFamily(const LowerCasedName& modelLower) const;

  // Constant after construction: the keys in the order they are searched.
  std::vector<ContextEntry> searchOrder_;
};

}  // namespace classifiers

#endif  // CLASSIFIERS_CONTEXT_RESOLVER_H_
