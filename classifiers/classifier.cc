/*
 * Turns a model identifier and an optional provider hint into a metadata record, and can note in a
 * ClassificationTrace where its fields came from. Rules run first: the lower-cased name goes to
 * the image-generation, embedding or standard builder, and the standard one derives provider, then
 * series and type, then variant, capabilities and flags, each step using earlier results. Where a
 * knowledge base is set, its matches then replace single fields of that record. The methods are
 * const and pass their results along as arguments, so the steps share only the rule tables and the
 * knowledge pointer. A null trace or origin means that no explanation is wanted.
 */
#include "classifiers/classifier.h"

#include <limits>
#include <string>
#include <utility>

#include "classifiers/rules.h"
#include "classifiers/text.h"

namespace classifiers {
namespace {

using namespace labels;

// clang-format off

// GetStandardizedVersion, read by FirstHit ("4o" is read as 4.0).
constexpr LabelRule kStandardVersionRules[] = {
    {kVersion45, {"4.5"}},
    {kVersion40, {"4.0", "4o"}},
    {kVersion37, {"3.7"}},
    {kVersion35, {"3.5"}},
    {kVersion30, {"3.0"}},
    {kVersion25, {"2.5"}},
    {kVersion20, {"2.0"}},
    {kVersion15, {"1.5"}},
    {kVersion10, {"1.0"}},
};

// clang-format on

// The marks of the two special records.
constexpr Substrings kImageGenerationMarks = {{"dall-e", "image", "midjourney", "stable-diffusion"}};
// "embedding" and "text-embedding" both contain "embed".
constexpr Substrings kEmbeddingMarks = {{"embed"}};

// An identifier holding one of these makes any model multimodal in an
// answer, whatever else its classification says.
constexpr Substrings kMultimodalIdentifierMarks = {{"vision", "gpt-4", "claude-3", "gemini"}};

// Marks of an experimental release. Every model whose identifier holds one
// of the first two is experimental in an answer; the engine's own test, run
// for standard records only, adds the other two.
constexpr Substrings kExperimentalMarks = {{"experimental", "preview", "alpha", "beta"}};
// SpecialRecord tests this shorter list, so by the rules an embedding model called "x-embed-beta"
// is not experimental, while a standard model "x-beta" is.
constexpr Substrings kAnyRecordExperimentalMarks = {{"preview", "experimental"}};

// The series of an OpenAI model by the first byte of its whole identifier:
// "openai/gpt-4o" is "O".
constexpr struct {
  // Compared with the lower-cased name, so it has to be a lower-case letter. determineSeries also
  // makes a one-byte view of this field for the trace.
  char first;
  std::string_view series;
} kOpenAISeriesByFirstByte[] = {{'o', kSeriesO}, {'g', kSeriesGPT}, {'d', kSeriesDallE}};

// Types that make a model multimodal and give it vision and function calling.
bool IsVisionType(std::string_view modelType) {
  // Both StandardCapabilities and isMultimodal depend on this list: a type added here gains
  // vision, function calling and the multimodal flag together.
  return modelType == kTypeGPT4 || modelType == kTypeGPT45 || modelType == kTypeOSeries;
}

// Compares bytes directly instead of calling std::isdigit, which depends on the locale and is
// undefined for the negative char values that UTF-8 bytes can have.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of ASCII digits as a decimal number. False when the value does
// not fit in a signed 64-bit integer.
bool ParseDigitRun(std::string_view run, int64_t& value) {
  // `value` is written on success only, so a caller must not read it after false. An empty run
  // would parse as 0, but ForEachDigitRun passes no empty runs.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t result = 0;
  for (char c : run) {
    const int64_t digit = c - '0';
    // Tests before multiplying, because signed overflow is undefined. With 922337203685477580 read
    // so far, a next digit 7 gives the limit 922337203685477580 and is accepted, reaching the
    // maximum exactly; a digit 8 gives the limit 922337203685477579 and is refused.
    if (result > (kMax - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// Calls `onRun` for every maximal run of ASCII digits in `text`, in order.
// UTF-8 sequences never contain ASCII bytes, so walking bytes finds the same
// runs as walking decoded characters.
template <typename OnRun>
void ForEachDigitRun(std::string_view text, OnRun onRun) {
  // For "gpt-3.5-turbo" this calls `onRun` with "3" and then "5". The runs are views into `text`,
  // valid only as long as the text behind it.
  size_t pos = 0;
  while (pos < text.size()) {
    if (!IsDigit(text[pos])) {
      ++pos;
      continue;
    }
    // The byte at `pos` is known to be a digit here, so the inner loop moves at least one step:
    // the run is not empty and the outer loop cannot stall.
    const size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    onRun(text.substr(start, pos - start));
  }
}

// True iff ExtractVersionNumbers(text) would not be empty.
bool HasVersionNumber(std::string_view text) {
  // Only whether a run parses matters, not its value. Once one has, the walk goes on but later
  // runs are no longer parsed. A text of dots alone, or of one run such as 99999999999999999999,
  // gives false.
  bool found = false;
  ForEachDigitRun(text, [&found](std::string_view run) {
    int64_t value;
    if (!found && ParseDigitRun(run, value)) found = true;
  });
  return found;
}

// Records where a field came from when an explanation asks (`origin` not
// null). Takes views, so that plain classification builds no text.
void SetOrigin(FieldOrigin* origin, ValueSource source, std::string_view detail) {
  // The detail is copied into the origin, so callers may pass views of short-lived strings.
  if (origin != nullptr) *origin = {source, std::string(detail)};
}

// The same for a detail made of `lead` and a quoted `value`.
void SetOrigin(FieldOrigin* origin, ValueSource source, std::string_view lead, std::string_view value) {
  if (origin != nullptr) *origin = {source, std::string(lead) + "\"" + std::string(value) + "\""};
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Builds a whole set from the mask of a knowledge entry. applyKnowledge assigns it instead of
// merging it, so a capability whose bit is missing from the entry is lost even if the rules had
// found it.
CapabilitySet CapabilitiesOf(uint16_t bits) {
  CapabilitySet set;
  set.audio = bits & knowledge::kAudio;
  set.chat = bits & knowledge::kChat;
  set.embedding = bits & knowledge::kEmbedding;
  set.functionCalling = bits & knowledge::kFunctionCalling;
  set.imageGeneration = bits & knowledge::kImageGeneration;
  set.reasoning = bits & knowledge::kReasoning;
  set.vision = bits & knowledge::kVision;
  return set;
}

// The record of an image-generation or embedding model: the label as series,
// type and variant, one capability, no context size, and the two flags by the
// identifier marks alone.
ModelMetadata SpecialRecord(const LowerCasedName& modelName, std::string_view provider, std::string_view label,
                            CapabilitySet capability) {
  // Context is not assigned here, and traceSpecialRecord reports it as a fallback. The multimodal
  // flag ignores `capability`: an embedding model is multimodal only if its name also holds a
  // mark, as "gemini-embed" does.
  ModelMetadata metadata;
  metadata.Provider = provider;
  metadata.Series = label;
  metadata.Type = label;
  metadata.Variant = label;
  metadata.Capabilities = capability;
  metadata.IsMultimodal = kMultimodalIdentifierMarks.FoundIn(modelName);
  metadata.IsExperimental = kAnyRecordExperimentalMarks.FoundIn(modelName);
  return metadata;
}

}  // namespace

std::string_view ValueSourceName(ValueSource source) {
  switch (source) {
    case ValueSource::kSent: return "sent";
    case ValueSource::kKnowledge: return "knowledge";
    case ValueSource::kRule: return "rule";
    case ValueSource::kFallback: return "fallback";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each case it
  // lists. It keeps such a value from running off the end of the function.
  return "rule";
}

// Gives a text of the form: NAME VERSION, entry N (line L), KIND "matched text". Both `match.file`
// and `match.entry` are dereferenced without a test, so the match must have them set.
std::string DescribeMatch(const knowledge::Match& match) {
  std::string text = match.file->name + " " + match.file->version + ", entry " + std::to_string(match.entry->number) +
                     " (line " + std::to_string(match.entry->position.line) + "), " +
                     std::string(knowledge::MatchKindName(match.kind)) + " " + Quoted(match.text);
  return text;
}

// A null pointer is allowed and means classification by rules alone. Otherwise the classifier
// shares ownership, so the knowledge lives at least as long as it does.
ModelClassifier::ModelClassifier(std::shared_ptr<const knowledge::Knowledge> knowledge)
    : knowledge_(std::move(knowledge)) {}

std::shared_ptr<const ModelClassifier> NewModelClassifier(std::shared_ptr<const knowledge::Knowledge> knowledge) {
  return std::make_shared<const ModelClassifier>(std::move(knowledge));
}

// Lower-cases the identifier once. The steps behind this call take the LowerCasedName, so a caller
// holding one already should use the other overload and spare the conversion.
ModelMetadata ModelClassifier::ClassifyModel(std::string_view modelID, std::string_view providerHint) const {
  const LowerCasedName modelName(modelID);
  return ClassifyModel(modelName, providerHint);
}

ModelMetadata ModelClassifier::ClassifyModel(const LowerCasedName& modelName, std::string_view providerHint) const {
  return ClassifyModel(modelName, providerHint, nullptr);
}

// The overload that does the work; the other two end here. Passing a trace adds explanations but
// must not change the record, so code under a trace test may write to the trace only.
ModelMetadata ModelClassifier::ClassifyModel(const LowerCasedName& modelName, std::string_view providerHint,
                                             ClassificationTrace* trace) const {
  // The rules run even when knowledge is present, because knowledge may decide only some of the
  // fields and the rest keep these values.
  ModelMetadata metadata = classifyByRules(modelName, providerHint, trace);
  if (knowledge_ != nullptr) {
    const knowledge::NormalizedIdentifier identifier = knowledge::NormalizeIdentifier(modelName.view());
    const knowledge::Resolution resolution = knowledge_->Resolve(identifier);
    // Stored before the test for an empty resolution, so an explanation can show the normalized
    // identifier even when no entry matched.
    if (trace != nullptr) {
      trace->identifier = identifier;
      trace->resolution = resolution;
    }
    if (!resolution.empty()) applyKnowledge(resolution, metadata, trace);
  }
  return metadata;
}

// Exactly one builder makes the record, and each of them fills in the trace for its own kind.
ModelMetadata ModelClassifier::classifyByRules(const LowerCasedName& modelName, std::string_view providerHint,
                                               ClassificationTrace* trace) const {
  // The image test comes first: a name that passes both is an image model.
  if (kImageGenerationMarks.FoundIn(modelName)) return createImageGenerationMetadata(modelName, providerHint, trace);
  // A name such as "image-embed" does not get this far, as the "image" mark has already claimed
  // it.
  if (kEmbeddingMarks.FoundIn(modelName)) return createEmbeddingModelMetadata(modelName, providerHint, trace);
  return buildStandardModelMetadata(modelName, providerHint, trace);
}

// Each field is looked up separately, so several entries can contribute to one record. Nothing is
// derived again from a replaced value: an entry that changes only the family leaves the variant
// built from the old series, and one that changes only the capabilities leaves IsMultimodal as the
// rules set it.
void ModelClassifier::applyKnowledge(const knowledge::Resolution& resolution, ModelMetadata& metadata,
                                     ClassificationTrace* trace) const {
  using knowledge::Field;
  // Returns the entry that decides `field`, or null, in which case the caller keeps the value of
  // the rules. `origin` is a pointer to a member of the trace, so one lambda can serve fields with
  // different trace slots.
  auto set = [&resolution, trace](Field field, FieldOrigin ClassificationTrace::*origin) -> const knowledge::Entry* {
    const knowledge::Match* match = resolution.For(field);
    if (match == nullptr) return nullptr;
    // The description is built only when there is a trace, which keeps string work out of plain
    // classification.
    if (trace != nullptr && origin != nullptr) trace->*origin = {ValueSource::kKnowledge, DescribeMatch(*match)};
    return match->entry;
  };
  if (const auto* entry = set(Field::kProvider, &ClassificationTrace::provider)) metadata.Provider = entry->provider;
  if (const auto* entry = set(Field::kFamily, &ClassificationTrace::series)) metadata.Series = entry->family;
  if (const auto* entry = set(Field::kType, &ClassificationTrace::type)) metadata.Type = entry->type;
  if (const auto* entry = set(Field::kVariant, &ClassificationTrace::variant)) metadata.Variant = entry->variant;
  // The rule builders set Context alone. KnownContext is written here too, so it holds a size that
  // came from an entry and not from the context-size table.
  if (const auto* entry = set(Field::kContextSize, &ClassificationTrace::context)) {
    metadata.Context = entry->contextSize;
    metadata.KnownContext = entry->contextSize;
  }
  // Replaces the whole set, as described at CapabilitiesOf.
  if (const auto* entry = set(Field::kCapabilities, &ClassificationTrace::capabilities)) {
    metadata.Capabilities = CapabilitiesOf(entry->capabilities);
  }
  if (const auto* entry = set(Field::kMultimodal, &ClassificationTrace::multimodal)) {
    metadata.IsMultimodal = entry->multimodal;
  }
  if (const auto* entry = set(Field::kExperimental, &ClassificationTrace::experimental)) {
    metadata.IsExperimental = entry->experimental;
  }
  // Version, display name and deprecation are passed without a trace slot, so their source is not
  // recorded one by one; the trace's resolution still holds the matches.
  if (const auto* entry = set(Field::kVersion, nullptr)) metadata.Version = entry->version;
  if (const auto* entry = set(Field::kDisplayName, nullptr)) metadata.DisplayName = entry->displayName;
  if (const auto* entry = set(Field::kDeprecated, nullptr)) metadata.IsDeprecated = entry->deprecated;
}

bool ModelClassifier::IsDefaultModelName(std::string_view modelName) const {
  const LowerCasedName name(modelName);
  return IsDefaultModelName(name);
}

// Besides the default-model rules, "latest" anywhere in the lower-cased name is enough, so
// "acme-LATEST-chat" counts as a default.
bool ModelClassifier::IsDefaultModelName(const LowerCasedName& name) const {
  return defaults_.IsDefaultModel(name) || name.Contains("latest");
}

// Asks the context-size table only. Knowledge is not consulted, so the result can differ from the
// Context of a record that ClassifyModel returns.
int64_t ModelClassifier::GetContextSize(std::string_view modelName) const {
  return context_.GetContextSize(LowerCasedName(modelName));
}

// Runs a full classification, so the four levels include what knowledge replaced. The variant can
// be moved out because the record is local.
ModelHierarchy ModelClassifier::GetModelHierarchy(std::string_view modelID, std::string_view provider) const {
  ModelMetadata metadata = ClassifyModel(modelID, provider);
  return {std::string(metadata.Provider), std::string(metadata.Series), std::string(metadata.Type),
          std::move(metadata.Variant)};
}

std::string_view ModelClassifier::GetStandardizedVersion(std::string_view modelName) const {
  const LowerCasedName name(modelName);
  return GetStandardizedVersion(name);
}

std::string_view ModelClassifier::GetStandardizedVersion(const LowerCasedName& name) const {
  return FirstHit(kStandardVersionRules, name, {});
}

ModelMetadata ModelClassifier::createImageGenerationMetadata(const LowerCasedName& modelName,
                                                             std::string_view providerHint,
                                                             ClassificationTrace* trace) const {
  // determineProvider writes the provider's origin itself; traceSpecialRecord below fills the
  // other ones. Both are needed for a complete trace.
  ModelMetadata metadata =
      SpecialRecord(modelName, determineProvider(modelName, providerHint, trace ? &trace->provider : nullptr),
                    kImageGeneration, {.imageGeneration = true});
  if (trace != nullptr) traceSpecialRecord("image-generation", trace);
  return metadata;
}

ModelMetadata ModelClassifier::createEmbeddingModelMetadata(const LowerCasedName& modelName,
                                                            std::string_view providerHint,
                                                            ClassificationTrace* trace) const {
  ModelMetadata metadata =
      SpecialRecord(modelName, determineProvider(modelName, providerHint, trace ? &trace->provider : nullptr),
                    kEmbedding, {.embedding = true});
  if (trace != nullptr) traceSpecialRecord("embedding", trace);
  return metadata;
}

// Needs a non-null trace, which both callers check. It leaves `trace->provider` alone, since
// determineProvider has already written it.
void ModelClassifier::traceSpecialRecord(std::string_view kind, ClassificationTrace* trace) {
  const std::string rule = std::string("the ") + std::string(kind) + " record";
  trace->series = trace->type = trace->variant = trace->capabilities = {ValueSource::kRule, rule};
  trace->context = {ValueSource::kFallback, rule + " has no context size"};
  trace->multimodal = {ValueSource::kRule, "multimodal marks in the identifier"};
  trace->experimental = {ValueSource::kRule, "experimental marks in the identifier"};
}

// The order matters: series and type need the provider, the variant needs the series, the
// capabilities need series and type, and the multimodal test needs the capabilities.
ModelMetadata ModelClassifier::buildStandardModelMetadata(const LowerCasedName& modelName,
                                                          std::string_view providerHint,
                                                          ClassificationTrace* trace) const {
  ModelMetadata metadata;
  const std::string_view provider = determineProvider(modelName, providerHint, trace ? &trace->provider : nullptr);
  const std::string_view series = determineSeries(modelName, provider, trace ? &trace->series : nullptr);
  const std::string_view modelType = determineType(modelName, provider, trace ? &trace->type : nullptr);
  metadata.Provider = provider;
  metadata.Series = series;
  metadata.Type = modelType;
  metadata.Variant = determineVariant(modelName, provider, series, trace ? &trace->variant : nullptr);
  metadata.Context = context_.GetContextSize(modelName);
  metadata.Capabilities = detectCapabilities(modelName, series, modelType);
  metadata.IsMultimodal = isMultimodal(modelName, metadata.Capabilities, provider, modelType);
  metadata.IsExperimental = kExperimentalMarks.FoundIn(modelName);
  if (trace != nullptr) {
    // A context size of zero is read as "no rule fitted", so the table cannot use 0 as a real size
    // without being explained as a fallback.
    trace->context = metadata.Context > 0 ? FieldOrigin{ValueSource::kRule, "context-size table"}
                                          : FieldOrigin{ValueSource::kFallback, "no context-size rule fits"};
    trace->capabilities = {ValueSource::kRule, "capabilities of the type, series and identifier marks"};
    trace->multimodal = {ValueSource::kRule, "vision, multimodal marks in the identifier, or a vision type"};
    trace->experimental = {ValueSource::kRule, "experimental marks in the identifier"};
  }
  return metadata;
}

// Tries the hint, then the part before the slash, then the patterns over the whole name, and
// returns the first label found. An unknown hint is no error but falls through, so a wrong
// spelling leaves the decision to the identifier. With no hint, "openai/gpt-4o" is settled by its
// prefix and the patterns are not run.
std::string_view ModelClassifier::determineProvider(const LowerCasedName& modelName, std::string_view providerHint,
                                                    FieldOrigin* origin) const {
  if (!providerHint.empty()) {
    // Only the whole hint counts: "OpenAI" names a provider, "google" does not.
    LowerCased hintLower(providerHint);
    std::string_view byHint = patterns_.matchProviderByName(hintLower.view());
    if (!byHint.empty()) {
      SetOrigin(origin, ValueSource::kRule, "provider names: the provider sent, ", providerHint);
      return byHint;
    }
  }
  // Only the text before the first slash is tried: "a/b/c" looks up "a", not "a/b".
  if (size_t slash = modelName.view().find('/'); slash != std::string_view::npos) {
    std::string_view byPrefix = patterns_.matchProviderByName(modelName.view().substr(0, slash));
    if (!byPrefix.empty()) {
      SetOrigin(origin, ValueSource::kRule, "provider names: the identifier's prefix ", byPrefix);
      return byPrefix;
    }
  }
  std::string_view byPattern = patterns_.matchProviderByPattern(modelName);
  if (!byPattern.empty()) {
    // The outer test looks redundant beside the one in SetOrigin, but arguments are evaluated
    // before the call: without it, plain classification would also pay for providerPatternFound.
    if (origin != nullptr) {
      SetOrigin(origin, ValueSource::kRule, "provider patterns: ", patterns_.providerPatternFound(modelName));
    }
    return byPattern;
  }
  SetOrigin(origin, ValueSource::kFallback, "no provider rule fits");
  return kOther;
}

std::string_view ModelClassifier::determineSeries(const LowerCasedName& modelName, std::string_view provider,
                                                  FieldOrigin* origin) const {
  // The Gemini answer is final: it is returned without a test for empty, and the general series
  // patterns are not tried.
  if (provider == kGemini) {
    SetOrigin(origin, ValueSource::kRule, "Gemini version rules");
    return patterns_.matchGeminiVersion(modelName);
  }
  // The name can be empty while a hint still names OpenAI, and front() on an empty view is
  // undefined. A first byte that is not in the table falls through to the series patterns.
  if (provider == kOpenAI && !modelName.view().empty()) {
    for (const auto& rule : kOpenAISeriesByFirstByte) {
      if (modelName.view().front() == rule.first) {
        SetOrigin(origin, ValueSource::kRule, "OpenAI series by first letter ", std::string_view(&rule.first, 1));
        return rule.series;
      }
    }
  }
  // Unlike Gemini, an Anthropic name without a recognized Claude version goes on to the general
  // patterns.
  if (provider == kAnthropic) {
    std::string_view claude = patterns_.matchClaudeVersion(modelName);
    if (!claude.empty()) {
      SetOrigin(origin, ValueSource::kRule, "Claude version rules");
      return claude;
    }
  }
  std::string_view byPattern = patterns_.matchSeriesByPattern(modelName);
  if (!byPattern.empty()) {
    if (origin != nullptr) {
      SetOrigin(origin, ValueSource::kRule, "series patterns: ", patterns_.seriesPatternFound(modelName));
    }
    return byPattern;
  }
  SetOrigin(origin, ValueSource::kFallback, "no series rule fits");
  return kSeriesGeneral;
}

// For the three named providers their own type rules are final. The general patterns and the
// "standard" fallback serve the others only. The result depends on nothing but the name and the
// provider, which isMultimodal relies on.
std::string_view ModelClassifier::determineType(const LowerCasedName& modelName, std::string_view provider,
                                                FieldOrigin* origin) const {
  if (provider == kGemini) {
    SetOrigin(origin, ValueSource::kRule, "Gemini type rules");
    return patterns_.matchGeminiType(modelName);
  }
  if (provider == kOpenAI) {
    SetOrigin(origin, ValueSource::kRule, "OpenAI type rules");
    return patterns_.matchOpenAIType(modelName);
  }
  if (provider == kAnthropic) {
    SetOrigin(origin, ValueSource::kRule, "Anthropic type rules");
    return patterns_.matchAnthropicType(modelName);
  }
  std::string_view byPattern = patterns_.matchTypeByPattern(modelName);
  if (!byPattern.empty()) {
    if (origin != nullptr) {
      SetOrigin(origin, ValueSource::kRule, "type patterns: ", patterns_.typePatternFound(modelName));
    }
    return byPattern;
  }
  SetOrigin(origin, ValueSource::kFallback, "no type rule fits");
  return kTypeStandard;
}

std::string ModelClassifier::determineVariant(const LowerCasedName& modelName, std::string_view provider,
                                              std::string_view series, FieldOrigin* origin) const {
  // Stays empty for other providers, and also when a provider's own rules find nothing; both cases
  // go on to the identifier's numbers.
  std::string_view byProvider;
  if (provider == kGemini) {
    byProvider = patterns_.buildGeminiVariant(modelName);
  } else if (provider == kOpenAI) {
    byProvider = patterns_.matchOpenAIVariant(modelName);
  } else if (provider == kAnthropic) {
    byProvider = patterns_.matchAnthropicVariant(modelName);
  }
  if (!byProvider.empty()) {
    SetOrigin(origin, ValueSource::kRule, "variant rules of ", provider);
    return std::string(byProvider);
  }
  std::string byVersion = extractVersionVariant(modelName.view(), series);
  if (!byVersion.empty()) {
    SetOrigin(origin, ValueSource::kRule, "the series and the identifier's numbers");
    return byVersion;
  }
  // Also reached when the name has digits but each run is too long for a 64-bit number, as
  // extractVersionVariant returns an empty string then.
  SetOrigin(origin, ValueSource::kFallback, "the series: the identifier holds no number");
  return std::string(series);
}

// `modelType` is determineType(modelName, provider), which the caller has
// already run: the type rules are pure, so running them again would give the
// same label. Every standard record can chat.
CapabilitySet ModelClassifier::detectCapabilities(const LowerCasedName& modelName, std::string_view series,
                                                  std::string_view modelType) const {
  return StandardCapabilities(modelType, modelName, series);
}

CapabilitySet StandardCapabilities(std::string_view modelType, const LowerCasedName& modelName,
                                   std::string_view series) {
  // Claude 3 must equal the series exactly, while Gemini only has to occur in it, so that
  // versioned Gemini series count too.
  const bool claude3OrGemini = series == kSeriesClaude3 || Contains(series, kVariantGemini);
  CapabilitySet capabilities;
  capabilities.chat = true;
  // A mark in the name gives vision but not function calling: a model seen as visual only because
  // it is called "acme-vision" gets no functionCalling below.
  capabilities.vision = IsVisionType(modelType) || claude3OrGemini || modelName.Contains("vision") ||
                        modelName.Contains("multimodal") || modelName.Contains("4o");
  // The GPT-3.5 type is the one that brings function calling without also bringing vision.
  capabilities.functionCalling = IsVisionType(modelType) || modelType == kTypeGPT35 || claude3OrGemini;
  return capabilities;
}

// `provider` and `modelType` are those of the record. A model is multimodal
// when it can see (which covers the Claude 3 and Gemini series and names
// holding "vision" or "multimodal"), when its identifier holds one of the
// multimodal marks, or when the type its identifier alone gives, without the
// call's hint, is a vision type: a hint can name another provider, and with
// it another type, than the identifier does.
bool ModelClassifier::isMultimodal(const LowerCasedName& modelName, const CapabilitySet& capabilities,
                                   std::string_view provider, std::string_view modelType) const {
  if (capabilities.vision || kMultimodalIdentifierMarks.FoundIn(modelName)) return true;
  // The hint is left empty on purpose, to learn what the identifier says by itself. No origin is
  // passed, so the trace keeps the provider recorded for the real call.
  const std::string_view identifierProvider = determineProvider(modelName, {});
  // The same name and provider give the same type, so the recorded one is used instead of running
  // the type rules again.
  if (identifierProvider == provider) return IsVisionType(modelType);
  return IsVisionType(determineType(modelName, identifierProvider));
}

// "claude-3.5" gives 3 and 5, and "007" gives 7. Runs too long for a signed 64-bit integer are
// left out without notice, so the result may hold fewer numbers than the text has runs.
std::vector<int64_t> ExtractVersionNumbers(std::string_view text) {
  std::vector<int64_t> numbers;
  ForEachDigitRun(text, [&numbers](std::string_view run) {
    int64_t value;
    if (ParseDigitRun(run, value)) numbers.push_back(value);
  });
  return numbers;
}

// Joins the series, a space and the pieces made of digits and dots, with a dot between pieces. For
// series "S", the name "gpt-3.5-turbo-0125" has the pieces "3.5" and "0125" and gives "S
// 3.5.0125". Pieces are copied as written, so leading zeros stay.
std::string extractVersionVariant(std::string_view modelName, std::string_view series) {
  std::string variant;
  bool hasNumber = false;
  bool firstPiece = true;
  size_t pos = 0;
  while (pos < modelName.size()) {
    if (!IsDigit(modelName[pos]) && modelName[pos] != '.') {
      ++pos;
      continue;
    }
    const size_t start = pos;
    while (pos < modelName.size() && (IsDigit(modelName[pos]) || modelName[pos] == '.')) ++pos;
    // Holds at least one byte, since the byte at `start` passed the test above. It may consist of
    // dots alone.
    const std::string_view piece = modelName.substr(start, pos - start);
    if (firstPiece) {
      variant.append(series).push_back(' ');
      firstPiece = false;
    } else {
      variant.push_back('.');
    }
    variant.append(piece);
    // A piece of dots is appended like the others but does not count as a number: "v.x" builds "S
    // ." and is cleared below. Once a number is found, later pieces are not checked.
    hasNumber = hasNumber || HasVersionNumber(piece);
  }
  // A name whose only digit runs are too long for a number has no version.
  if (!hasNumber) variant.clear();
  // Empty means "no version", and determineVariant then uses the bare series.
  return variant;
}

}  // namespace classifiers
