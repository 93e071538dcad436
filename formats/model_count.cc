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
    if (*form_ == InputForm::kModelList || *form_ == InputForm::kModelArray) {
      json_.emplace(*form_ == InputForm::kModelList ? ModelsAt::kModelsMember : ModelsAt::kTopArray);
    }
    if (text.starts_with(kByteOrderMark)) looked_ = kByteOrderMark.size();
  }
  if (text.size() > looked_) count(text.substr(looked_));
  looked_ = text.size();
  // The scanner counts models begun; all but the last of them have ended.
  const size_t ended = json_ ? (json_->models() > 0 ? json_->models() - 1 : 0) : models_;
  return ended > limit_;
}

void ModelCountLimit::count(std::string_view piece) {
  if (json_) {
    // Malformed text stops the count where it goes wrong; its reader says why.
    (void)json_->Scan(piece);
    return;
  }
  countLines(piece);
}

// JSON Lines hold a model on every line that is not blank, and a text list
// on every one that is not a comment either.
void ModelCountLimit::countLines(std::string_view piece) {
  const bool comments = *form_ == InputForm::kIdentifiers;
  for (char c : piece) {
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
