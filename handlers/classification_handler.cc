/*
 * Turns encoded or parsed model lists into classified answers, as a provider > type > version tree
 * or as groups per property value. Calls on bytes count the models first, then pass admission,
 * measure, enhance and group them, and return an answer object that owns all it refers to;
 * refusals come as early as the numbers allow. Calls on messages run the same enhancement and
 * grouping but copy each model into a response. The constructor computes the catalogue and the
 * size limits once, and the const calls only read them. Log lines of byte calls are held until the
 * outcome they depend on is known.
 */
#include "handlers/classification_handler.h"

#include <algorithm>
#include <any>
#include <cstdint>
#include <utility>
#include <vector>

#include <google/protobuf/arena.h>

#include "handlers/criteria_filter.h"
#include "handlers/model_enhancement.h"
#include "handlers/model_hierarchy.h"
#include "handlers/property_groups.h"
#include "handlers/split_enhancement.h"
#include "logging/request_dump.h"
#include "models/conversions.h"
#include "models/labels.h"

namespace handlers {
namespace {

using models::CallCode;
using modelservice::ClassifiedModelResponse;

// Reported when the key is missing and also when it holds a null shared_ptr; a value of any other
// type gets the second text.
constexpr char kNoModels[] = "No models found in request context";
constexpr char kInvalidModels[] = "Invalid model format in request context";

// Encoded answer models kept per call between enhancement and writing, so
// that writing need not decode and complete them again: the whole answer of
// a call of some ten thousand models, for a few MiB. Larger requests keep
// nothing; their answers would barely gain, and memory per call stays close
// to the request and its answer.
constexpr size_t kKeptAnswerBytes = 8 * 1024 * 1024;
// Compared with the size of the encoded request, not of its answer: exactly 4 MiB still keeps
// encoded models, one byte more keeps none.
constexpr size_t kKeepingRequestBytes = 4 * 1024 * 1024;

// Protobuf's Reserve and the %d log formats take int while counts here are size_t, so a value must
// stay within INT_MAX to keep its meaning.
int AsInt(size_t n) { return static_cast<int>(n); }

// Where a call of `models` models may hand parts of its enhancement: nowhere
// unless it is larger than the control's threshold.
Offload SplitOffload(const CallControl& control, size_t models) {
  // An empty Offload means that the call's own thread does everything. With splitAbove at 1000, a
  // call of 1000 models is not split and one of 1001 may be.
  if (control.splitAbove == 0 || models <= control.splitAbove) return {};
  return control.offload;
}

std::string ParseError(std::string_view reason) { return "request could not be parsed: " + std::string(reason); }

// Names only the limit, because a pass that stops early never learns the full size. ClassifyModels
// words its own text once the exact size is known.
std::string ExceedsLimit(size_t maxAnswerBytes) {
  return "the answer would exceed " + std::to_string(maxAnswerBytes) + " bytes";
}

// The tree as wire groups, each model copied from its source and completed
// with its classification.
void AppendTree(const ModelTree& tree, const std::vector<ClassifiedModel>& models, const ModelSource& source,
                ClassifiedModelResponse* response) {
  // The setters taking pointer and length copy the bytes, so the views need no terminator and the
  // response may outlive the texts they point into.
  auto fillGroup = [](modelservice::HierarchicalModelGroup* group, std::string_view name, std::string_view value) {
    group->set_group_name(name.data(), name.size());
    group->set_group_value(value.data(), value.size());
  };
  // The tree is flat arrays linked by half-open index ranges: a provider's range selects types, a
  // type's range selects versions, and a version's range selects positions in tree.order. A type
  // with begin 3 and end 5 thus owns versions[3] and versions[4].
  for (const ModelTree::Group& provider : tree.providers) {
    modelservice::HierarchicalModelGroup* root = response->add_hierarchical_groups();
    fillGroup(root, labels::kPropertyProvider, provider.value);
    for (uint32_t t = provider.begin; t < provider.end; ++t) {
      modelservice::HierarchicalModelGroup* type = root->add_children();
      fillGroup(type, labels::kPropertyType, tree.types[t].value);
      for (uint32_t v = tree.types[t].begin; v < tree.types[t].end; ++v) {
        const ModelTree::Group& version = tree.versions[v];
        modelservice::HierarchicalModelGroup* leaf = type->add_children();
        fillGroup(leaf, labels::kLevelVersion, version.value);
        leaf->mutable_models()->Reserve(AsInt(version.end - version.begin));
        for (uint32_t position = version.begin; position < version.end; ++position) {
          // Two different indices meet here: tree.order gives a place among the classified models,
          // and Index gives the model's place in the source. They part as soon as a filter drops a
          // model: with source models 0 and 2 kept, the record for source model 2 is only the
          // second one.
          const ClassifiedModel& model = models[tree.order[position]];
          modelservice::Model* wire = leaf->add_models();
          source.CopyTo(model.Index, wire);
          // Must follow the copy: the classification completes the client's fields, and copying
          // afterwards would lay the client's fields over it.
          WriteModelMetadata(model, wire);
        }
      }
    }
  }
}

// One wire group per property value, each model copied from its source.
void AppendPropertyGroups(std::string_view property, const std::vector<PropertyGroup>& groups,
                          const std::vector<ClassifiedModel>& models, const ModelSource& source,
                          ClassifiedModelResponse* response) {
  for (const PropertyGroup& group : groups) {
    modelservice::ClassifiedModelGroup* wire = response->add_classified_groups();
    wire->set_property_name(property.data(), property.size());
    wire->set_property_value(group.Value.data(), group.Value.size());
    wire->mutable_models()->Reserve(AsInt(group.Members.size()));
    // A model listed in several groups is copied once for each, so the response can hold more
    // models than the source.
    for (uint32_t member : group.Members) {
      modelservice::Model* out = wire->add_models();
      source.CopyTo(models[member].Index, out);
      WriteModelMetadata(models[member], out);
    }
  }
}

// The property catalogue, with the labels that the classifier's knowledge
// can give beside the rules' own.
std::vector<models::ClassificationProperty> CatalogueOf(const classifiers::ModelClassifier& classifier) {
  std::vector<models::ClassificationProperty> catalogue = models::AvailableClassificationProperties();
  const knowledge::Knowledge* known = classifier.knowledge().get();
  // A classifier without knowledge is a normal case; the catalogue then lists just the labels of
  // the rules.
  if (known == nullptr) return catalogue;
  models::AddPossibleValues(catalogue, labels::kPropertyProvider, known->providers());
  models::AddPossibleValues(catalogue, labels::kPropertyFamily, known->families());
  models::AddPossibleValues(catalogue, labels::kPropertyType, known->types());
  std::vector<std::string> capabilities;
  for (const knowledge::CapabilityLabel& capability : knowledge::kCapabilityLabels) {
    // capabilities() is a set of bits. With labels on bits 1, 2 and 4, a value of 5 adds the first
    // and the third.
    if (known->capabilities() & capability.bit) capabilities.emplace_back(capability.label);
  }
  models::AddPossibleValues(catalogue, labels::kPropertyCapability, capabilities);
  return catalogue;
}

}  // namespace

// The classifier must not be null, as it is used right here. The steps build on each other: the
// catalogue's encoded size fixes the room left for models, and that room fixes the largest model
// count.
ModelClassificationHandler::ModelClassificationHandler(std::shared_ptr<const classifiers::ModelClassifier> classifier,
                                                       bool enableLogging, logging::LogSink* log,
                                                       logging::LogLevel logLevel, size_t maxAnswerBytes)
    : classifier_(std::move(classifier)),
      enableLogging_(enableLogging),
      log_(log),
      logLevel_(logLevel),
      maxAnswerBytes_(maxAnswerBytes) {
  // A response holding nothing but the catalogue serializes to that field's own tagged records,
  // which may stand beside encoded groups in one message. Both forms are kept: the messages for
  // responses built as messages, the bytes for encoded answers.
  ClassifiedModelResponse catalogueOnly;
  for (const models::ClassificationProperty& property : CatalogueOf(*classifier_)) {
    models::PropertyToProto(property, catalogueOnly.add_available_properties());
  }
  catalogue_ = catalogueOnly.available_properties();
  catalogueBytes_ = std::make_shared<const std::string>(catalogueOnly.SerializeAsString());
  // The min keeps the unsigned subtraction from wrapping: a catalogue of 300 bytes leaves 700 of a
  // limit of 1000, and 0 of a limit of 200.
  modelsAnswerBytes_ = maxAnswerBytes_ - std::min(maxAnswerBytes_, catalogueBytes_->size());
  // Rounds down to the most models that could fit even at their smallest. If 700 bytes were left
  // and the minimum were 20, 35 models would pass and the 36th would be refused on its count
  // alone.
  maxModels_ = modelsAnswerBytes_ / kMinAnswerModelBytes;

  // What one model without any field adds to an answer: most huge requests
  // are made of such models, so their answer size is checked before any
  // record is kept (answerFitsAlone).
  modelservice::LoadedModelList one;
  one.add_models();
  WireModels source(one.models());
  CallTexts texts;
  std::vector<ClassifiedModel> classified;
  logging::CallLog quiet(nullptr);
  EnhanceOptions measure;
  measure.measureAnswer = true;
  // Measured by the same enhancement that real calls use, so the figure follows changes in the
  // rules or the knowledge. A null log keeps this trial out of the log.
  EnhanceModels(source, nullptr, *classifier_, measure, texts, quiet, classified);
  // Adds the same 2 as answerFitsAlone does, so that the quick product and the measured sum count
  // a model alike; the two must change together.
  emptyModelAnswerBytes_ = classified.front().AnswerBytes + 2;
}

std::unique_ptr<SerializedAnswer> ModelClassificationHandler::ClassifyModels(RequestBytes bytes,
                                                                             const CallControl& control) const {
  // The view points into `bytes`, which is moved into the answer further down. After that move
  // only the view's size is used.
  const std::string_view request = bytes.view();
  const size_t maxModels = control.unlimitedAnswer ? SIZE_MAX : maxModels_;
  const base::Result<RequestShape> shape = ReadRequestShape(request, maxModels);
  if (!shape.ok()) return SerializedAnswer::Failed(CallCode::kInvalidRequest, ParseError(shape.error()));
  logging::CallLog log(log_, logLevel_);
  // Refused before admission, so an oversized request neither waits for nor takes room in the
  // budget.
  if (shape.value().models > maxModels) return refuseTooMany(log);
  // Lines are held until every model has decoded: a request that turns out
  // to be malformed leaves no trace of a half-done call.
  log.Hold();
  log.Linef("Received request to classify %d models", AsInt(shape.value().models));
  // A refused call logs that it came and why it ends, not the work begun.
  auto tooLarge = [&](const std::string& reason) {
    // Discard also drops the "Received" line written above, which is why it is written again
    // before the reason.
    log.Discard();
    log.Linef("Received request to classify %d models", AsInt(shape.value().models));
    log.Linef("Error: %s", reason.c_str());
    return SerializedAnswer::Failed(CallCode::kTooLarge, reason);
  };
  // admit may block until there is room, so it comes before the work that costs memory per model.
  // An empty function admits at once.
  if (control.admit && !control.admit(shape.value().models)) {
    log.Discard();
    return SerializedAnswer::Failed(CallCode::kCancelled, "call cancelled while waiting");
  }
  if (enableLogging_) {
    // The arena ends with this block, so the parsed copy needed for the dump is gone before
    // enhancement starts to allocate.
    google::protobuf::Arena arena;
    auto* parsed = google::protobuf::Arena::CreateMessage<modelservice::LoadedModelList>(&arena);
    if (!parsed->ParseFromArray(request.data(), static_cast<int>(request.size()))) {
      log.Discard();
      // Loads the models one by one to find the one that explains the failure. `bytes` can be
      // given away here because every path below returns.
      SerializedModels source(std::move(bytes), shape.value().models);
      for (size_t i = 0; i < source.size(); ++i) {
        if (source.Load(i).wire == nullptr) {
          return SerializedAnswer::Failed(CallCode::kInvalidRequest, ParseError(source.Diagnose(i)));
        }
      }
      // Each model decoded by itself, so the failure is put down to depth: inside the list a model
      // sits one level deeper than alone, which can pass protobuf's recursion limit.
      return SerializedAnswer::Failed(CallCode::kInvalidRequest, ParseError("nesting too deep"));
    }
    logRequest(log, "ClassifyModels", *parsed);
  }

  // Enhancement fills the answer's own source, texts, models and encoded store, so what the
  // records refer to lasts until the answer is written, after this call has returned.
  auto answer = std::make_unique<TreeAnswer>(std::make_unique<SerializedModels>(std::move(bytes), shape.value().models),
                                             catalogueBytes_, classifier_);
  // This product refuses nothing; it only picks the requests worth an extra measuring pass. At 40
  // bytes per empty model and a limit of 4,000,000, that pass runs from 100,001 models on.
  if (!control.unlimitedAnswer && shape.value().models * emptyModelAnswerBytes_ > maxAnswerBytes_) {
    std::string reason;
    if (!answerFitsAlone(answer->source(), nullptr, control, &reason)) {
      if (reason.empty()) return tooLarge(ExceedsLimit(maxAnswerBytes_));
      log.Discard();
      return SerializedAnswer::Failed(CallCode::kInvalidRequest, ParseError(reason));
    }
  }
  log.Debugf("[DEBUG] Converted %d proto models to internal models", AsInt(shape.value().models));
  EnhanceOptions options;
  options.measureAnswer = true;
  // The limit without the catalogue, because enhancement adds up the bytes of models only.
  options.answerByteLimit = control.unlimitedAnswer ? UINT64_MAX : modelsAnswerBytes_;
  options.keep = &answer->encoded();
  options.keepBytes = request.size() <= kKeepingRequestBytes ? kKeptAnswerBytes : 0;
  options.cancelled = control.cancelled;
  // Collected locally and handed to the sink only at the end, so a call that fails or is cancelled
  // reports no unknown models.
  UnknownModels unknown;
  if (control.unknown != nullptr) options.unknown = &unknown;
  const EnhanceResult enhanced = EnhanceModelsSplit(answer->source(), nullptr, *classifier_, options, answer->texts(),
                                                    log, answer->models(), SplitOffload(control, shape.value().models));
  switch (enhanced.stop) {
    case EnhanceStop::kNone: break;
    case EnhanceStop::kUndecodable:
      log.Discard();
      return SerializedAnswer::Failed(CallCode::kInvalidRequest,
                                      ParseError(answer->source().Diagnose(enhanced.position)));
    case EnhanceStop::kTooLarge: return tooLarge(ExceedsLimit(maxAnswerBytes_));
    case EnhanceStop::kCancelled: return SerializedAnswer::Failed(CallCode::kCancelled, "call cancelled");
  }
  log.Release();
  // Asked once more because the call may have been cancelled after enhancement last looked; this
  // spares building the tree.
  if (control.cancelled && control.cancelled()) return SerializedAnswer::Failed(CallCode::kCancelled, "call cancelled");
  log.Debugf("[DEBUG] Building model hierarchy from %d enhanced models...", AsInt(answer->models().size()));
  answer->tree() = BuildModelHierarchy(answer->models(), log);
  answer->ComputeSize();
  // The limit during enhancement covered the models; the groups around them are counted only now,
  // so an answer can pass there and still be too large here.
  if (!control.unlimitedAnswer && answer->size() > maxAnswerBytes_) {
    return tooLarge("the answer would be " + std::to_string(answer->size()) + " bytes, more than " +
                    std::to_string(maxAnswerBytes_));
  }
  if (control.unknown != nullptr) control.unknown->Record(unknown);
  // Writing happens after this method returns, so the answer takes the cancellation test along.
  answer->SetCancelled(control.cancelled);
  return answer;
}

// Null means that the call may go on, and only then is `models` set. A count above maxModels_ is
// where reading stopped, not the true number, so it is never handed out.
std::unique_ptr<SerializedAnswer> ModelClassificationHandler::Precheck(
    google::protobuf::io::ZeroCopyInputStream* request, std::optional<size_t>* models) const {
  const base::Result<RequestShape> shape = ReadRequestShape(request, maxModels_);
  if (!shape.ok()) return SerializedAnswer::Failed(CallCode::kInvalidRequest, ParseError(shape.error()));
  if (shape.value().models <= maxModels_) {
    if (models != nullptr) *models = shape.value().models;
    return nullptr;
  }
  return RefuseTooManyModels();
}

std::unique_ptr<SerializedAnswer> ModelClassificationHandler::RefuseTooManyModels() const {
  logging::CallLog log(log_, logLevel_);
  return refuseTooMany(log);
}

// Counting stopped past maxModels_: the true number is unknown, and so is not
// logged.
std::unique_ptr<SerializedAnswer> ModelClassificationHandler::refuseTooMany(logging::CallLog& log) const {
  const std::string reason = "more than " + std::to_string(maxModels_) + " models cannot be answered within " +
                             std::to_string(maxAnswerBytes_) + " bytes";
  log.Linef("Error: %s", reason.c_str());
  return SerializedAnswer::Failed(CallCode::kTooLarge, reason);
}

// Huge requests are mostly made of near-empty models, whose answer cannot fit.
// The models at `indices` (all when null) are measured model by model,
// keeping nothing, before any record is made: so a request that must be
// refused costs no memory per model. For answers that hold every one of
// these models at least once. False
// with an empty `error` when the answer would not fit, with `error` set when
// a model cannot be decoded.
bool ModelClassificationHandler::answerFitsAlone(ModelSource& source, const std::vector<uint32_t>* indices,
                                                 const CallControl& control, std::string* error) const {
  const uint64_t limit = modelsAnswerBytes_;
  // Records and texts live for one batch at a time, which bounds the memory of this pass: 10,000
  // models run as 4096, 4096 and 1808.
  constexpr size_t kBatch = 4096;
  const size_t count = indices != nullptr ? indices->size() : source.size();
  logging::CallLog quiet(nullptr);
  std::vector<uint32_t> batch;
  std::vector<ClassifiedModel> scratch;
  uint64_t total = 0;
  for (size_t start = 0; start < count; start += kBatch) {
    if (control.cancelled && control.cancelled()) return true;  // The real pass ends the call.
    batch.clear();
    for (size_t i = start; i < std::min(count, start + kBatch); ++i) {
      batch.push_back(indices != nullptr ? (*indices)[i] : static_cast<uint32_t>(i));
    }
    // Made anew for each batch, so the texts of the batch before are freed; only the running total
    // is carried over.
    CallTexts texts;
    scratch.clear();
    EnhanceOptions measure;
    measure.measureAnswer = true;
    const EnhanceResult result = EnhanceModels(source, &batch, *classifier_, measure, texts, quiet, scratch);
    if (result.stop == EnhanceStop::kUndecodable) {
      *error = source.Diagnose(result.position);
      return false;
    }
    for (const ClassifiedModel& model : scratch) total += model.AnswerBytes + 2;
    // Stops at the first batch that passes the limit, leaving the rest unread. A total equal to
    // the limit still fits.
    if (total > limit) return false;
  }
  return true;
}

std::unique_ptr<SerializedAnswer> ModelClassificationHandler::GroupModels(RequestBytes bytes,
                                                                          const CallControl& control) const {
  const std::string_view request = bytes.view();
  base::Result<GroupRequestShape> shape = ReadGroupRequestShape(request);
  if (!shape.ok()) return SerializedAnswer::Failed(CallCode::kInvalidRequest, ParseError(shape.error()));
  // Refers into `shape`, which therefore has to live until the method ends.
  const modelservice::ClassificationCriteria& criteria = shape.value().criteria;
  // Counts the models as sent. It is not held against maxModels_ yet, because the filter may drop
  // enough of them for the answer to fit.
  const size_t count = shape.value().models;
  if (control.admit && !control.admit(count)) {
    return SerializedAnswer::Failed(CallCode::kCancelled, "call cancelled while waiting");
  }
  // A criteria call writes no line of its own before enhancement. Lines are
  // held until the answer is known to fit: a malformed request leaves no
  // trace, and one refused as too large only the reason.
  logging::CallLog log(log_, logLevel_);
  log.Hold();
  auto tooLarge = [&](const std::string& reason) {
    log.Discard();
    log.Linef("Error: %s", reason.c_str());
    return SerializedAnswer::Failed(CallCode::kTooLarge, reason);
  };
  const std::string overLimit = ExceedsLimit(maxAnswerBytes_);

  // Whether every model that passes the filter appears in the answer at
  // least once: then the answer's size grows with them from the start.
  bool everyModelAnswered = criteria.hierarchical();
  if (criteria.properties_size() == 0) {
    // Without named properties the defaults are used, so this holds only while at least one of the
    // defaults groups every model.
    everyModelAnswered = true;
  } else {
    // One such property is enough, whatever the others leave out, since it alone puts each kept
    // model into the answer.
    for (const std::string& property : criteria.properties()) everyModelAnswered |= GroupsEveryModel(property);
  }

  std::unique_ptr<ModelsAnswer> answer;
  // Typed views of the object that `answer` owns; exactly one of them gets set, and the code below
  // tells the two forms apart by it.
  TreeAnswer* tree = nullptr;
  GroupsAnswer* groups = nullptr;
  auto source = std::make_unique<SerializedModels>(std::move(bytes), count);
  // Taken before the unique_ptr moves into the answer. The move passes on ownership and leaves the
  // object in place, so the reference stays valid.
  SerializedModels& models = *source;
  if (criteria.hierarchical()) {
    answer = std::make_unique<TreeAnswer>(std::move(source), catalogueBytes_, classifier_);
    tree = static_cast<TreeAnswer*>(answer.get());
  } else {
    answer = std::make_unique<GroupsAnswer>(std::move(source), catalogueBytes_, classifier_);
    groups = static_cast<GroupsAnswer*>(answer.get());
  }

  // The filter reads each model as sent. No call classifies more models than
  // any answer can hold, even one whose properties would group none of them:
  // its memory is bounded by the limit all the same.
  const size_t maxModels = control.unlimitedAnswer ? SIZE_MAX : maxModels_;
  const ModelFilter filter{criteria.min_context_size(), criteria.include_experimental(), criteria.include_deprecated()};
  std::vector<uint32_t> kept;
  for (size_t i = 0; i < count; ++i) {
    // Asks once per 1024 models, at 1024, 2048 and so on, to keep the test cheap beside the
    // decoding.
    if (control.cancelled && i % 1024 == 0 && i > 0 && control.cancelled()) {
      return SerializedAnswer::Failed(CallCode::kCancelled, "call cancelled");
    }
    const LoadedModel model = models.Load(i);
    if (model.wire == nullptr) {
      log.Discard();
      return SerializedAnswer::Failed(CallCode::kInvalidRequest, ParseError(models.Diagnose(i)));
    }
    if (!PassesFilter(*model.wire, filter)) continue;
    // Tested before adding: with a maximum of 3, the fourth model that passes the filter ends the
    // call, while models the filter drops do not count.
    if (kept.size() == maxModels) return refuseTooMany(log);
    kept.push_back(static_cast<uint32_t>(i));
  }
  if (everyModelAnswered && !control.unlimitedAnswer && kept.size() * emptyModelAnswerBytes_ > maxAnswerBytes_) {
    std::string reason;
    if (!answerFitsAlone(models, &kept, control, &reason)) return tooLarge(overLimit);
  }

  EnhanceOptions options;
  options.measureAnswer = true;
  // Without this condition, models that end up in no group would count against the limit, and an
  // answer that fits could be refused.
  if (everyModelAnswered && !control.unlimitedAnswer) {
    options.answerByteLimit = modelsAnswerBytes_;
  }
  options.keep = &answer->encoded();
  options.keepBytes = request.size() <= kKeepingRequestBytes ? kKeptAnswerBytes : 0;
  options.cancelled = control.cancelled;
  UnknownModels unknown;
  if (control.unknown != nullptr) options.unknown = &unknown;
  const EnhanceResult enhanced = EnhanceModelsSplit(models, &kept, *classifier_, options, answer->texts(), log,
                                                    answer->models(), SplitOffload(control, kept.size()));
  switch (enhanced.stop) {
    case EnhanceStop::kNone: break;
    case EnhanceStop::kUndecodable:  // The filter decoded every model already.
      log.Discard();
      // An internal error rather than an invalid request, because the same bytes already decoded
      // in the filter loop.
      return SerializedAnswer::Failed(CallCode::kInternal, ParseError(models.Diagnose(enhanced.position)));
    case EnhanceStop::kTooLarge: return tooLarge(overLimit);
    case EnhanceStop::kCancelled: return SerializedAnswer::Failed(CallCode::kCancelled, "call cancelled");
  }
  if (control.cancelled && control.cancelled()) return SerializedAnswer::Failed(CallCode::kCancelled, "call cancelled");

  if (tree != nullptr) {
    log.Line("Using hierarchical classification by provider > type > version");
    tree->tree() = BuildModelHierarchy(tree->models(), log);
    log.Linef("Returning hierarchical classification with %d root groups and %d models",
              AsInt(tree->tree().providers.size()), AsInt(kept.size()));
    tree->ComputeSize();
  } else {
    auto addGroupsOf = [&](std::string_view property) {
      return groups->AddGroups(property, GroupModelsByProperty(groups->models(), property));
    };
    // Checked after each property, so that a list naming one property many
    // times stops before its groups outgrow the answer.
    const size_t limit = control.unlimitedAnswer ? SIZE_MAX : maxAnswerBytes_;
    if (criteria.properties_size() > 0) {
      for (const std::string& property : criteria.properties()) {
        // Leaving early makes the answer incomplete, but its size is then past the limit and the
        // check below refuses it. With an unlimited answer the limit is SIZE_MAX, so the loop runs
        // to its end.
        if (addGroupsOf(property) > limit) break;
      }
    } else {
      for (std::string_view property : kDefaultClassificationProperties) {
        if (addGroupsOf(property) > limit) break;
      }
    }
  }
  if (!control.unlimitedAnswer && answer->size() > maxAnswerBytes_) {
    return tooLarge(overLimit);
  }
  // Released only now that the size has passed, so a refusal above can still replace the held
  // lines by its reason.
  log.Release();
  if (control.unknown != nullptr) control.unknown->Record(unknown);
  answer->SetCancelled(control.cancelled);
  return answer;
}

// Only the criteria come in as bytes; the models come from `context`. Missing models are therefore
// no failed outcome here but an error_message inside an ordinary response.
std::unique_ptr<SerializedAnswer> ModelClassificationHandler::ClassifyModelsWithCriteria(
    std::string_view request, const CallContext& context) const {
  modelservice::ClassificationCriteria criteria;
  if (!criteria.ParseFromArray(request.data(), static_cast<int>(request.size()))) {
    return SerializedAnswer::Failed(CallCode::kInvalidRequest, ParseError("not a ClassificationCriteria"));
  }
  auto response = std::make_unique<ClassifiedModelResponse>();
  ClassifyModelsWithCriteria(context, criteria, response.get());
  return SerializedAnswer::Of(std::move(response));
}

// Builds the answer as messages, without size limit, admission or cancellation. The fuzz target
// compares its canonical bytes with the encoded answer, so a change to the content or order of one
// form has to be made in the other too.
void ModelClassificationHandler::ClassifyModels(const modelservice::LoadedModelList& request,
                                                ClassifiedModelResponse* response) const {
  logging::CallLog log(log_, logLevel_);
  log.Linef("Received request to classify %d models", request.models_size());
  logRequest(log, "ClassifyModels", request);
  WireModels source(request.models());
  log.Debugf("[DEBUG] Converted %d proto models to internal models", request.models_size());
  *response->mutable_available_properties() = catalogue_;
  CallTexts texts;
  std::vector<ClassifiedModel> models;
  EnhanceModels(source, nullptr, *classifier_, {}, texts, log, models);
  log.Debugf("[DEBUG] Building model hierarchy from %d enhanced models...", AsInt(models.size()));
  const ModelTree tree = BuildModelHierarchy(models, log);
  AppendTree(tree, models, source, response);
}

void ModelClassificationHandler::ClassifyModelsWithCriteria(const CallContext& context,
                                                            const modelservice::ClassificationCriteria& criteria,
                                                            ClassifiedModelResponse* response) const {
  logging::CallLog log(log_, logLevel_);
  *response->mutable_available_properties() = catalogue_;
  const ContextModels found = getModelsFromContext(context);
  // The catalogue is already in the response at this point, so an answer that reports an error
  // carries it as well.
  if (!found.ok()) {
    response->set_error_message(found.error().message);
    log.Linef("Error: %s", found.error().message.c_str());
    return;
  }
  // Reads the records where the context holds them; the context must stay unchanged until the call
  // returns.
  RecordModels source(*found.value());
  classifyWithCriteria(source, criteria, response, log);
}

void ModelClassificationHandler::ClassifyModelsWithCriteria(
    const google::protobuf::RepeatedPtrField<modelservice::Model>& models,
    const modelservice::ClassificationCriteria& criteria, ClassifiedModelResponse* response) const {
  logging::CallLog log(log_, logLevel_);
  *response->mutable_available_properties() = catalogue_;
  WireModels source(models);
  classifyWithCriteria(source, criteria, response, log);
}

void ModelClassificationHandler::classifyWithCriteria(ModelSource& source,
                                                      const modelservice::ClassificationCriteria& criteria,
                                                      ClassifiedModelResponse* response, logging::CallLog& log) const {
  const ModelFilter filter{criteria.min_context_size(), criteria.include_experimental(), criteria.include_deprecated()};
  // Positions in `source`, not copies: enhancement visits just these, and the models are copied
  // into the response later by the same positions.
  const std::vector<uint32_t> kept = FilterModels(source, filter);
  CallTexts texts;
  std::vector<ClassifiedModel> models;
  EnhanceModels(source, &kept, *classifier_, {}, texts, log, models);

  if (criteria.hierarchical()) {
    log.Line("Using hierarchical classification by provider > type > version");
    const ModelTree tree = BuildModelHierarchy(models, log);
    AppendTree(tree, models, source, response);
    log.Linef("Returning hierarchical classification with %d root groups and %d models",
              response->hierarchical_groups_size(), AsInt(kept.size()));
    // The tree replaces the property groups: properties named in hierarchical criteria are not
    // looked at.
    return;
  }
  auto appendGroupsOf = [&](std::string_view property) {
    AppendPropertyGroups(property, GroupModelsByProperty(models, property), models, source, response);
  };
  if (criteria.properties_size() > 0) {
    // Taken in the order given and without removing duplicates, so a property named twice yields
    // its groups twice.
    for (const std::string& property : criteria.properties()) appendGroupsOf(property);
  } else {
    for (std::string_view property : kDefaultClassificationProperties) appendGroupsOf(property);
  }
}

ContextModels ModelClassificationHandler::getModelsFromContext(const CallContext& context) const {
  const std::any* value = context.Value(kModelsKey);
  if (value == nullptr) return ContextModels::Failure({kNoModels});
  // The pointer form of any_cast gives null on another type instead of throwing, which lets the
  // next form be tried. The match is exact: a shared_ptr to a const list would count as an invalid
  // format. The result points into the context's value and owns nothing.
  if (const auto* list = std::any_cast<models::LoadedModelList>(value)) return &list->Models;
  if (const auto* shared = std::any_cast<std::shared_ptr<models::LoadedModelList>>(value)) {
    if (*shared == nullptr) return ContextModels::Failure({kNoModels});
    return &(*shared)->Models;
  }
  return ContextModels::Failure({kInvalidModels});
}

void ModelClassificationHandler::logRequest(logging::CallLog& log, std::string_view method,
                                            const google::protobuf::Message& request) const {
  // Checked before the conversion, so that a log that is off does not cost a JSON text of the
  // whole request.
  if (!enableLogging_ || !log.enabled()) return;
  const base::Result<std::string> json = logging::RequestToJson(request);
  // A request that cannot be dumped, such as one with a cost that is not finite, is still
  // answered; the log just says why the dump is absent.
  if (!json.ok()) {
    log.Linef("Error serializing request for logging: %s", json.error().c_str());
    return;
  }
  // The text goes straight into the log's line buffer, with no format string for a large dump to
  // pass through. End completes the line, so nothing else may be logged between the two.
  std::string& line = log.Begin();
  line.append("REQUEST [").append(method).append("]:\n").append(json.value());
  log.End();
}

}  // namespace handlers
