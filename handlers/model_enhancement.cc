/*
 * Classifies the models of a call and keeps the results as small records beside them. For each
 * model, ApplyModelMetadata settles the values from the message as sent; only when sizes are asked
 * for does WriteModelMetadata then overwrite that loaded message, which is measured and perhaps
 * encoded. The order matters, because the write replaces fields the record is derived from.
 * Records hold views, so the CallTexts passed in has to outlive them.
 */
#include "handlers/model_enhancement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "classifiers/text.h"

namespace handlers {
namespace {

// How many models pass between two looks at cancellation.
constexpr size_t kCancelCheckInterval = 1024;

// The lower-cased text belongs to a local object, so it is copied into `texts` to keep the
// returned view valid after this function ends.
std::string_view LowerCaseInto(std::string_view text, CallTexts& texts) {
  if (text.empty()) return {};
  const classifiers::LowerCased lower(text);
  return texts.Store(lower.view());
}

// Encodes a wire model whose size is already known (ByteSizeLong), with map
// entries in key order as in the answer.
void Encode(const modelservice::Model& wire, char* target, size_t size) {
  google::protobuf::io::ArrayOutputStream stream(target, static_cast<int>(size));
  google::protobuf::io::CodedOutputStream out(&stream);
  out.SetSerializationDeterministic(true);
  // Uses the sizes that the last ByteSizeLong call cached in the message, so `wire` must not
  // change between that call and this one.
  wire.SerializeWithCachedSizes(&out);
}

void LogProgress(logging::CallLog& log, size_t done, size_t total) {
  if (!log.debug()) return;
  std::string& line = log.Begin();
  line.append("[DEBUG] Enhanced ");
  logging::AppendDecimal(static_cast<int64_t>(done), line);
  line.push_back('/');
  logging::AppendDecimal(static_cast<int64_t>(total), line);
  line.append(" models...");
  log.End();
}

}  // namespace

void WriteModelMetadata(const ClassifiedModel& model, modelservice::Model* wire) {
  wire->set_provider(model.Provider.data(), model.Provider.size());
  std::string* displayName = wire->mutable_display_name();
  if (model.DisplayName.empty()) {
    // Starts from the identifier in the client's own spelling: "GPT-4o-mini" becomes "GPT 4o
    // mini".
    displayName->assign(wire->id());
    std::replace(displayName->begin(), displayName->end(), '-', ' ');
  } else {
    displayName->assign(model.DisplayName.data(), model.DisplayName.size());
  }
  auto* capabilities = wire->mutable_capabilities();
  capabilities->Clear();
  model.Capabilities.ForEachLabel(
      [capabilities](std::string_view label) { capabilities->Add()->assign(label.data(), label.size()); });
  wire->set_family(model.Series.data(), model.Series.size());
  wire->set_type(model.Type.data(), model.Type.size());
  wire->set_series(model.Series.data(), model.Series.size());
  wire->set_variant(model.Variant.data(), model.Variant.size());
  // Empty when the client sent a version or when none could be derived; either way the field stays
  // as it was sent.
  if (!model.DerivedVersion.empty()) wire->set_version(model.DerivedVersion.data(), model.DerivedVersion.size());
  wire->set_is_default(model.IsDefault);
  wire->set_is_multimodal(model.IsMultimodal);
  wire->set_is_experimental(model.IsExperimental);
  wire->set_context_size(model.ContextSize);
  if (model.IsDeprecated) (*wire->mutable_metadata())["deprecated"] = "true";
  // Fields of newer schemas that the client sent are not part of the answer.
  const google::protobuf::Reflection* reflection = wire->GetReflection();
  // Has to happen before the message is measured, since ByteSizeLong counts unknown fields too.
  // Only the model's own level is cleared, not messages nested in it.
  if (!reflection->GetUnknownFields(*wire).empty()) reflection->MutableUnknownFields(wire)->Clear();
}

ClassifiedModel ApplyModelMetadata(const modelservice::Model& sent, const classifiers::ModelMetadata& classification,
                                   const classifiers::LowerCasedName& lowerID,
                                   const classifiers::ModelClassifier& classifier, CallTexts& texts) {
  ClassifiedModel model;
  model.Provider = classification.Provider;
  model.Series = classification.Series;
  model.Type = classification.Type;
  model.Variant = texts.Store(classification.Variant);
  model.Capabilities = classification.Capabilities;
  // DerivedVersion is set only here, but VersionNum in both branches: a sent "1.5" gives
  // VersionNum 1.5 and an empty DerivedVersion.
  if (sent.version().empty()) {
    model.DerivedVersion =
        classification.Version.empty() ? classifier.GetStandardizedVersion(lowerID) : classification.Version;
    model.VersionNum = VersionNumber(model.DerivedVersion);
  } else {
    model.VersionNum = VersionNumber(sent.version());
  }
  model.IsMultimodal = classification.IsMultimodal;
  model.IsExperimental = classification.IsExperimental;
  model.IsDefault = classifier.IsDefaultModelName(lowerID);
  // Knowledge steps in only for a size of exactly 0; any other sent value, even a negative one,
  // goes through AnswerContextSize.
  if (sent.context_size() == 0 && classification.KnownContext > 0) {
    model.ContextSize = classification.KnownContext;
  } else {
    model.ContextSize =
        classifiers::AnswerContextSize(sent.context_size(), sent.id(), lowerID, model.Provider, classification.Context);
  }
  model.DisplayName = classification.DisplayName;
  // The key alone counts, not its value: a client that sent "deprecated" = "false" keeps that
  // entry.
  model.IsDeprecated = classification.IsDeprecated && !sent.metadata().contains("deprecated");
  return model;
}

modelservice::Model EnhanceModel(const modelservice::Model& sent, const classifiers::ModelClassifier& classifier) {
  const classifiers::LowerCasedName lowerID(sent.id());
  CallTexts texts;
  // The record may point into the local `texts`; the message returned below owns copies, so
  // nothing refers to them afterwards.
  const ClassifiedModel model =
      ApplyModelMetadata(sent, classifier.ClassifyModel(lowerID, sent.provider()), lowerID, classifier, texts);
  modelservice::Model wire = sent;
  WriteModelMetadata(model, &wire);
  return wire;
}

double VersionNumber(std::string_view version) {
  char kept[64];
  size_t size = 0;
  int dots = 0;
  std::string longKept;  // For the rare version longer than the buffer.
  for (char c : version) {
    // Other characters are skipped, not treated as an end: "v1.5-pro" reads as 1.5 and
    // "2024-04-09" as 20240409, while "1.5.2" has two dots and gives 0.
    if (!((c >= '0' && c <= '9') || c == '.')) continue;
    dots += c == '.';
    if (size < sizeof(kept)) {
      kept[size++] = c;
    } else {
      // Runs once, at the 65th kept character: the full buffer moves over and later characters are
      // appended, so no digit is lost.
      if (longKept.empty()) longKept.assign(kept, size);
      longKept.push_back(c);
    }
  }
  const std::string_view text = longKept.empty() ? std::string_view(kept, size) : std::string_view(longKept);
  if (text.empty() || dots > 1 || text == ".") return 0;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

EnhanceResult EnhanceModels(ModelSource& source, const std::vector<uint32_t>* indices,
                            const classifiers::ModelClassifier& classifier, const EnhanceOptions& options,
                            CallTexts& texts, logging::CallLog& log, std::vector<ClassifiedModel>& out) {
  const size_t total = indices != nullptr ? indices->size() : source.size();
  log.Debugf("[DEBUG] Starting model enhancement for %d models...", static_cast<int>(total));
  const size_t start = out.size();
  out.resize(start + total);
  const EnhanceResult result =
      EnhanceModelRange(source, indices, 0, total, classifier, options, texts, log, out.data() + start);
  // Cuts off the slots an early stop left unfilled; the records written before the stop stay in
  // `out`.
  out.resize(start + result.written);
  if (result.stop != EnhanceStop::kNone) return result;
  log.Debugf("[DEBUG] Finished model enhancement for %d models.", static_cast<int>(total));
  return {};
}

EnhanceResult EnhanceModelRange(ModelSource& source, const std::vector<uint32_t>* indices, size_t begin, size_t end,
                                const classifiers::ModelClassifier& classifier, const EnhanceOptions& options,
                                CallTexts& texts, logging::CallLog& log, ClassifiedModel* out) {
  const size_t total = indices != nullptr ? indices->size() : source.size();
  size_t written = 0;
  uint64_t answerBytes = 0;
  size_t kept = 0;
  std::string_view lastProvider;  // Consecutive models often share one.
  for (size_t position = begin; position < end; ++position) {
    // Counts absolute positions, so the callback is asked at 1024, 2048 and so on, whichever part
    // runs; a part that begins at 1024 asks before its first model. The position returned here is
    // the place in the run, not an index in the source.
    if (options.cancelled && position % kCancelCheckInterval == 0 && position > 0 && options.cancelled()) {
      return {EnhanceStop::kCancelled, position, written};
    }
    const uint32_t index = indices != nullptr ? (*indices)[position] : static_cast<uint32_t>(position);
    const LoadedModel loaded = source.Load(index);
    if (loaded.wire == nullptr) return {EnhanceStop::kUndecodable, index, written};
    const modelservice::Model& wire = *loaded.wire;

    const classifiers::LowerCasedName lowerID(wire.id());
    const classifiers::ModelMetadata classification = classifier.ClassifyModel(lowerID, wire.provider());
    ClassifiedModel& model = out[written++];
    // Replaces the whole record, so the fields the caller owns must be set after it.
    model = ApplyModelMetadata(wire, classification, lowerID, classifier, texts);
    model.Index = index;
    if (loaded.originalProvider != lastProvider) lastProvider = texts.Store(loaded.originalProvider);
    model.OriginalProvider = lastProvider;
    model.LowerName = LowerCaseInto(wire.name(), texts);
    if (options.unknown != nullptr) options.unknown->Note(lowerID.view(), model.Provider, model.ContextSize);

    if (options.measureAnswer) {
      WriteModelMetadata(model, loaded.wire);
      model.AnswerBytes = static_cast<uint32_t>(std::min<size_t>(loaded.wire->ByteSizeLong(), UINT32_MAX));
      answerBytes += model.AnswerBytes;
      // The model that crosses the limit is already counted in `written`: with a limit of 100 and
      // sizes 60 and 50, the run stops at 110 with two records.
      if (answerBytes > options.answerByteLimit) return {EnhanceStop::kTooLarge, index, written};
      // A model that does not fit is passed over, and a smaller one may still be kept: with
      // keepBytes 100 and sizes 60, 50 and 30, the first and third are kept, 90 bytes in all.
      if (options.keep != nullptr && kept + model.AnswerBytes <= options.keepBytes) {
        char* encoded = options.keep->Allocate(model.AnswerBytes);
        Encode(*loaded.wire, encoded, model.AnswerBytes);
        model.Encoded = encoded;
        kept += model.AnswerBytes;
      }
    }
    // Positions count from 0 over the whole run: 25 models log at 10 and 20, even when split into
    // parts.
    if (position > 0 && position % 10 == 0) LogProgress(log, position, total);
  }
  return {EnhanceStop::kNone, 0, written};
}

}  // namespace handlers
