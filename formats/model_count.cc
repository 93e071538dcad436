#include "formats/model_count.h"

namespace formats {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The fewest bytes a model takes in any form: "a\n" of a text list, "{}"
// and a separator in JSON.
constexpr size_t kMinModelBytes = 2;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

bool ModelCountLimit::Exceeded(std::string_view text) {
  if (!form_) {
    if (text.size() / kMinModelBytes <= limit_) return false;
    form_ = FormOf(text);
    if (text.starts_with(kByteOrderMark)) looked_ = kByteOrderMark.size();
  }
  if (text.size() > looked_) {
    const std::string_view piece = text.substr(looked_);
    if (*form_ == InputForm::kModelList || *form_ == InputForm::kModelArray) {
      countJson(piece);
    } else {
      countLines(piece);
    }
  }
  looked_ = text.size();
  return models_ > limit_;
}

// Each comma between the models array's elements ends a model. A lighter
// walk than the JSON reader's own check, as it runs over every large body
// while it arrives: strings, nesting and the top object's member names.
void ModelCountLimit::countJson(std::string_view piece) {
  const char* at = piece.data();
  const char* const end = at + piece.size();
  while (at != end) {
    if (inString_) {
      // Most of a body is in strings: their plain bytes are passed over.
      if (!escaped_ && !memberName_) {
        while (at != end && *at != '"' && *at != '\\') ++at;
        if (at == end) break;
      }
      const char c = *at++;
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
        if (memberName_) modelsMember_ = name_ == "models";
      } else if (memberName_ && name_.size() < 7) {
        name_.push_back(c);
      }
      continue;
    }
    const char c = *at++;
    switch (c) {
      case '"':
        inString_ = true;
        memberName_ = depth_ == 1 && nameNext_;
        name_.clear();
        break;
      case '{':
      case '[':
        ++depth_;
        if (depth_ == 1) nameNext_ = c == '{';
        if (c == '[' && modelsDepth_ == 0 &&
            ((*form_ == InputForm::kModelArray && depth_ == 1) ||
             (*form_ == InputForm::kModelList && depth_ == 2 && modelsMember_))) {
          modelsDepth_ = depth_;
        }
        break;
      case '}':
      case ']':
        if (depth_ == modelsDepth_) modelsDepth_ = 0;
        if (depth_ > 0) --depth_;
        break;
      case ',':
        if (depth_ == modelsDepth_ && depth_ != 0) ++models_;
        if (depth_ == 1) nameNext_ = true;
        break;
      case ':':
        if (depth_ == 1) nameNext_ = false;
        break;
      default: break;
    }
  }
}

// JSON Lines hold a model on every line that is not blank, and a text list
// on every one that is not a comment either.
void ModelCountLimit::countLines(std::string_view piece) {
  const bool comments = *form_ == InputForm::kIdentifiers;
  for (const char c : piece) {
    if (c == '\n') {
      if (lineHasText_ && !(comments && lineStart_ == '#')) ++models_;
      lineHasText_ = false;
    } else if (!lineHasText_ && !IsBlank(c)) {
      lineHasText_ = true;
      lineStart_ = c;
    }
  }
}

}  // namespace formats
