// The classification engine on arbitrary bytes as identifier, name and
// provider: it must never crash, lower-casing must be idempotent and agree
// with the lower-cased comparison, and a classification must depend on the
// identifier only through its lower-cased form.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "classifiers/classifier.h"
#include "classifiers/text.h"
#include "fuzz/fuzz_check.h"

namespace {

using classifiers::ModelMetadata;

// Compares field by field, so a field added to ModelMetadata stays outside the letter-case check
// below until it is compared here too.
bool SameRecord(const ModelMetadata& a, const ModelMetadata& b) {
  return a.Provider == b.Provider && a.Series == b.Series && a.Type == b.Type && a.Variant == b.Variant &&
         a.Context == b.Context && a.Capabilities == b.Capabilities && a.IsMultimodal == b.IsMultimodal &&
         a.IsExperimental == b.IsExperimental;
}

// The match is exact, so "OpenAI" fails: the record has to carry the lower-case spelling, whatever
// provider text went in.
bool IsCanonicalProvider(std::string_view provider) {
  constexpr std::array<std::string_view, 6> kProviders = {"openai", "anthropic", "gemini", "meta", "mistral", "other"};
  for (std::string_view p : kProviders) {
    if (provider == p) return true;
  }
  return false;
}

// Versions are compared as text, not as numbers, so "4" fails although "4.0" passes.
bool IsStandardVersion(std::string_view version) {
  constexpr std::array<std::string_view, 10> kVersions = {"",    "4.5", "4.0", "3.7", "3.5",
                                                          "3.0", "2.5", "2.0", "1.5", "1.0"};
  for (std::string_view v : kVersions) {
    if (version == v) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and reused for every later one in the process.
  static const auto classifier = classifiers::NewModelClassifier();
  FuzzedDataProvider input(data, size);
  // A string of random length ends at a backslash followed by anything but a second backslash, and
  // both bytes are dropped. The input gpt-4\|openai\|gpt-3.5 thus gives the identifier gpt-4, the
  // provider openai and the name gpt-3.5; an input without a backslash is all identifier and
  // leaves the other two empty.
  const std::string id = input.ConsumeRandomLengthString();
  const std::string provider = input.ConsumeRandomLengthString();
  const std::string name = input.ConsumeRemainingBytesAsString();

  const std::string lowered = classifiers::LowerCase(id);
  fuzz::Check(classifiers::LowerCase(lowered) == lowered, "lower-casing is not idempotent", id);
  fuzz::Check(classifiers::LowerCased(id).view() == lowered, "LowerCased differs from LowerCase", id);
  // std::string orders bytes as unsigned values, so LessByLowerCase has to put bytes from 0x80 up
  // after all ASCII ones to agree.
  fuzz::Check(classifiers::LessByLowerCase(id, name) == (lowered < classifiers::LowerCase(name)),
              "LessByLowerCase differs from comparing lower-cased copies");

  const ModelMetadata record = classifier->ClassifyModel(id, provider);
  fuzz::Check(IsCanonicalProvider(record.Provider), "provider is not canonical", record.Provider);
  fuzz::Check(!record.Series.empty() && !record.Type.empty(), "series or type left empty", id);
  fuzz::Check(record.Context >= 0, "negative context size", id);
  // The provider is passed unchanged both times, so a difference can only come from the
  // identifier's letter case.
  fuzz::Check(SameRecord(record, classifier->ClassifyModel(lowered, provider)),
              "classification depends on the letter case of the identifier", id);

  fuzz::Check(classifier->IsDefaultModelName(name) == classifier->IsDefaultModelName(classifiers::LowerCase(name)),
              "default-model test depends on letter case", name);
  fuzz::Check(IsStandardVersion(classifier->GetStandardizedVersion(name)), "unexpected standardized version", name);
  fuzz::Check(classifier->GetContextSize(name) >= 0, "negative context size for a name", name);
  return 0;
}
