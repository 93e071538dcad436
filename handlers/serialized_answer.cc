/*
 * Writes answers directly in protobuf wire format, without first building the whole response
 * message. Since a length stands before the content it covers, the work has two steps: sizes are
 * added up from the models outwards, then the bytes are written from the outermost group inwards
 * using those stored sizes. ComputeSize or AddGroups must therefore run before WriteTo, and the
 * models, their AnswerBytes and the grouping must not change in between. The catalogue arrives
 * already serialized and is copied in as it stands. When writing fails, WriteTo returns false and
 * the reason is left in code_ and error_.
 */
#include "handlers/serialized_answer.h"

#include <google/protobuf/io/coded_stream.h>

#include "base/wire.h"
#include "models/labels.h"

namespace handlers {
namespace {

using google::protobuf::io::CodedOutputStream;
using models::CallCode;
using Group = modelservice::HierarchicalModelGroup;
using Response = modelservice::ClassifiedModelResponse;

// Cancellation is asked about once per this many models, which keeps the cost of the callback
// small beside the writing.
constexpr size_t kCancelCheckInterval = 1024;

using base::wire::LengthDelimitedSize;
using base::wire::TextFieldSize;
using base::wire::WriteLengthDelimitedHeader;
using base::wire::WriteTextField;

// The name and value fields that open every group.
uint64_t GroupLabelSize(std::string_view name, std::string_view value) {
  // Must count exactly the fields that WriteGroupHeader writes after the length; a field added to
  // one has to be added to the other.
  return TextFieldSize(Group::kGroupNameFieldNumber, name) + TextFieldSize(Group::kGroupValueFieldNumber, value);
}

// `body` covers the name, the value and all children or models that the caller writes next, so the
// caller must follow up with exactly the remaining bytes.
void WriteGroupHeader(int number, uint64_t body, std::string_view name, std::string_view value,
                      CodedOutputStream& out) {
  WriteLengthDelimitedHeader(number, body, out);
  WriteTextField(Group::kGroupNameFieldNumber, name, out);
  WriteTextField(Group::kGroupValueFieldNumber, value, out);
}

class FailedAnswer final : public SerializedAnswer {
 public:
  FailedAnswer(CallCode code, std::string message) {
    code_ = code;
    error_ = std::move(message);
  }
  size_t size() const override { return 0; }
  bool WriteTo(google::protobuf::io::ZeroCopyOutputStream*) override { return false; }
};

// Holds a finished message. Its size is taken once, on construction, which also caches the sizes
// of nested messages that WriteTo relies on, so the message must not be changed afterwards.
class MessageAnswer final : public SerializedAnswer {
 public:
  explicit MessageAnswer(std::unique_ptr<google::protobuf::MessageLite> response)
      : response_(std::move(response)), size_(response_->ByteSizeLong()) {}
  const google::protobuf::MessageLite* message() const override { return response_.get(); }
  size_t size() const override { return size_; }
  bool WriteTo(google::protobuf::io::ZeroCopyOutputStream* out) override {
    CodedOutputStream coded(out);
    // Makes map entries come out in a fixed order, so that equal messages written by the same
    // program give equal bytes.
    coded.SetSerializationDeterministic(true);
    response_->SerializeWithCachedSizes(&coded);
    return Written(coded);
  }

 private:
  // Must stay declared before size_, whose initializer reads it; members are initialized in the
  // order of their declaration.
  std::unique_ptr<google::protobuf::MessageLite> response_;
  size_t size_;
};

}  // namespace

std::unique_ptr<SerializedAnswer> SerializedAnswer::Failed(CallCode code, std::string message) {
  return std::make_unique<FailedAnswer>(code, std::move(message));
}

// `response` must not be null, as its size is taken at once.
std::unique_ptr<SerializedAnswer> SerializedAnswer::Of(std::unique_ptr<google::protobuf::MessageLite> response) {
  return std::make_unique<MessageAnswer>(std::move(response));
}

// A write error stays with the stream, so one check after the last write covers all the writes
// before it.
bool SerializedAnswer::Written(CodedOutputStream& out) {
  if (!out.HadError()) return true;
  code_ = CallCode::kInternal;
  error_ = "the answer could not be written out";
  return false;
}

ModelsAnswer::ModelsAnswer(std::unique_ptr<ModelSource> source, std::shared_ptr<const std::string> catalogue,
                           std::shared_ptr<const classifiers::ModelClassifier> classifier)
    : catalogue_(std::move(catalogue)), classifier_(std::move(classifier)), source_(std::move(source)) {}

bool ModelsAnswer::writeModel(int number, const ClassifiedModel& model, CodedOutputStream& out) {
  // The counter moves only when a callback is set. A false return leaves part of an answer in the
  // stream, within groups whose announced lengths are not filled, so the output cannot be used.
  if (cancelled_ && ++written_ % kCancelCheckInterval == 0 && cancelled_()) {
    code_ = CallCode::kCancelled;
    error_ = "call cancelled";
    return false;
  }
  WriteLengthDelimitedHeader(number, model.AnswerBytes, out);
  // A model with its encoding at hand is copied as it is; the others are loaded from the source
  // again and given their metadata anew, which avoids keeping every decoded model in memory.
  if (model.Encoded != nullptr) {
    out.WriteRaw(model.Encoded, static_cast<int>(model.AnswerBytes));
    return true;
  }
  const LoadedModel loaded = source_->Load(model.Index);
  if (loaded.wire != nullptr) WriteModelMetadata(model, loaded.wire);
  // The sizes framed before came from the same steps; a model that now
  // decodes or encodes differently would corrupt the framing.
  if (loaded.wire == nullptr || loaded.wire->ByteSizeLong() != model.AnswerBytes) {
    code_ = CallCode::kInternal;
    error_ = "model " + std::to_string(model.Index) + " changed while the answer was written";
    return false;
  }
  // The ByteSizeLong call in the check above has also cached the sizes this step reads, so nothing
  // may change the message between the two.
  loaded.wire->SerializeWithCachedSizes(&out);
  return true;
}

// Works from the versions up to the providers, as each level needs the finished sizes of the one
// below. A group's begin and end form a half-open range: into tree_.order for a version, into
// tree_.versions for a type, and into tree_.types for a provider.
void TreeAnswer::ComputeSize() {
  const std::vector<ClassifiedModel>& all = models();
  versionBytes_.assign(tree_.versions.size(), 0);
  for (size_t v = 0; v < tree_.versions.size(); ++v) {
    const ModelTree::Group& group = tree_.versions[v];
    uint64_t bytes = GroupLabelSize(labels::kLevelVersion, group.value);
    for (uint32_t position = group.begin; position < group.end; ++position) {
      PrefetchModelAhead(all, tree_.order, position);
      // Counts the tag and the length along with the model: with a one-byte tag, a model of 200
      // bytes adds 1 + 2 + 200 = 203, since 200 takes two bytes as a varint.
      bytes += LengthDelimitedSize(Group::kModelsFieldNumber, all[tree_.order[position]].AnswerBytes);
    }
    versionBytes_[v] = bytes;
  }
  typeBytes_.assign(tree_.types.size(), 0);
  for (size_t t = 0; t < tree_.types.size(); ++t) {
    const ModelTree::Group& group = tree_.types[t];
    uint64_t bytes = GroupLabelSize(labels::kPropertyType, group.value);
    for (uint32_t v = group.begin; v < group.end; ++v)
      bytes += LengthDelimitedSize(Group::kChildrenFieldNumber, versionBytes_[v]);
    typeBytes_[t] = bytes;
  }
  providerBytes_.assign(tree_.providers.size(), 0);
  // The catalogue's bytes already carry their own tags and lengths, so they count without a
  // further header.
  uint64_t total = catalogue_->size();
  for (size_t p = 0; p < tree_.providers.size(); ++p) {
    const ModelTree::Group& group = tree_.providers[p];
    uint64_t bytes = GroupLabelSize(labels::kPropertyProvider, group.value);
    for (uint32_t t = group.begin; t < group.end; ++t)
      bytes += LengthDelimitedSize(Group::kChildrenFieldNumber, typeBytes_[t]);
    providerBytes_[p] = bytes;
    total += LengthDelimitedSize(Response::kHierarchicalGroupsFieldNumber, bytes);
  }
  size_ = static_cast<size_t>(total);
}

bool TreeAnswer::WriteTo(google::protobuf::io::ZeroCopyOutputStream* stream) {
  CodedOutputStream out(stream);
  out.SetSerializationDeterministic(true);
  // Goes out ahead of the groups, unlike in GroupsAnswer: the flat groups are field 1 and the
  // catalogue field 2, so the hierarchical groups have a higher number.
  out.WriteRaw(catalogue_->data(), static_cast<int>(catalogue_->size()));
  const std::vector<ClassifiedModel>& all = models();
  for (size_t p = 0; p < tree_.providers.size(); ++p) {
    const ModelTree::Group& provider = tree_.providers[p];
    // From here the loops must visit the same groups and models as ComputeSize, or the lengths
    // written would not match what follows them.
    WriteGroupHeader(Response::kHierarchicalGroupsFieldNumber, providerBytes_[p], labels::kPropertyProvider,
                     provider.value, out);
    for (uint32_t t = provider.begin; t < provider.end; ++t) {
      const ModelTree::Group& type = tree_.types[t];
      WriteGroupHeader(Group::kChildrenFieldNumber, typeBytes_[t], labels::kPropertyType, type.value, out);
      for (uint32_t v = type.begin; v < type.end; ++v) {
        const ModelTree::Group& version = tree_.versions[v];
        WriteGroupHeader(Group::kChildrenFieldNumber, versionBytes_[v], labels::kLevelVersion, version.value, out);
        for (uint32_t position = version.begin; position < version.end; ++position) {
          // The model further on, and the encoding of one nearer, whose
          // model has arrived by now.
          PrefetchModelAhead(all, tree_.order, position);
          // The look-ahead crosses into the models of later groups, so the end of the whole order
          // is its only bound.
          if (position + kPrefetchAhead / 2 < tree_.order.size()) {
            PrefetchEncoded(all[tree_.order[position + kPrefetchAhead / 2]]);
          }
          if (!writeModel(Group::kModelsFieldNumber, all[tree_.order[position]], out)) return false;
        }
      }
    }
  }
  return Written(out);
}

GroupsAnswer::GroupsAnswer(std::unique_ptr<ModelSource> source, std::shared_ptr<const std::string> catalogue,
                           std::shared_ptr<const classifiers::ModelClassifier> classifier)
    : ModelsAnswer(std::move(source), std::move(catalogue), std::move(classifier)) {
  // Reads the member because the parameter has been moved from. An answer without groups is just
  // the catalogue.
  size_ = catalogue_->size();
}

// Adds one property's groups and returns the size of the whole answer so far. Sections are written
// in the order of these calls.
size_t GroupsAnswer::AddGroups(std::string_view property, std::vector<PropertyGroup> groups) {
  using Flat = modelservice::ClassifiedModelGroup;
  const std::vector<ClassifiedModel>& all = models();
  // The property name is copied, as WriteTo needs it after this call has returned. The group
  // values remain views of the models' texts.
  Section& section = sections_.emplace_back(Section{std::string(property), std::move(groups), {}});
  uint64_t total = size_;
  section.groupBytes.reserve(section.groups.size());
  for (const PropertyGroup& group : section.groups) {
    uint64_t bytes = TextFieldSize(Flat::kPropertyNameFieldNumber, section.property) +
                     TextFieldSize(Flat::kPropertyValueFieldNumber, group.Value);
    // A model counts in full in each group that lists it: one with two capabilities is counted,
    // and later written, twice.
    for (uint32_t member : group.Members)
      bytes += LengthDelimitedSize(Flat::kModelsFieldNumber, all[member].AnswerBytes);
    section.groupBytes.push_back(bytes);
    total += LengthDelimitedSize(Response::kClassifiedGroupsFieldNumber, bytes);
  }
  size_ = static_cast<size_t>(total);
  return size_;
}

bool GroupsAnswer::WriteTo(google::protobuf::io::ZeroCopyOutputStream* stream) {
  using Flat = modelservice::ClassifiedModelGroup;
  CodedOutputStream out(stream);
  out.SetSerializationDeterministic(true);
  const std::vector<ClassifiedModel>& all = models();
  for (const Section& section : sections_) {
    for (size_t g = 0; g < section.groups.size(); ++g) {
      const PropertyGroup& group = section.groups[g];
      // groupBytes runs parallel to groups, so the same index gives the length AddGroups worked
      // out for this group.
      WriteLengthDelimitedHeader(Response::kClassifiedGroupsFieldNumber, section.groupBytes[g], out);
      WriteTextField(Flat::kPropertyNameFieldNumber, section.property, out);
      WriteTextField(Flat::kPropertyValueFieldNumber, group.Value, out);
      for (uint32_t member : group.Members) {
        if (!writeModel(Flat::kModelsFieldNumber, all[member], out)) return false;
      }
    }
  }
  // Field 2 follows the groups (field 1) in the order of field numbers.
  out.WriteRaw(catalogue_->data(), static_cast<int>(catalogue_->size()));
  return Written(out);
}

}  // namespace handlers
