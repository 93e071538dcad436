// Enhancement: writes the classification engine's results into the records
// of a call, field by field. Most classification fields are overwritten;
// Version and ContextSize keep the client's value in the cases noted below.
#ifndef HANDLERS_MODEL_ENHANCEMENT_H_
#define HANDLERS_MODEL_ENHANCEMENT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "classifiers/classifier.h"
#include "models/model.h"

namespace handlers {

struct StandardContextSize {
  std::string_view modelID;
  int32_t contextSize;
};

// Context sizes of Gemini models by exact identifier; consulted only for
// Gemini models that arrive without a context size.
inline constexpr std::array<StandardContextSize, 10> StandardContextSizes = {{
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

// The StandardContextSizes entry for `modelID` (exact, case-sensitive).
std::optional<int32_t> LookupStandardContextSize(std::string_view modelID);

// Writes `classification` into `model`: provider, family and series, type,
// variant, capabilities (sorted by their lower-cased text), the version when
// the client sent none, the multimodal, experimental and default flags, the
// display name, and for Gemini models without a context size the size of
// StandardContextSizes or of the classification.
void ApplyModelMetadata(models::Model& model, classifiers::ModelMetadata classification,
                        const classifiers::ModelClassifier& classifier);

// Classifies every model with its own identifier and the provider the client
// sent, and applies the result in place, in list order. Logs the start, the
// progress after positions 10, 20, ... and the end.
void EnhanceModels(models::ModelList& list, const classifiers::ModelClassifier& classifier);

}  // namespace handlers

#endif  // HANDLERS_MODEL_ENHANCEMENT_H_
