/*
 * Resolves sizes by substring search over a table sorted once in the constructor, with family
 * rules for names that hold no key. AnswerContextSize does not run that search itself: the caller
 * passes its result in as `classified`, and it is used only after the exact-identifier table has
 * missed.
 */
#include "classifiers/context_resolver.h"

#include <algorithm>

#include "models/labels.h"

namespace classifiers {

ContextResolver::ContextResolver()
    : searchOrder_{
          {"gpt-4o", 128000},
          {"gpt-4o-mini", 128000},
          {"gpt-4-turbo", 128000},
          {"gpt-4-vision", 128000},
          {"gpt-4-32k", 32768},
          {"gpt-4", 8192},
          {"gpt-4.5", 128000},
          {"gpt-3.5-turbo-16k", 16385},
          {"gpt-3.5-turbo", 4096},
          {"o1", 32768},
          {"o1-mini", 32768},
          {"claude-3-opus", 200000},
          {"claude-3-sonnet", 200000},
          {"claude-3-haiku", 200000},
          {"claude-3.5-sonnet", 200000},
          {"claude-3.7-opus", 200000},
          {"claude-2", 100000},
          {"claude-instant", 100000},
          {"gemini-1.0-pro", 32768},
          {"gemini-1.5-pro", 1000000},
          {"gemini-1.5-flash", 1000000},
          {"gemini-2.0-pro", 2000000},
          {"gemini-2.0-flash", 1000000},
          {"gemini-2.0-flash-lite", 1000000},
      } {
  // Keys lie inside one another with different sizes ("gpt-4" inside
  // "gpt-4o" and "gpt-4-32k"). So that a name always gets the same size, the
  // longest key found in it decides, and on equal length the key listed
  // first; sorting once into that order lets the first hit decide.
  std::stable_sort(searchOrder_.begin(), searchOrder_.end(),
                   [](const ContextEntry& a, const ContextEntry& b) { return a.key.text.size() > b.key.text.size(); });
}

int64_t ContextResolver::GetContextSize(const LowerCasedName& modelLower) const {
  // "gpt-4-32k-0613" contains both "gpt-4-32k" and "gpt-4"; the longer key is reached first, so
  // the result is 32768 and not 8192.
  for (const ContextEntry& entry : searchOrder_) {
    if (modelLower.Contains(entry.key)) return entry.size;
  }
  return getContextSizeByFamily(modelLower);
}

// Reached only when no table key occurs in the name, so a rule here cannot override a table entry:
// "gemini-2.0-pro-exp" gets 2000000 from the table, while "gemini-2.0-exp" gets 1000000 here.
int64_t ContextResolver::getContextSizeByFamily(const LowerCasedName& modelLower) const {
  if (modelLower.Contains("gpt-3.5")) return modelLower.Contains("16k") ? 16385 : 4096;
  if (modelLower.Contains("claude-3")) return 200000;
  if (modelLower.Contains("gemini-1.0")) return 32768;
  if (modelLower.Contains("gemini-1.5") || modelLower.Contains("gemini-2.0")) return 1000000;
  return 0;
}

std::optional<int32_t> LookupStandardContextSize(std::string_view modelID) {
  for (const StandardContextSize& entry : kStandardContextSizes) {
    if (entry.modelID == modelID) return entry.contextSize;
  }
  return std::nullopt;
}

int32_t AnswerContextSize(int32_t sent, std::string_view modelID, const LowerCasedName& lowerID,
                          std::string_view provider, int64_t classified) {
  if (sent != 0 || modelID.empty()) return sent;
  if (!EqualsLowerCased(provider, labels::kGemini) && !lowerID.Contains("gemini")) return sent;
  // The exact table wins even where the engine differs: "gemini-2.0-pro" yields 1000000 here, but
  // "Gemini-2.0-Pro" misses on case and takes `classified`, 2000000 from the engine.
  if (std::optional<int32_t> standard = LookupStandardContextSize(modelID)) return *standard;
  // The narrowing keeps the value for every size GetContextSize returns, 2000000 at most; a size
  // beyond 32 bits would not survive it.
  return classified > 0 ? static_cast<int32_t>(classified) : 0;
}

}  // namespace classifiers
