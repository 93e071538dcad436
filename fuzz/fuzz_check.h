// Helpers shared by the fuzz targets: a check that stops the run with a
// message, and a strict JSON validator.
#ifndef FUZZ_FUZZ_CHECK_H_
#define FUZZ_FUZZ_CHECK_H_

#include <string_view>

namespace fuzz {

// Prints `what` and aborts, so that libFuzzer keeps the input that led here.
[[noreturn]] void Fail(std::string_view what, std::string_view detail = {});

// Fails with `what` unless `condition` holds. Unlike assert, it stays on in
// optimised builds.
inline void Check(bool condition, std::string_view what, std::string_view detail = {}) {
  if (!condition) Fail(what, detail);
}

// True iff `text` is one JSON value (RFC 8259) with nothing but white space
// around it, whose strings are valid UTF-8 and whose \u escapes pair their
// surrogates. *error tells where it went wrong otherwise.
bool IsValidJson(std::string_view text, std::string* error);

}  // namespace fuzz

#endif  // FUZZ_FUZZ_CHECK_H_
