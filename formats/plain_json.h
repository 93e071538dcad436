// A fast transcoder from the JSON of a model list straight to a serialized
// LoadedModelList, for the shape that nearly every input has: the models
// array, bare or as the "models" member beside the list's string members;
// model objects with known members; strings, plain numbers, booleans, string
// arrays and string maps. For such text it writes exactly the bytes that
// protobuf's JSON parser (util::JsonToBinaryStream) writes, members in the
// order they come, at a small fraction of its cost. Anything else (null, a
// number given as a string, an unknown member, a repeated map key, malformed
// text ...) is declined, and the caller hands the whole text to protobuf's
// parser, which also words every error.
#ifndef FORMATS_PLAIN_JSON_H_
#define FORMATS_PLAIN_JSON_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "formats/json_lexer.h"
#include "formats/model_input.h"

namespace formats {

class PlainJsonTranscoder {
 public:
  // Builds the member table from the Model message's descriptor.
  PlainJsonTranscoder();

  // Appends the serialized list for `text` (after any byte order mark) to
  // `request` and counts its models into `models`. False when the text is
  // not of the plain shape; `request` and `models` are then unspecified.
  // With `maxModels`, stops after the model past that many: false, and
  // stoppedAtLimit() tells, with `request` holding those whole models.
  [[nodiscard]] bool Transcode(std::string_view text, const ReadProgress& progress, std::string* request,
                               size_t* models, size_t maxModels = SIZE_MAX);

  // The last Transcode stopped at its `maxModels`.
  bool stoppedAtLimit() const { return stoppedAtLimit_; }

 private:
  enum class Kind : uint8_t { kString, kInt32, kDouble, kBool, kStrings, kStringMap };
  struct Member {
    std::string_view name;  // as written in JSON: the field name or its camelCase form
    Kind kind;
    std::array<char, 2> tag;  // the field's wire tag, one or two bytes
    uint8_t tagSize;
  };

  // Adds the members of `message` that the transcoder can write.
  static void AddMembers(const google::protobuf::Descriptor* message, std::vector<Member>* members);
  static const Member* FindMember(const std::vector<Member>& members, std::string_view name);
  static void AppendTag(const Member& member, std::string& out);

  bool parseModelArray();
  bool parseModel();
  // Appends the member's value, read from the text, to `out`.
  bool parseMember(const Member& member, std::string& out);
  bool parseName(std::string_view* name);
  bool parseString(std::string* out);
  // The text of a number that JSON allows; empty when there is none.
  std::string_view numberText();
  void skipBlanks();
  bool consume(char c);

  std::vector<Member> listMembers_;   // of LoadedModelList, but its models
  std::vector<Member> modelMembers_;  // of Model

  // State of one Transcode.
  JsonLexer lexer_;
  std::string model_;  // the model being encoded
  std::string value_;  // the string value being decoded
  std::string key_;    // the map key being decoded
  std::vector<std::string> mapKeys_;
  const ReadProgress* progress_ = nullptr;
  std::string* request_ = nullptr;
  size_t* models_ = nullptr;
  size_t maxModels_ = SIZE_MAX;
  bool stoppedAtLimit_ = false;
};

}  // namespace formats

#endif  // FORMATS_PLAIN_JSON_H_
