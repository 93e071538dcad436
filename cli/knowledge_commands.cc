/*
 * Turns a model list and knowledge files into three text reports on a stream that the caller owns,
 * and the outcome into a result or exit status. Explanations are collected into one response
 * message first, so the JSON and the line form print the same data. The file check loads in two
 * passes, alone and then together, and skips the second when the first finds a fault. The
 * comparison classifies each sent model twice and compares the results field by field as text, so
 * what counts as a change depends on how FieldText prints a value.
 */
#include "cli/knowledge_commands.h"

#include <map>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include "formats/answer_json.h"

#include "knowledge/knowledge.h"

namespace cli {
namespace {

// The writers do not test each fprintf or fwrite: a stream's error flag stays set, so one test
// after the flush also catches a write that failed earlier.
base::Result<base::Done> Written(std::FILE* out) {
  if (std::fflush(out) != 0 || std::ferror(out)) return base::Result<base::Done>::Failure("write failed");
  return base::Done{};
}

// "builtin,extra.json" as the list of names LoadNamed takes; "none" is empty.
std::vector<std::string> KnowledgeNames(const std::string& text) {
  // Empty items are skipped, and an empty text gives an empty list just as "none" does. For
  // "a,,b", a is added from 0 to 1, nothing at 2, and b from 3 to the end at 4; start then becomes
  // 5, past the size, and the loop ends.
  std::vector<std::string> names;
  if (text == "none") return names;
  for (size_t start = 0; start <= text.size();) {
    const size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) names.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

// The value of one field of a model as text, for the diff.
std::string FieldText(const modelservice::Model& model, const google::protobuf::FieldDescriptor* field) {
  std::string text;
  // To protobuf a map field is also a repeated field, so this test has to come before the one
  // below; otherwise map entries could print in an unspecified order and equal maps could count as
  // changed.
  if (field->is_map()) {
    // Map entries in key order, so that equal maps print alike.
    std::map<std::string, std::string> entries(model.metadata().begin(), model.metadata().end());
    for (const auto& [key, value] : entries) text.append(text.empty() ? "" : ", ").append(key + "=" + value);
    return text;
  }
  if (field->is_repeated()) {
    const google::protobuf::Reflection* reflection = model.GetReflection();
    for (int i = 0; i < reflection->FieldSize(model, field); ++i) {
      std::string item;
      google::protobuf::TextFormat::PrintFieldValueToString(model, field, i, &item);
      text.append(text.empty() ? "" : ", ").append(item);
    }
    return "[" + text + "]";
  }
  // TextFormat wants index -1 for a field that is not repeated. Strings come out quoted, so an
  // empty one stays visible in the diff as "".
  google::protobuf::TextFormat::PrintFieldValueToString(model, field, -1, &text);
  return text;
}

}  // namespace

base::Result<base::Done> WriteExplanations(const modelclassify::Classifier& classifier,
                                           const modelservice::LoadedModelList& list, Format format, std::FILE* out) {
  modelservice::ExplainModelsResponse response;
  for (const modelservice::Model& model : list.models()) *response.add_models() = classifier.Explain(model);
  if (format == Format::kJson) {
    std::string json;
    std::string error;
    if (!formats::PrintMessageJson(response, &json, &error)) return base::Result<base::Done>::Failure(error);
    json.push_back('\n');
    std::fwrite(json.data(), 1, json.size(), out);
    return Written(out);
  }
  for (const modelservice::ModelExplanation& model : response.models()) {
    std::fprintf(out, "%s\n", model.id().c_str());
    // With a removed part this ends in "a (b removed)"; without one the last three arguments are
    // empty and the line stops after the id.
    std::fprintf(out, "  matched as %s%s%s%s\n", model.normalized_id().c_str(), model.removed().empty() ? "" : " (",
                 model.removed().c_str(), model.removed().empty() ? "" : " removed)");
    for (const modelservice::FieldExplanation& field : model.fields()) {
      std::fprintf(out, "  %-15s %-24s %-9s %s\n", field.field().c_str(),
                   field.value().empty() ? "-" : field.value().c_str(), field.source().c_str(), field.detail().c_str());
    }
  }
  return Written(out);
}

int CheckKnowledgeFiles(const std::vector<std::string>& files, std::FILE* out) {
  if (files.empty()) {
    std::fprintf(out, "model-classify: --check-knowledge needs at least one file\n");
    return 2;
  }
  // The loop goes on after a fault, so that one run reports each faulty file and not just the
  // first.
  bool faulty = false;
  for (const std::string& file : files) {
    const auto loaded = knowledge::Knowledge::LoadNamed({file});
    if (!loaded.ok()) {
      std::fprintf(out, "%s\n", loaded.error().c_str());
      faulty = true;
    }
  }
  if (faulty) return 2;
  const auto all = knowledge::Knowledge::LoadNamed(files);
  if (!all.ok()) {
    std::fprintf(out, "%s\n", all.error().c_str());
    return 2;
  }
  size_t entries = 0;
  for (const knowledge::KnowledgeFile& file : all.value()->files()) entries += file.entries.size();
  // Findings are printed but leave the status at 0; only an empty file list or a failed load gives
  // 2.
  const std::vector<std::string> findings = knowledge::CheckKnowledge(*all.value());
  for (const std::string& finding : findings) std::fprintf(out, "%s\n", finding.c_str());
  std::fprintf(out, "%zu file%s, %zu entries, %zu finding%s: %s\n", all.value()->files().size(),
               all.value()->files().size() == 1 ? "" : "s", entries, findings.size(), findings.size() == 1 ? "" : "s",
               all.value()->Describe().c_str());
  return 0;
}

int DiffKnowledge(const std::string& before, const std::string& after, const modelservice::LoadedModelList& list,
                  std::FILE* out) {
  modelclassify::Options oldOptions;
  oldOptions.knowledge = KnowledgeNames(before);
  modelclassify::Options newOptions;
  newOptions.knowledge = KnowledgeNames(after);
  const modelclassify::Classifier oldClassifier(std::move(oldOptions));
  const modelclassify::Classifier newClassifier(std::move(newOptions));
  // Nothing is classified unless both lists loaded; when both are faulty, only the fault of
  // `before` is printed.
  for (const auto* classifier : {&oldClassifier, &newClassifier}) {
    if (!classifier->knowledgeError().empty()) {
      std::fprintf(out, "%s\n", classifier->knowledgeError().c_str());
      return 2;
    }
  }
  const google::protobuf::Descriptor* descriptor = modelservice::Model::descriptor();
  std::map<std::string, size_t> changedFields;
  size_t changedModels = 0;
  for (const modelservice::Model& sent : list.models()) {
    const modelservice::Model oldModel = oldClassifier.ClassifyModel(sent);
    const modelservice::Model newModel = newClassifier.ClassifyModel(sent);
    bool changed = false;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const google::protobuf::FieldDescriptor* field = descriptor->field(i);
      const std::string oldText = FieldText(oldModel, field);
      const std::string newText = FieldText(newModel, field);
      if (oldText == newText) continue;
      // The id is a heading, printed at the first field that differs, so an unchanged model leaves
      // no output.
      if (!changed) std::fprintf(out, "%s\n", sent.id().c_str());
      changed = true;
      std::fprintf(out, "  %-15s %s -> %s\n", field->json_name().c_str(), oldText.c_str(), newText.c_str());
      ++changedFields[field->json_name()];
    }
    changedModels += changed;
  }
  // With five models of which two change, this reads "2 of 5 models change: series 1, type 2", the
  // fields in name order from the map; without changes the line ends after "change".
  std::fprintf(out, "%zu of %d models change", changedModels, list.models_size());
  const char* separator = ": ";
  for (const auto& [field, count] : changedFields) {
    std::fprintf(out, "%s%s %zu", separator, field.c_str(), count);
    separator = ", ";
  }
  std::fprintf(out, "\n");
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace cli
