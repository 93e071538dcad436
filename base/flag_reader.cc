/*
 * Next() sorts the argument at a cursor that Value() also advances, so a flag's value must be
 * taken before Next() runs again.
 */
#include "base/flag_reader.h"

namespace base {

std::optional<Argument> FlagReader::Next() {
  inlineValue_.reset();
  if (next_ >= args_.size()) return std::nullopt;
  Argument arg;
  arg.text = args_[next_++];
  if (flagsEnded_ || arg.text.size() < 2 || arg.text[0] != '-') return arg;
  if (arg.text == "--") {
    flagsEnded_ = true;
    arg.kind = Argument::Kind::kEndOfFlags;
    return arg;
  }
  arg.kind = Argument::Kind::kFlag;
  arg.dashes = arg.text.substr(0, arg.text[1] == '-' ? 2 : 1);
  arg.name = arg.text.substr(arg.dashes.size());
  // The value is cut out before the name shrinks: "--a=b=c" gives "b=c", then "a".
  if (const size_t equals = arg.name.find('='); equals != std::string_view::npos) {
    arg.inlineValue = arg.name.substr(equals + 1);
    arg.name = arg.name.substr(0, equals);
  }
  inlineValue_ = arg.inlineValue;
  return arg;
}

std::optional<std::string_view> FlagReader::Value() {
  if (inlineValue_) return inlineValue_;
  if (next_ >= args_.size()) return std::nullopt;
  // Taken without sorting, so a "--" used up here does not set flagsEnded_.
  return args_[next_++];
}

}  // namespace base
