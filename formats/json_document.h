// A JSON document read whole into a tree of values, each with the line and
// column where it begins: for files that people write by hand (knowledge
// files), whose faults must be shown where they are. Model lists and answers,
// where speed matters, have their own reader and printer (plain_json,
// json_printer).
#ifndef FORMATS_JSON_DOCUMENT_H_
#define FORMATS_JSON_DOCUMENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace formats {

// Where a value begins: line and column from 1, columns counted in characters.
struct TextPosition {
  uint32_t line = 1;
  uint32_t column = 1;
};

// "line L, column C".
std::string DescribePosition(TextPosition position);

// One JSON value. Objects keep their members in the order written.
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  TextPosition position;
  bool boolean = false;
  double number = 0;
  std::string text;                // a string's value; a number's text as written
  std::vector<JsonValue> items;    // an array's values, or an object's
  std::vector<std::string> names;  // an object's member names, one per item

  // The member named `name`, or null.
  const JsonValue* Find(std::string_view name) const;

  // "null", "a boolean", "a number", "a string", "an array", "an object".
  static std::string_view KindName(Kind kind);
};

// Reads `text` (RFC 8259, UTF-8, an optional byte order mark) as one JSON
// value. Fails with "line L, column C: what is wrong" at the first fault,
// a member name given twice in one object included.
base::Result<JsonValue> ParseJsonDocument(std::string_view text);

}  // namespace formats

#endif  // FORMATS_JSON_DOCUMENT_H_
