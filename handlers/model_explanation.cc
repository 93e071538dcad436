/*
 * Builds explanations by running the classification with a trace and pairing each value of the
 * finished wire model with the origin of that value. ExplainModel reads values from the message
 * after WriteModelMetadata has completed it, and origins from the trace or, for version, context
 * size and the deprecated mark, from what the client sent. Those choices repeat the precedence in
 * ApplyModelMetadata, so a change to the precedence there has to be made here as well.
 */
#include "handlers/model_explanation.h"

#include <string>

#include "handlers/call_texts.h"
#include "handlers/model_enhancement.h"

namespace handlers {
namespace {

using classifiers::FieldOrigin;
using classifiers::ValueSource;

void Add(modelservice::ModelExplanation& explanation, std::string_view field, std::string value,
         const FieldOrigin& origin) {
  modelservice::FieldExplanation* out = explanation.add_fields();
  out->set_field(std::string(field));
  out->set_value(std::move(value));
  out->set_source(std::string(classifiers::ValueSourceName(origin.source)));
  out->set_detail(origin.detail);
}

std::string Flag(bool value) { return value ? "true" : "false"; }

// The origin of a field that the answer takes from knowledge when an entry
// names it, else from `otherwise`.
FieldOrigin FromKnowledgeOr(const classifiers::ClassificationTrace& trace, knowledge::Field field,
                            FieldOrigin otherwise) {
  // Looks up the entry for this one field, so two fields of a model can name different entries or
  // only one of them name knowledge at all.
  if (const knowledge::Match* match = trace.resolution.For(field); match != nullptr) {
    return {ValueSource::kKnowledge, classifiers::DescribeMatch(*match)};
  }
  return otherwise;
}

}  // namespace

modelservice::ModelExplanation ExplainModel(const modelservice::Model& sent,
                                            const classifiers::ModelClassifier& classifier) {
  const classifiers::LowerCasedName lowerID(sent.id());
  classifiers::ClassificationTrace trace;
  const classifiers::ModelMetadata classification = classifier.ClassifyModel(lowerID, sent.provider(), &trace);
  CallTexts texts;
  const ClassifiedModel model = ApplyModelMetadata(sent, classification, lowerID, classifier, texts);

  modelservice::ModelExplanation explanation;
  explanation.set_id(sent.id());
  modelservice::Model& wire = *explanation.mutable_model();
  wire = sent;
  WriteModelMetadata(model, &wire);
  // With no knowledge loaded the identifier is normalized here, because the normalized id and the
  // removed parts below are read from the trace in either case.
  if (classifier.knowledge() == nullptr) {
    trace.identifier = knowledge::NormalizeIdentifier(lowerID.view());
  }
  explanation.set_normalized_id(std::string(trace.identifier.base));
  // The second argument tells whether lower-casing changed the identifier: true for "GPT-4o",
  // false for "gpt-4o".
  explanation.set_removed(knowledge::DescribeRemoved(trace.identifier, lowerID.view() != sent.id()));

  Add(explanation, "provider", wire.provider(), trace.provider);
  // Family and series share one origin because WriteModelMetadata fills both from Series.
  Add(explanation, "family", wire.family(), trace.series);
  Add(explanation, "series", wire.series(), trace.series);
  Add(explanation, "type", wire.type(), trace.type);
  Add(explanation, "variant", wire.variant(), trace.variant);

  FieldOrigin version;
  // A sent version wins even where a knowledge entry names one, so it must be tested before the
  // trace is consulted.
  if (!sent.version().empty()) {
    version = {ValueSource::kSent, "the client's version"};
  } else {
    version = FromKnowledgeOr(trace, knowledge::Field::kVersion,
                              wire.version().empty()
                                  ? FieldOrigin{ValueSource::kFallback, "no standard version in the identifier"}
                                  : FieldOrigin{ValueSource::kRule, "standard versions in the identifier"});
  }
  Add(explanation, "version", wire.version(), version);
  Add(explanation, "displayName", wire.display_name(),
      FromKnowledgeOr(trace, knowledge::Field::kDisplayName,
                      {ValueSource::kRule, "the identifier with \"-\" as \" \""}));

  FieldOrigin context;
  // The order of the tests decides the origin. With 0 sent, a KnownContext above 0 gives the
  // trace's origin; with neither, a final size above 0 can only have come from the rules, and 0 is
  // reported as unknown.
  if (sent.context_size() != 0) {
    context = {ValueSource::kSent, "the client's context size"};
  } else if (classification.KnownContext > 0) {
    context = trace.context;
  } else if (wire.context_size() > 0) {
    context = {ValueSource::kRule, "Gemini context sizes"};
  } else {
    context = {ValueSource::kFallback, "unknown: only Gemini models get a size from the rules"};
  }
  Add(explanation, "contextSize", std::to_string(wire.context_size()), context);

  std::string capabilities;
  for (const std::string& capability : wire.capabilities()) {
    capabilities.append(capabilities.empty() ? "" : ", ").append(capability);
  }
  Add(explanation, "capabilities", capabilities, trace.capabilities);
  Add(explanation, "isMultimodal", Flag(wire.is_multimodal()), trace.multimodal);
  Add(explanation, "isExperimental", Flag(wire.is_experimental()), trace.experimental);
  Add(explanation, "isDefault", Flag(wire.is_default()),
      {ValueSource::kRule, "the default-model list, or \"latest\" in the identifier"});

  // Stays as the origin when neither the client nor a knowledge entry says anything about
  // deprecation.
  FieldOrigin deprecated{ValueSource::kFallback, "not marked deprecated"};
  if (sent.metadata().contains("deprecated")) {
    deprecated = {ValueSource::kSent, "the client's metadata \"deprecated\""};
  } else {
    deprecated = FromKnowledgeOr(trace, knowledge::Field::kDeprecated, deprecated);
  }
  const auto mark = wire.metadata().find("deprecated");
  // The value needs the exact text "true", while the origin above needs only the key: a client's
  // "deprecated" = "no" is shown as false with the client as its source.
  Add(explanation, "deprecated", Flag(mark != wire.metadata().end() && mark->second == "true"), deprecated);
  return explanation;
}

// Models are appended to the response, whereas its knowledge list is overwritten, so models
// already in `response` would remain in front of the new ones.
void ExplainModels(const modelservice::LoadedModelList& request, const classifiers::ModelClassifier& classifier,
                   modelservice::ExplainModelsResponse* response) {
  for (const modelservice::Model& model : request.models()) {
    *response->add_models() = ExplainModel(model, classifier);
  }
  *response->mutable_knowledge() = DescribeKnowledge(classifier).knowledge();
}

modelservice::KnowledgeInfo DescribeKnowledge(const classifiers::ModelClassifier& classifier) {
  modelservice::KnowledgeInfo info;
  // A classifier without knowledge gives an empty list, not an error.
  if (classifier.knowledge() == nullptr) return info;
  for (const knowledge::KnowledgeFile& file : classifier.knowledge()->files()) {
    modelservice::KnowledgeSource* source = info.add_knowledge();
    source->set_name(file.name);
    source->set_version(file.version);
    source->set_source(file.source);
    source->set_licence(file.licence);
    source->set_entries(static_cast<int32_t>(file.entries.size()));
    source->set_path(file.path);
  }
  return info;
}

}  // namespace handlers
