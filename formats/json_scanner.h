// A streaming check of JSON text as it arrives in pieces: finds the first
// place where the text is not well-formed JSON (RFC 8259, UTF-8), or where a
// model is not an object, by line and column, and the line on which each
// model object of the input begins. The conversion to messages is
// protobuf's; this check runs beside it to give its errors a place in the
// file.
#ifndef FORMATS_JSON_SCANNER_H_
#define FORMATS_JSON_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json_reader.h"

namespace formats {

// Where the models of a JSON input are.
enum class ModelsAt {
  kModelsMember,  // {"models": [ ... ], ...}
  kTopArray,      // [ ... ]
};

class JsonScanner {
 public:
  // Where a model's text is in the scanned text: bytes [begin, end).
  struct Span {
    size_t begin = 0;
    size_t end = 0;
  };

  // With `recordSpans`, keeps where each model's text is (ModelSpan).
  explicit JsonScanner(ModelsAt where, bool recordSpans = false) : where_(where), recordSpans_(recordSpans) {}

  // Scans the next piece of the text. False once the text is malformed;
  // error() then says where and why, and later pieces are not looked at.
  [[nodiscard]] bool Scan(std::string_view piece);

  // Ends the text. False when it stops inside a value.
  [[nodiscard]] bool Finish();

  // "line L, column C: what is wrong"; empty while the text is well-formed.
  const std::string& error() const { return error_; }

  // Number of model elements begun so far.
  size_t models() const { return modelLines_.size(); }

  // The line (from 1) on which model `index` begins; 0 when unknown.
  uint32_t ModelLine(size_t index) const { return index < modelLines_.size() ? modelLines_[index] : 0; }

  // Where model `index` (< models()) is, when spans are recorded; `end` is
  // 0 while the model's text has not ended.
  Span ModelSpan(size_t index) const { return spans_[index]; }

 private:
  // Follows one event of the reader.
  bool take(JsonReader::Event event);
  // A value begins with `c`: the models' own rules.
  bool valueAhead(unsigned char c);
  bool endValue();
  bool endNumber(std::string_view text, bool atEnd);
  // Words the reader's fault.
  bool readerFault();
  // Fails at the byte at offset `at`; at the end of the text with SIZE_MAX.
  bool fail(std::string what, size_t at);

  const ModelsAt where_;
  const bool recordSpans_;
  JsonReader reader_{/*decode=*/false};
  // Nesting depth of the array whose elements are models; 0 before it opens.
  size_t modelsDepth_ = 0;
  std::vector<uint32_t> modelLines_;
  std::vector<Span> spans_;    // only with recordSpans_
  bool keyIsModels_ = false;   // the current member of the top object is "models"
  unsigned char literal_ = 0;  // the first byte of the value under way
  std::string numberText_;     // a number's text, for strtod

  std::string error_;
};

}  // namespace formats

#endif  // FORMATS_JSON_SCANNER_H_
