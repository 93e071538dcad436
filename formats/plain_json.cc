/*
 * Turns JSON text into the wire bytes of a LoadedModelList in one pass, without building message
 * objects in between. Tables made once from the protobuf descriptors say which member names are
 * handled and how each is encoded; Transcode then walks the text with a JsonLexer and dispatches
 * each value through them. A false result mostly means the text is declined, not necessarily that
 * it is invalid, and the output may be partly written by then. The parsing methods share the
 * lexer's position and several scratch buffers, so one instance handles one text at a time.
 */
#include "formats/plain_json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>

#include "base/wire.h"
#include "models/proto/models.pb.h"

namespace formats {
namespace {

using google::protobuf::FieldDescriptor;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A model with more map entries than this is left to protobuf's parser,
// which keeps the check for repeated keys cheap.
constexpr size_t kMaxMapEntries = 64;
// The callback runs on multiples of this count, so a list of 5000 models reports once, at 4096,
// and the final total is not reported.
constexpr size_t kProgressEvery = 4096;

using base::wire::AppendLengthDelimited;
using base::wire::AppendVarint;
using base::wire::LengthDelimitedSize;
using base::wire::MakeTag;
using base::wire::WireType;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

PlainJsonTranscoder::PlainJsonTranscoder() {
  AddMembers(modelservice::LoadedModelList::descriptor(), &listMembers_);
  AddMembers(modelservice::Model::descriptor(), &modelMembers_);
}

// Works out each field's wire tag ahead of time, so that parsing only has to copy bytes. A field
// of an unhandled type gets no entry; its name then fails the lookup and the whole text is
// declined, so no data is silently dropped.
void PlainJsonTranscoder::AddMembers(const google::protobuf::Descriptor* message, std::vector<Member>* members) {
  for (int i = 0; i < message->field_count(); ++i) {
    const FieldDescriptor* field = message->field(i);
    Member member{};
    WireType wire = WireType::kLengthDelimited;
    // Must be tested before is_repeated(), which is true for map fields as well.
    if (field->is_map()) {
      const google::protobuf::Descriptor* entry = field->message_type();
      if (entry->map_key()->type() != FieldDescriptor::TYPE_STRING ||
          entry->map_value()->type() != FieldDescriptor::TYPE_STRING) {
        continue;
      }
      member.kind = Kind::kStringMap;
    } else if (field->is_repeated()) {
      if (field->type() != FieldDescriptor::TYPE_STRING) continue;
      member.kind = Kind::kStrings;
    } else {
      switch (field->type()) {
        case FieldDescriptor::TYPE_STRING: member.kind = Kind::kString; break;
        case FieldDescriptor::TYPE_INT32:
          member.kind = Kind::kInt32;
          wire = WireType::kVarint;
          break;
        case FieldDescriptor::TYPE_DOUBLE:
          member.kind = Kind::kDouble;
          wire = WireType::kFixed64;
          break;
        case FieldDescriptor::TYPE_BOOL:
          member.kind = Kind::kBool;
          wire = WireType::kVarint;
          break;
        default: continue;  // Left to protobuf's parser (and the models, to the caller).
      }
    }
    // The tag is the field number shifted left by three, plus the wire type: field 1 with a
    // length-delimited value gives the single byte 0x0A, field 16 gives 130, which takes two. A
    // tag too long for the array leaves the field out, like an unhandled type.
    std::string tag;
    AppendVarint(MakeTag(field->number(), wire), tag);
    if (tag.size() > member.tag.size()) continue;
    std::copy(tag.begin(), tag.end(), member.tag.begin());
    member.tagSize = static_cast<uint8_t>(tag.size());
    // Both names are accepted as member names; the descriptor owns them.
    member.name = field->name();
    members->push_back(member);
    // A field foo_bar thus gets a second entry, fooBar, with the same tag.
    if (field->json_name() != field->name()) {
      member.name = field->json_name();
      members->push_back(member);
    }
  }
}

// Appends to `request` and counts on from the value in `models`; neither is reset here. True
// requires that the whole text was consumed. After false, stoppedAtLimit_ tells a stop at the
// limit from a declined text.
bool PlainJsonTranscoder::Transcode(std::string_view text, const ReadProgress& progress, std::string* request,
                                    size_t* models, size_t maxModels) {
  maxModels_ = maxModels;
  stoppedAtLimit_ = false;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  lexer_ = JsonLexer();
  lexer_.Feed(text, /*last=*/true);
  progress_ = &progress;
  request_ = request;
  models_ = models;
  skipBlanks();
  if (lexer_.AtEnd()) return false;
  // Only blanks may follow the array: "[{}] x" yields false.
  if (lexer_.Peek() == '[') return parseModelArray() && (skipBlanks(), lexer_.AtEnd());
  // {"models": [...], "defaultProvider": "...", ...}: the list's own members
  // are written where they come, as protobuf's parser does.
  if (!consume('{')) return false;
  skipBlanks();
  if (!consume('}')) {
    for (;;) {
      std::string_view name;
      if (!parseName(&name)) return false;
      skipBlanks();
      if (!consume(':')) return false;
      skipBlanks();
      if (name == "models") {
        if (!parseModelArray()) return false;
      } else {
        const Member* member = FindMember(listMembers_, name);
        if (member == nullptr || !parseMember(*member, *request_)) return false;
      }
      skipBlanks();
      if (consume('}')) break;
      if (!consume(',')) return false;
      skipBlanks();
    }
  }
  skipBlanks();
  return lexer_.AtEnd();
}

bool PlainJsonTranscoder::parseModelArray() {
  if (!consume('[')) return false;
  skipBlanks();
  if (consume(']')) return true;
  for (;;) {
    if (!parseModel()) return false;
    skipBlanks();
    if (consume(']')) return true;
    // After a comma parseModel insists on "{", so a trailing comma as in "[{},]" is declined.
    if (!consume(',')) return false;
    skipBlanks();
  }
}

// A model is gathered in model_ first because its length has to precede its bytes. It reaches
// request_ only after its closing brace, so a model declined halfway leaves nothing there. "{}" is
// accepted and becomes a model of length zero.
bool PlainJsonTranscoder::parseModel() {
  if (!consume('{')) return false;
  model_.clear();
  mapKeys_.clear();
  skipBlanks();
  if (!consume('}')) {
    for (;;) {
      std::string_view name;
      if (!parseName(&name)) return false;
      const Member* member = FindMember(modelMembers_, name);
      if (member == nullptr) return false;
      skipBlanks();
      if (!consume(':')) return false;
      skipBlanks();
      if (!parseMember(*member, model_)) return false;
      skipBlanks();
      if (consume('}')) break;
      if (!consume(',')) return false;
      skipBlanks();
    }
  }
  // One byte is enough for this tag only while the field number is 15 or less.
  request_->push_back(
      static_cast<char>(MakeTag(modelservice::LoadedModelList::kModelsFieldNumber, WireType::kLengthDelimited)));
  AppendLengthDelimited(model_, *request_);
  if (++*models_ % kProgressEvery == 0 && *progress_) (*progress_)(*models_);
  // Checked after the model is written: with a limit of 2, the third model is appended and then
  // parsing stops, so the caller can see that the list was longer.
  if (*models_ > maxModels_) {
    stoppedAtLimit_ = true;
    return false;
  }
  return true;
}

// Scalars are parsed before their tag is written, so a declined value leaves no stray tag in
// `out`. No kind accepts null, which therefore declines the text.
bool PlainJsonTranscoder::parseMember(const Member& member, std::string& out) {
  switch (member.kind) {
    case Kind::kString:
      if (!parseString(&value_)) return false;
      AppendTag(member, out);
      AppendLengthDelimited(value_, out);
      return true;
    case Kind::kInt32: {
      const std::string_view number = numberText();
      // Forms such as 1.0 or 1e2 are declined here even when their value is whole.
      if (number.empty() || number.find_first_of(".eE") != std::string_view::npos) return false;
      int64_t value = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
      if (ec != std::errc() || end != number.data() + number.size() || value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max()) {
        return false;
      }
      AppendTag(member, out);
      // A negative value is sign-extended to 64 bits, as protobuf encodes int32, so -1 takes ten
      // bytes.
      AppendVarint(static_cast<uint64_t>(value), out);
      return true;
    }
    case Kind::kDouble: {
      const std::string_view number = numberText();
      if (number.empty()) return false;
      double value = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
      // A number too large for a double, such as 1e999, is declined and not turned into infinity.
      if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return false;
      // A number without fraction or exponent is read as an integer first,
      // and an integer has no negative zero.
      if (value == 0 && number.find_first_of(".eE") == std::string_view::npos) value = 0;
      // Fixed64 is little-endian on the wire, whatever the byte order of the host.
      uint8_t bytes[sizeof(uint64_t)];
      google::protobuf::io::CodedOutputStream::WriteLittleEndian64ToArray(std::bit_cast<uint64_t>(value), bytes);
      AppendTag(member, out);
      out.append(reinterpret_cast<const char*>(bytes), sizeof(bytes));
      return true;
    }
    case Kind::kBool: {
      if (lexer_.AtEnd() || (lexer_.Peek() != 't' && lexer_.Peek() != 'f')) return false;
      // Taken from the first letter before ReadLiteral moves past the word.
      const bool value = lexer_.Peek() == 't';
      if (lexer_.ReadLiteral() != JsonLexer::Result::kDone) return false;
      AppendTag(member, out);
      out.push_back(value ? 1 : 0);
      return true;
    }
    case Kind::kStrings:
      if (!consume('[')) return false;
      skipBlanks();
      // An empty list writes nothing, since the wire format has no mark for an empty repeated
      // field.
      if (consume(']')) return true;
      for (;;) {
        if (!parseString(&value_)) return false;
        AppendTag(member, out);
        AppendLengthDelimited(value_, out);
        skipBlanks();
        if (consume(']')) return true;
        if (!consume(',')) return false;
        skipBlanks();
      }
    case Kind::kStringMap:
      if (!consume('{')) return false;
      skipBlanks();
      if (consume('}')) return true;
      for (;;) {
        if (!parseString(&key_)) return false;
        // mapKeys_ is cleared per model, not per map, so the entry limit and the check for
        // repeated keys span all the maps of one model.
        if (mapKeys_.size() == kMaxMapEntries || std::find(mapKeys_.begin(), mapKeys_.end(), key_) != mapKeys_.end()) {
          return false;
        }
        mapKeys_.push_back(key_);
        skipBlanks();
        if (!consume(':')) return false;
        skipBlanks();
        if (!parseString(&value_)) return false;
        // The entry: key as field 1, value as field 2.
        AppendTag(member, out);
        // The length covers both tags, both lengths and both texts, and must match the bytes
        // appended next. Key "a" with value "bc" gives 3 + 4 = 7.
        AppendVarint(LengthDelimitedSize(1, key_.size()) + LengthDelimitedSize(2, value_.size()), out);
        out.push_back(0x0A);
        AppendLengthDelimited(key_, out);
        out.push_back(0x12);
        AppendLengthDelimited(value_, out);
        skipBlanks();
        if (consume('}')) return true;
        if (!consume(',')) return false;
        skipBlanks();
      }
  }
  return false;
}

// A JSON string, decoded to UTF-8. Declines a string that is not valid
// UTF-8, holds a raw control character, or escapes half of a surrogate pair.
bool PlainJsonTranscoder::parseString(std::string* out) {
  return !lexer_.AtEnd() && lexer_.Peek() == '"' && lexer_.ReadString(out) == JsonLexer::Result::kDone;
}

// The text of a number that JSON allows; empty when there is none.
std::string_view PlainJsonTranscoder::numberText() {
  std::string_view text;
  if (lexer_.AtEnd() || (lexer_.Peek() != '-' && !IsDigit(lexer_.Peek()))) return {};
  // Both callers convert the returned view before the lexer moves on.
  return lexer_.ReadNumber(&text) == JsonLexer::Result::kDone ? text : std::string_view();
}

const PlainJsonTranscoder::Member* PlainJsonTranscoder::FindMember(const std::vector<Member>& members,
                                                                   std::string_view name) {
  for (const Member& member : members) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

// Member names are plain: a name with an escape (its backslash kept here)
// matches no member and is left to protobuf.
bool PlainJsonTranscoder::parseName(std::string_view* name) {
  if (lexer_.AtEnd() || lexer_.Peek() != '"' || lexer_.ReadString(nullptr) != JsonLexer::Result::kDone) return false;
  // Passing nullptr above skips decoding, so the token is the raw text with its quotes, which are
  // cut off here: the four characters of "id" in quotes leave two.
  const std::string_view token = lexer_.token();
  *name = token.substr(1, token.size() - 2);
  return true;
}

void PlainJsonTranscoder::skipBlanks() { lexer_.SkipBlanks(); }

bool PlainJsonTranscoder::consume(char c) { return lexer_.Consume(c); }

void PlainJsonTranscoder::AppendTag(const Member& member, std::string& out) {
  out.append(member.tag.data(), member.tagSize);
}

}  // namespace formats
