// Knowledge files and identifiers on arbitrary bytes: the document reader
// must never crash and may accept only well-formed JSON; a file that loads
// must answer every identifier without crashing; normalization must only
// take pieces off the ends of an identifier, and never empty one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "classifiers/classifier.h"
#include "formats/json_document.h"
#include "fuzz/fuzz_check.h"
#include "knowledge/identifier.h"
#include "knowledge/knowledge.h"

namespace {

// True iff `part` is a piece of `whole` (the same bytes, at some place).
bool IsPieceOf(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string id = input.ConsumeRandomLengthString();
  const std::string text = input.ConsumeRemainingBytesAsString();

  const knowledge::NormalizedIdentifier normalized = knowledge::NormalizeIdentifier(id);
  fuzz::Check(IsPieceOf(normalized.named, id) && IsPieceOf(normalized.base, normalized.named),
              "normalization made text of its own", id);
  fuzz::Check(id.empty() || !normalized.base.empty(), "normalization emptied an identifier", id);

  const base::Result<formats::JsonValue> document = formats::ParseJsonDocument(text);
  std::string error;
  const bool bom = text.size() >= 3 && std::string_view(text).substr(0, 3) == "\xEF\xBB\xBF";
  if (document.ok() && !bom) {
    fuzz::Check(fuzz::IsValidJson(text, &error), "the document reader took text that is no JSON", error);
  }

  const auto loaded = knowledge::Knowledge::Load({{"fuzz.json", text}});
  if (!loaded.ok()) {
    fuzz::Check(!loaded.error().empty(), "a refused file without a reason");
    return 0;
  }
  static_cast<void>(knowledge::CheckKnowledge(*loaded.value()));
  const auto classifier = classifiers::NewModelClassifier(loaded.value());
  classifiers::ClassificationTrace trace;
  const classifiers::ModelMetadata record = classifier->ClassifyModel(classifiers::LowerCasedName(id), "", &trace);
  fuzz::Check(!record.Provider.empty() && !record.Series.empty() && !record.Type.empty(),
              "a field left empty with knowledge", id);
  fuzz::Check(record.Context >= 0 && record.KnownContext >= 0, "a negative context size", id);
  return 0;
}
