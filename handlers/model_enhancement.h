// Enhancement: the classification engine's results for the models of a call,
// kept beside the models (ClassifiedModel) and written into a wire model when
// the answer is made (ApplyModelMetadata). Most classification fields are
// replaced; Version and ContextSize keep the client's value in the cases
// noted below.
#ifndef HANDLERS_MODEL_ENHANCEMENT_H_
#define HANDLERS_MODEL_ENHANCEMENT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "classifiers/classifier.h"
#include "handlers/call_texts.h"
#include "handlers/model_source.h"
#include "handlers/unknown_models.h"
#include "logging/call_log.h"
#include "models/proto/models.pb.h"

namespace handlers {

// What enhancement derives for one model of a call. Texts are labels of the
// engine's tables or live in the call's CallTexts.
struct ClassifiedModel {
  std::string_view Provider;  // the classifier's provider
  std::string_view Series;    // also the family
  std::string_view Type;
  std::string_view Variant;
  std::string_view OriginalProvider;  // the provider as the client wrote it
  std::string_view LowerName;         // the name lower-cased, for ordering
  // The version knowledge gives or the standardized one, when the client
  // sent none and one applies.
  std::string_view DerivedVersion;
  // Knowledge's display name; empty: the identifier's.
  std::string_view DisplayName;
  double VersionNum = 0;     // numeric reading of the final version (VersionNumber)
  int32_t ContextSize = 0;   // the client's, or a Gemini size
  uint32_t Index = 0;        // position of the model in its source
  uint32_t AnswerBytes = 0;  // encoded size of the finished wire model, when asked for
  // The finished wire model encoded (AnswerBytes long), when it was kept.
  const char* Encoded = nullptr;
  classifiers::CapabilitySet Capabilities;
  bool IsDefault = false;
  bool IsMultimodal = false;
  bool IsExperimental = false;
  // Knowledge marks it deprecated and the client sent no "deprecated".
  bool IsDeprecated = false;
};

// Loops that visit a large call's models in sorted order (the tree, the
// answer's sizes and its writing) jump about a vector larger than the
// processor's nearest caches, and would wait for each model to arrive. They
// ask for the model this many places ahead: far enough to hide a load from
// memory, near enough that it is still cached when its turn comes.
inline constexpr size_t kPrefetchAhead = 8;

// Starts loading the model kPrefetchAhead places after `position` in
// `order` (positions in `models`), if there is one. Reads nothing.
inline void PrefetchModelAhead(const std::vector<ClassifiedModel>& models, const std::vector<uint32_t>& order,
                               size_t position) {
  if (position + kPrefetchAhead >= order.size()) return;
  const char* bytes = reinterpret_cast<const char*>(&models[order[position + kPrefetchAhead]]);
  for (size_t offset = 0; offset < sizeof(ClassifiedModel); offset += 64) __builtin_prefetch(bytes + offset);
  __builtin_prefetch(bytes + sizeof(ClassifiedModel) - 1);
}

// Starts loading the kept encoding of `model`, if it has one. Reads the
// model itself, so it should be asked for after PrefetchModelAhead.
inline void PrefetchEncoded(const ClassifiedModel& model) {
  if (model.Encoded == nullptr) return;
  for (uint32_t offset = 0; offset < model.AnswerBytes; offset += 64) __builtin_prefetch(model.Encoded + offset);
  if (model.AnswerBytes > 0) __builtin_prefetch(model.Encoded + model.AnswerBytes - 1);
}

// Enhancement's rules for one model: what the model as its client sent it
// (`sent`, whose identifier lower-cased is `lowerID`) becomes with its
// classification. Provider, family and series, type, variant and
// capabilities come from the classification; the version is the client's,
// else knowledge's, else the standardized one; the multimodal and experimental flags add rules
// on the identifier to the classification's; the default flag comes from the
// classifier's list; models sent without a context size get knowledge's,
// and Gemini models without one get theirs. Leaves
// Index, OriginalProvider, LowerName and AnswerBytes to the caller.
ClassifiedModel ApplyModelMetadata(const modelservice::Model& sent, const classifiers::ModelMetadata& classification,
                                   const classifiers::LowerCasedName& lowerID,
                                   const classifiers::ModelClassifier& classifier, CallTexts& texts);

// Writes the classification of `model` into `wire`, which holds the model as
// the client sent it: every field ApplyModelMetadata decides, capabilities in
// the order of their lower-cased labels, the display name (knowledge's, else
// the identifier with "-" turned into " ") and knowledge's deprecated mark
// (metadata "deprecated" = "true"). Fields the schema does not know are
// dropped; all others keep the client's values.
void WriteModelMetadata(const ClassifiedModel& model, modelservice::Model* wire);

// One model as an answer holds it: `sent` completed by ApplyModelMetadata and
// WriteModelMetadata with its classification, as a ClassifyModels answer
// carries the same model.
modelservice::Model EnhanceModel(const modelservice::Model& sent, const classifiers::ModelClassifier& classifier);

// The numeric reading of a version text: its ASCII digits and dots, in order,
// read as a decimal number. 0 when nothing is left, for a lone "." or more
// than one ".", and when the number lies beyond the range of a double.
double VersionNumber(std::string_view version);

// How EnhanceModels runs.
struct EnhanceOptions {
  // Also work out each model's AnswerBytes.
  bool measureAnswer = false;
  // With measureAnswer: stop as soon as the models' encoded sizes add up to
  // more than this.
  uint64_t answerByteLimit = UINT64_MAX;
  // With measureAnswer: keep the encoded models here (Encoded) while they
  // add up to no more than keepBytes, so that the answer need not decode and
  // classify them a second time. Costs that much memory more per call.
  CallTexts* keep = nullptr;
  size_t keepBytes = 0;
  // Asked now and then; true stops the work.
  std::function<bool()> cancelled;
  // Notes the models answered with provider "other" or without a context
  // size; null notes nothing.
  UnknownModels* unknown = nullptr;
};

// Why EnhanceModels stopped early.
enum class EnhanceStop { kNone, kUndecodable, kTooLarge, kCancelled };

struct EnhanceResult {
  EnhanceStop stop = EnhanceStop::kNone;
  size_t position = 0;  // With kUndecodable: the index in the source of the model.
  size_t written = 0;   // With EnhanceModelRange: the models it wrote.
};

// Classifies the source's models at `indices` (all of them when null), in
// that order, with each model's own identifier and the provider its client
// sent, and appends one ClassifiedModel per model to `out`. Logs the start,
// the progress after positions 10, 20, ... and the end.
EnhanceResult EnhanceModels(ModelSource& source, const std::vector<uint32_t>* indices,
                            const classifiers::ModelClassifier& classifier, const EnhanceOptions& options,
                            CallTexts& texts, logging::CallLog& log, std::vector<ClassifiedModel>& out);

// The positions [begin, end) of the models EnhanceModels would classify
// (`indices`, or all of the source's when null): one part of that work,
// written to out[0], out[1], ... (room for end - begin models). Writes the
// progress lines that fall in the part, not the start and end lines;
// answerByteLimit and keepBytes count the part's models alone.
EnhanceResult EnhanceModelRange(ModelSource& source, const std::vector<uint32_t>* indices, size_t begin, size_t end,
                                const classifiers::ModelClassifier& classifier, const EnhanceOptions& options,
                                CallTexts& texts, logging::CallLog& log, ClassifiedModel* out);

}  // namespace handlers

#endif  // HANDLERS_MODEL_ENHANCEMENT_H_
