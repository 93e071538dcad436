// Reads a command line one argument at a time, telling flags from operands.
//
// A flag is an argument of one or two leading dashes and a name, with an
// optional value after the first "=": "-port", "--port", "-port=9000". Its
// value may also be the argument after it ("-port 9000"), which only the
// caller can know, so the caller asks for it. "--" alone ends the flags:
// every argument after it is an operand. "-" alone, the empty argument and
// anything without a leading dash are operands. A flag given twice is read
// twice; which one wins, or whether they add up, is the caller's rule, and
// so are the names, the texts of complaints and where the reading stops.
#ifndef BASE_FLAG_READER_H_
#define BASE_FLAG_READER_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace base {

// One argument as the reader sees it; its views point into the arguments.
struct Argument {
  enum class Kind {
    kFlag,        // "-name", "--name", either with "=value"
    kEndOfFlags,  // "--" alone
    kOperand,     // anything else, and every argument after "--"
  };
  Kind kind = Kind::kOperand;
  std::string_view text;  // the argument as given

  // Of a flag only. At most two dashes are taken off, so the name of
  // "---x" is "-x" and that of "-=x" is empty: no caller defines those.
  std::string_view dashes;                      // "-" or "--"
  std::string_view name;                        // up to the first "="
  std::optional<std::string_view> inlineValue;  // after the first "=", maybe empty

  bool flag() const { return kind == Kind::kFlag; }
  // The flag as written without its "=value": "--port" of "--port=9000".
  std::string_view spelling() const { return text.substr(0, dashes.size() + name.size()); }
};

// Hands out the arguments in order, and a flag's value when asked.
class FlagReader {
 public:
  // The arguments after the program name; they must outlive the reader.
  explicit FlagReader(std::span<const std::string_view> args) : args_(args) {}

  // The next argument, or nullopt when every one has been read.
  std::optional<Argument> Next();

  // The value of the flag that Next() returned last: its inline value when it
  // has one (on every call), else the following argument, whatever it looks
  // like ("-", "--", "-x" alike), which is then used up. Nullopt when the flag
  // has no inline value and was the last argument.
  std::optional<std::string_view> Value();

 private:
  std::span<const std::string_view> args_;
  size_t next_ = 0;
  bool flagsEnded_ = false;
  std::optional<std::string_view> inlineValue_;  // of the flag read last
};

}  // namespace base

#endif  // BASE_FLAG_READER_H_
