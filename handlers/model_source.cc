/*
 * Gives the classification steps one model at a time through a scratch message, whether the models
 * come from a parsed list, internal records or serialized bytes. Serialized requests are walked
 * twice: a shape reader counts the models and rejects broken framing, then SerializedModels notes
 * where each model lies. A model's own bytes are decoded only in Load, so a fault inside one
 * appears there as a null result, and Diagnose walks those bytes again to put it into words. The
 * shape check must come first, because the second walk stops silently at anything it cannot read.
 */
#include "handlers/model_source.h"

#include <climits>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/common.h>

#include "base/wire.h"
#include "models/conversions.h"

namespace handlers {
namespace {

using google::protobuf::io::CodedInputStream;

constexpr int kModelsField = 1;
constexpr int kDefaultProviderField = 2;
constexpr int kDefaultModelField = 3;
constexpr int kCriteriaField = 2;  // of a GroupModelsRequest

using base::wire::FieldNumberOf;
using base::wire::ReadSize;
using base::wire::ReadTag;
using base::wire::SkipField;
using base::wire::WireType;
using base::wire::WireTypeOf;

const uint8_t* Data(std::string_view bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }
// The protobuf reader counts in int, so the shape readers turn away input above INT_MAX before
// they convert its size here.
int Size(std::string_view bytes) { return static_cast<int>(bytes.size()); }

// Decodes one serialized model as a full parse of the whole request would:
// the model sits one level down, so nested groups in its unknown fields may
// go one level less deep than in a top-level message.
bool ParseModel(std::string_view bytes, modelservice::Model* out) {
  CodedInputStream in(Data(bytes), Size(bytes));
  in.SetRecursionLimit(CodedInputStream::GetDefaultRecursionLimit() - 1);
  // Parsing also reports success when it stops at a stray end-group tag; the second test ensures
  // that the bytes were used up to their end.
  return out->ParseFromCodedStream(&in) && in.ConsumedEntireMessage();
}

// Merges one occurrence of a message field one level down into `out`, as the
// parser does when a field appears more than once: later scalars win, lists
// add up.
bool MergeNested(std::string_view bytes, google::protobuf::Message* out) {
  CodedInputStream in(Data(bytes), Size(bytes));
  in.SetRecursionLimit(CodedInputStream::GetDefaultRecursionLimit() - 1);
  return out->MergeFromCodedStream(&in) && in.ConsumedEntireMessage();
}

// Walks the fields of a message of `type` that failed to parse and says what
// the parse tripped on: a bad tag, a truncated field, or text that is not
// UTF-8 in a string field (also inside map entries). Empty when it finds
// nothing, which leaves nesting beyond the parser's depth limit.
std::string DescribeFault(std::string_view bytes, const google::protobuf::Descriptor* type) {
  using google::protobuf::FieldDescriptor;
  CodedInputStream in(Data(bytes), Size(bytes));
  while (true) {
    uint32_t tag;
    if (!ReadTag(in, &tag)) return "invalid tag at byte " + std::to_string(in.CurrentPosition());
    if (tag == 0) return {};
    const int number = FieldNumberOf(tag);
    if (WireTypeOf(tag) == WireType::kEndGroup) {
      return "unexpected end-group tag at byte " + std::to_string(in.CurrentPosition());
    }
    if (WireTypeOf(tag) != WireType::kLengthDelimited) {
      if (!SkipField(in, tag)) return "truncated or malformed field " + std::to_string(number);
      continue;
    }
    int size;
    if (!ReadSize(in, &size) || !in.Skip(size)) return "truncated field " + std::to_string(number);
    // Skip has moved past the value, so the value starts at the position less its size: after a
    // one-byte tag, a one-byte length and 5 bytes of value the position is 7 and the start is 2.
    // The view still runs to the end of `bytes` and is cut to `size` where it is passed on.
    const std::string_view value = bytes.substr(static_cast<size_t>(in.CurrentPosition() - size));
    const FieldDescriptor* field = type->FindFieldByNumber(number);
    // The parser does not look into a field that the type does not know, so its content cannot be
    // what failed.
    if (field == nullptr) continue;
    if (field->type() == FieldDescriptor::TYPE_STRING &&
        !google::protobuf::internal::IsStructurallyValidUTF8(value.data(), size)) {
      return "invalid UTF-8 in string field \"" + field->name() + "\"";
    }
    if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
      // Each level puts its own field name in front of the fault found below it, so the message
      // reads as a path from the outermost field inwards.
      std::string inner = DescribeFault(value.substr(0, static_cast<size_t>(size)), field->message_type());
      if (!inner.empty()) return "in field \"" + field->name() + "\": " + inner;
    }
  }
}

}  // namespace

LoadedModel WireModels::Load(size_t index) {
  const modelservice::Model& model = models_[static_cast<int>(index)];
  // Callers may change what Load returns, so they get a copy and the list stays as it was. The
  // provider text comes from the list's message, not the copy, and so survives a rewrite of the
  // copy's provider.
  scratch_.CopyFrom(model);
  return {&scratch_, model.provider()};
}

void WireModels::CopyTo(size_t index, modelservice::Model* out) const {
  out->CopyFrom(models_[static_cast<int>(index)]);
}

// With null references dropped, an index counts only the records that remain: for {A, null, B},
// size() is 2 and index 1 is B. The other methods can then dereference without a test.
RecordModels::RecordModels(const models::ModelList& records) {
  records_.reserve(records.size());
  for (const models::ModelRef& record : records) {
    if (record != nullptr) records_.push_back(record.get());
  }
}

LoadedModel RecordModels::Load(size_t index) {
  CopyTo(index, &scratch_);
  return {&scratch_, records_[index]->OriginalProvider};
}

void RecordModels::CopyTo(size_t index, modelservice::Model* out) const {
  // Clearing first keeps values of the model loaded before from showing through in fields the
  // conversion leaves unset.
  out->Clear();
  models::ModelToProto(*records_[index], out);
}

// Recognises a model by field number and wire type together, as the shape readers do, so both
// walks agree on which fields are models. `count` only reserves room; the spans found decide
// size().
SerializedModels::SerializedModels(RequestBytes request, size_t count) : bytes_(std::move(request)) {
  auto spans = std::make_shared<std::vector<Span>>();
  spans->reserve(count);
  const std::string_view bytes = bytes_.view();
  CodedInputStream in(Data(bytes), Size(bytes));
  uint32_t tag;
  while (ReadTag(in, &tag) && tag != 0) {
    if (FieldNumberOf(tag) == kModelsField && WireTypeOf(tag) == WireType::kLengthDelimited) {
      int size;
      if (!ReadSize(in, &size)) break;
      // Offsets count from the start of the request and fit 32 bits because its size is capped at
      // INT_MAX. A 5-byte model that opens the request has its tag at 0 and its length at 1, which
      // gives {2, 5}, and the next tag is at 7.
      spans->push_back({static_cast<uint32_t>(in.CurrentPosition()), static_cast<uint32_t>(size)});
      if (!in.Skip(size)) break;
    } else if (!SkipField(in, tag)) {
      break;
    }
  }
  spans_ = std::move(spans);
}

LoadedModel SerializedModels::Load(size_t index) {
  if (!ParseModel(bytes(index), &scratch_)) return {};
  // The provider text is a view into the scratch message here, so it holds only until that
  // message's provider is changed or the next Load.
  return {&scratch_, scratch_.provider()};
}

// The outcome of the parse is dropped, which relies on Load having decoded the same bytes before.
void SerializedModels::CopyTo(size_t index, modelservice::Model* out) const { ParseModel(bytes(index), out); }

std::unique_ptr<ModelSource> SerializedModels::Fork() const {
  // make_unique cannot reach the private constructor. The fork shares the request's bytes and the
  // span table; only the scratch message is its own.
  return std::unique_ptr<ModelSource>(new SerializedModels(bytes_, spans_));
}

std::string SerializedModels::Diagnose(size_t index) const {
  std::string fault = DescribeFault(bytes(index), modelservice::Model::descriptor());
  return "model " + std::to_string(index) + ": " + (fault.empty() ? "nesting too deep" : fault);
}

namespace {

using ShapeResult = base::Result<RequestShape>;

ShapeResult ReadShape(CodedInputStream& in, size_t enough) {
  size_t models = 0;
  std::string text;
  while (true) {
    uint32_t tag;
    if (!ReadTag(in, &tag)) {
      return ShapeResult::Failure("invalid tag at byte " + std::to_string(in.CurrentPosition()));
    }
    if (tag == 0) break;
    const int number = FieldNumberOf(tag);
    const auto type = WireTypeOf(tag);
    if (type == WireType::kLengthDelimited && number == kModelsField) {
      int size;
      if (!ReadSize(in, &size) || !in.Skip(size)) {
        return ShapeResult::Failure("truncated field " + std::to_string(number));
      }
      // Counts before comparing, so that the caller can tell the limit was passed: with `enough`
      // at 3, the fourth model ends the walk and the result is 4.
      if (++models > enough) break;
      continue;
    }
    if (type == WireType::kLengthDelimited && (number == kDefaultProviderField || number == kDefaultModelField)) {
      int size;
      // Read rather than skipped, as the UTF-8 check needs the text in one piece while the stream
      // may hold it in several.
      if (!ReadSize(in, &size) || !in.ReadString(&text, size)) {
        return ShapeResult::Failure("truncated field " + std::to_string(number));
      }
      if (!google::protobuf::internal::IsStructurallyValidUTF8(text.data(), size)) {
        return ShapeResult::Failure(std::string("invalid UTF-8 in string field \"") +
                                    (number == kDefaultProviderField ? "default_provider" : "default_model") + "\"");
      }
      continue;
    }
    if (type == WireType::kEndGroup) {
      return ShapeResult::Failure("unexpected end-group tag at byte " + std::to_string(in.CurrentPosition()));
    }
    if (!SkipField(in, tag)) {
      return ShapeResult::Failure("truncated or malformed field " + std::to_string(number));
    }
  }
  return RequestShape{models};
}

}  // namespace

base::Result<GroupRequestShape> ReadGroupRequestShape(std::string_view bytes) {
  using GroupResult = base::Result<GroupRequestShape>;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return GroupResult::Failure("request larger than 2 GiB");
  GroupRequestShape shape;
  CodedInputStream in(Data(bytes), Size(bytes));
  while (true) {
    uint32_t tag;
    if (!ReadTag(in, &tag)) return GroupResult::Failure("invalid tag at byte " + std::to_string(in.CurrentPosition()));
    if (tag == 0) break;
    const int number = FieldNumberOf(tag);
    const auto type = WireTypeOf(tag);
    if (type == WireType::kLengthDelimited && (number == kModelsField || number == kCriteriaField)) {
      int size;
      if (!ReadSize(in, &size) || !in.Skip(size)) {
        return GroupResult::Failure("truncated field " + std::to_string(number));
      }
      if (number == kModelsField) {
        // Only the framing of a model is checked here; its content waits for Load.
        ++shape.models;
        continue;
      }
      const std::string_view value = bytes.substr(static_cast<size_t>(in.CurrentPosition() - size), size);
      if (!MergeNested(value, &shape.criteria)) {
        const std::string fault = DescribeFault(value, modelservice::ClassificationCriteria::descriptor());
        return GroupResult::Failure("criteria: " + (fault.empty() ? std::string("nesting too deep") : fault));
      }
      continue;
    }
    if (type == WireType::kEndGroup) {
      return GroupResult::Failure("unexpected end-group tag at byte " + std::to_string(in.CurrentPosition()));
    }
    if (!SkipField(in, tag)) {
      return GroupResult::Failure("truncated or malformed field " + std::to_string(number));
    }
  }
  return shape;
}

ShapeResult ReadRequestShape(std::string_view bytes, size_t enough) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    return ShapeResult::Failure("request larger than 2 GiB");
  }
  CodedInputStream in(Data(bytes), Size(bytes));
  return ReadShape(in, enough);
}

ShapeResult ReadRequestShape(google::protobuf::io::ZeroCopyInputStream* bytes, size_t enough) {
  CodedInputStream in(bytes);
  // The total length is not known up front for bytes in pieces, so the stream's own limit takes
  // the place of the size check made for contiguous bytes.
  in.SetTotalBytesLimit(INT_MAX);
  return ReadShape(in, enough);
}

}  // namespace handlers
