// The knowledge commands of model-classify: explanations of a model list,
// the check of knowledge files, and what a knowledge update changes.
#ifndef CLI_KNOWLEDGE_COMMANDS_H_
#define CLI_KNOWLEDGE_COMMANDS_H_

#include <cstdio>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/output.h"
#include "modelclassify/modelclassify.h"
#include "models/proto/models.pb.h"

namespace cli {

// Writes the explanation of every model of `list`: the ExplainModelsResponse
// in proto3 JSON for kJson, else a block of lines per model.
base::Result<base::Done> WriteExplanations(const modelclassify::Classifier& classifier,
                                           const modelservice::LoadedModelList& list, Format format, std::FILE* out);

// Loads each file alone and all of them together, and writes their faults
// (exit status 2) or the findings worth a look and a summary (0) to `out`.
int CheckKnowledgeFiles(const std::vector<std::string>& files, std::FILE* out);

// Classifies `list` with the knowledge named by `before` and by `after`
// (comma-separated "builtin", paths, or "none" for the rules alone) and
// writes every field that changes for every changed model, then a summary.
// 0 when both load, 2 (with the fault on `out`) when one does not.
int DiffKnowledge(const std::string& before, const std::string& after, const modelservice::LoadedModelList& list,
                  std::FILE* out);

}  // namespace cli

#endif  // CLI_KNOWLEDGE_COMMANDS_H_
