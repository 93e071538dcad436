// The result of an operation that can fail: a value, or what went wrong.
// Errors are values in this code base; nothing it calls throws.
#ifndef BASE_RESULT_H_
#define BASE_RESULT_H_

#include <optional>
#include <string>
#include <utility>

namespace base {

// Either a value of type T or an error of type E (by default its
// description). A Result converts implicitly from a value; failures are made
// with Failure(). The caller must look at it.
template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success

  static Result Failure(E error) {
    Result result;
    result.error_ = std::move(error);
    return result;
  }

  bool ok() const { return value_.has_value(); }

  // The value; only when ok().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }

  // What went wrong; only when !ok().
  const E& error() const { return error_; }

 private:
  Result() = default;

  std::optional<T> value_;
  E error_{};
};

// The value of a Result whose operation yields nothing but its success.
struct Done {};

}  // namespace base

#endif  // BASE_RESULT_H_
