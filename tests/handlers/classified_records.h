// Enhanced records made by hand, for the tests of the steps that read them:
// the ordering, the tree and the flat groups.
#ifndef TESTS_HANDLERS_CLASSIFIED_RECORDS_H_
#define TESTS_HANDLERS_CLASSIFIED_RECORDS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "classifiers/pattern_matcher.h"
#include "classifiers/text.h"
#include "handlers/call_texts.h"
#include "handlers/model_enhancement.h"

namespace handlers {

// What one record holds; what a test leaves out stays empty or zero.
struct RecordTexts {
  std::string name{};
  std::string originalProvider{};
  std::string provider{};
  std::string type{};
  std::string series{};
  std::string variant{};
  std::string version{};
  classifiers::CapabilitySet capabilities{};
  bool multimodal = false;
  int32_t contextSize = 0;
};

// The texts of each of `rows`, as `texts(row)` makes them.
template <typename Row, typename Convert>
std::vector<RecordTexts> TextsOf(const std::vector<Row>& rows, Convert texts) {
  std::vector<RecordTexts> all;
  all.reserve(rows.size());
  for (const Row& row : rows) all.push_back(texts(row));
  return all;
}

// ClassifiedModel records over texts that this object owns; record i is made
// from row i.
class ClassifiedRecords {
 public:
  explicit ClassifiedRecords(std::vector<RecordTexts> rows) : rows_(std::move(rows)) {
    models_.reserve(rows_.size());
    for (const RecordTexts& row : rows_) {
      ClassifiedModel model;
      model.OriginalProvider = row.originalProvider;
      model.Provider = row.provider;
      model.Type = row.type;
      model.Series = row.series;
      model.Variant = row.variant;
      model.LowerName = texts_.Store(classifiers::LowerCase(row.name));
      model.VersionNum = VersionNumber(row.version);
      model.Capabilities = row.capabilities;
      model.IsMultimodal = row.multimodal;
      model.ContextSize = row.contextSize;
      models_.push_back(model);
    }
  }
  ClassifiedRecords(const ClassifiedRecords&) = delete;
  ClassifiedRecords& operator=(const ClassifiedRecords&) = delete;

  const std::vector<ClassifiedModel>& models() const { return models_; }

  // The name of the record at `position`.
  const std::string& Name(uint32_t position) const { return rows_[position].name; }

 private:
  const std::vector<RecordTexts> rows_;
  CallTexts texts_;
  std::vector<ClassifiedModel> models_;
};

}  // namespace handlers

#endif  // TESTS_HANDLERS_CLASSIFIED_RECORDS_H_
