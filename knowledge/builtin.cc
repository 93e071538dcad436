#include "knowledge/builtin.h"

#include <string>

#include "knowledge/embedded.h"

namespace knowledge {
namespace {

// Load order: later files win field by field, so the curated facts come
// after the imported catalogue.
constexpr std::string_view kBuiltinOrder[] = {"models-dev.json", "curated.json"};

}  // namespace

std::vector<FileText> BuiltinKnowledgeFiles() {
  std::vector<FileText> files;
  for (std::string_view name : kBuiltinOrder) {
    if (const Asset* asset = FindAsset(name); asset != nullptr) {
      files.push_back({"builtin:" + std::string(name), std::string(asset->body)});
    }
  }
  return files;
}

}  // namespace knowledge
