// The command line of model-classify.
#ifndef CLI_OPTIONS_H_
#define CLI_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/output.h"
#include "models/proto/models.pb.h"

namespace cli {

struct Options {
  // Set when any criteria option is given: the answer is then the criteria
  // call's over the input's models, else the ClassifyModels answer.
  std::optional<modelservice::ClassificationCriteria> criteria;
  Format format = Format::kJson;
  std::string input = "-";           // a file, or "-" for standard input
  bool log = false;                  // the per-call log lines on standard error
  bool ignoreUnknownFields = false;  // JSON members that models lack are skipped
  bool timings = false;              // the time of each step on standard error
  // Knowledge applied beside the rules: "builtin" or paths, in order.
  std::vector<std::string> knowledge;
  bool explain = false;  // --explain: where each field of each model comes from
  // --check-knowledge FILE...: the files to check (the inputs).
  std::vector<std::string> checkKnowledge;
  // --knowledge-diff OLD NEW: the two knowledge lists compared over the input.
  std::optional<std::pair<std::string, std::string>> knowledgeDiff;
  bool help = false;
  bool version = false;  // --version: the version line on standard output
};

// Reads the arguments after the program name. The shorthands --group-by,
// --min-context, --experimental and --deprecated override the same fields of
// --criteria, wherever they stand. A failure says what is wrong with the usage.
base::Result<Options> ParseOptions(const std::vector<std::string_view>& args);

// The text of --help.
std::string_view Usage();

}  // namespace cli

#endif  // CLI_OPTIONS_H_
