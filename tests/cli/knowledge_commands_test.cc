/*
 * Runs the command-line classifier as a separate process and checks its knowledge options by exit
 * status and printed text: classifying, explaining, checking knowledge files and comparing two of
 * them. Identifiers go in on standard input, one per line, while the tests' own knowledge files
 * are written to temporary directories and passed by path. Many expectations quote the program's
 * text, so a change of wording, spacing or builtin entries can fail them.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "models/proto/explanation.pb.h"
#include "tests/cli/command_runner.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// MODEL_CLASSIFY_BINARY has to be defined by the build as the program's path; without it this does
// not compile.
cli_test::CommandResult ModelClassify(const std::vector<std::string>& args, const std::string& input = "") {
  return cli_test::RunCommand(MODEL_CLASSIFY_BINARY, args, input);
}

// A file in a fresh temporary directory, removed with the test.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/knowledge-XXXXXX";
    dir_ = mkdtemp(dir);
    path_ = dir_ + "/k.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test hands its path to the program.
    std::ofstream(path_) << text;
  }
  ~TempFile() {
    // The file has to go first, since rmdir removes only an empty directory.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

constexpr std::string_view kTodaysModels =
    "o3\nclaude-sonnet-4-20250514\nbedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0\nqwen3-235b-a22b\n"
    "deepseek-r1\ngrok-4\nmeta-llama/Llama-4-Maverick-17B-128E-Instruct\n";

TEST(KnowledgeCommandsTest, BuiltinKnowledgeKnowsTodaysModelsAndTheRulesAloneDoNot) {
  const auto known = ModelClassify({"--knowledge", "builtin", "--format", "ids"}, std::string(kTodaysModels));
  ASSERT_EQ(known.status, 0) << known.err;
  std::map<std::string, std::string> lines;
  // Relies on the last line ending in a newline too: that brings start to out.size() and ends the
  // loop.
  for (size_t start = 0; start < known.out.size();) {
    const size_t end = known.out.find('\n', start);
    const std::string line = known.out.substr(start, end - start);
    // Keyed by the identifier before the first tab, so the checks don't depend on line order. An
    // identifier that is absent reads as an empty string and fails its check.
    lines[line.substr(0, line.find('\t'))] = line;
    start = end + 1;
  }
  EXPECT_EQ(lines["o3"], "o3\topenai\tO3\tO Series\t3.0\t200000");
  EXPECT_EQ(lines["claude-sonnet-4-20250514"], "claude-sonnet-4-20250514\tanthropic\tClaude 4\tSonnet\t4.0\t200000");
  EXPECT_THAT(lines["qwen3-235b-a22b"], StartsWith("qwen3-235b-a22b\tqwen\tQwen 3\t"));
  EXPECT_THAT(lines["deepseek-r1"], StartsWith("deepseek-r1\tdeepseek\tDeepSeek R1\t"));
  EXPECT_THAT(lines["grok-4"], StartsWith("grok-4\txai\tGrok 4\t"));
  EXPECT_THAT(lines["meta-llama/Llama-4-Maverick-17B-128E-Instruct"], HasSubstr("\tmeta\tLlama 4\tMaverick\t4.0\t"));

  // The same input without --knowledge: o3 falls to "other", which shows that its result above
  // came from the builtin knowledge.
  const auto rules = ModelClassify({"--format", "ids"}, std::string(kTodaysModels));
  ASSERT_EQ(rules.status, 0) << rules.err;
  EXPECT_THAT(rules.out, HasSubstr("o3\tother\tGeneral\t"));
}

TEST(KnowledgeCommandsTest, ExplainsEveryField) {
  const auto explained =
      ModelClassify({"--knowledge", "builtin", "--explain"}, "openrouter/openai/o3-2025-04-16\nacme-chat\n");
  ASSERT_EQ(explained.status, 0) << explained.err;
  modelservice::ExplainModelsResponse response;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(explained.out, &response).ok()) << explained.out;
  ASSERT_EQ(response.models_size(), 2);
  // The host, the organisation and the snapshot suffix are taken off, leaving "o3" as the
  // identifier.
  const modelservice::ModelExplanation& o3 = response.models(0);
  EXPECT_EQ(o3.normalized_id(), "o3");
  EXPECT_EQ(o3.removed(), "host openrouter, organisation openai, snapshot 2025-04-16");
  std::map<std::string, modelservice::FieldExplanation> fields;
  for (const auto& field : o3.fields()) fields[field.field()] = field;
  EXPECT_EQ(fields["provider"].value(), "openai");
  EXPECT_EQ(fields["provider"].source(), "knowledge");
  // Only the start is matched, so the entry's number may change freely.
  EXPECT_THAT(fields["provider"].detail(), StartsWith("curated 2027-01-04, entry "));
  EXPECT_EQ(fields["contextSize"].value(), "200000");
  // Nothing recognises acme-chat, so its first field reports a fallback. Unlike the checks by name
  // above, this one depends on field order.
  EXPECT_EQ(response.models(1).fields(0).source(), "fallback");

  // No knowledge is loaded here, so the explanation names the built-in pattern that decided the
  // provider.
  const auto text = ModelClassify({"--explain", "--format", "tree"}, "gpt-4o\n");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("provider        openai"));
  EXPECT_THAT(text.out, HasSubstr("provider patterns: \"gpt\""));
}

TEST(KnowledgeCommandsTest, ChecksKnowledgeFiles) {
  const TempFile bad(
      "{\"format\": 1, \"name\": \"site\", \"version\": \"1\", \"entries\": [\n"
      "  {\"prefix\": \"gpt-5\", \"contextSize\": \"big\"},\n"
      "  {\"prefix\": \"gpt-5\"}\n]}");
  const auto faults = ModelClassify({"--check-knowledge", bad.path()});
  EXPECT_EQ(faults.status, 2);
  EXPECT_THAT(faults.out, HasSubstr(bad.path() + ": line 2, column 38: \"contextSize\" must be"));
  EXPECT_THAT(faults.out,
              HasSubstr(bad.path() + ": line 3, column 14: prefix \"gpt-5\" is already matched by entry 1"));

  const TempFile shadowed(
      "{\"format\": 1, \"name\": \"site\", \"version\": \"2\", \"entries\": [\n"
      "  {\"exact\": \"azure/gpt-4o\", \"contextSize\": 128000}\n]}");
  // A finding is reported but leaves the status at 0, whereas faults give 2.
  const auto findings = ModelClassify({"--check-knowledge", shadowed.path()});
  EXPECT_EQ(findings.status, 0) << findings.out;
  EXPECT_THAT(findings.out, HasSubstr("exact \"azure/gpt-4o\" never matches"));
  EXPECT_THAT(findings.out, HasSubstr("1 file, 1 entries, 1 finding: site 2"));

  EXPECT_EQ(ModelClassify({"--check-knowledge", "/nonexistent.json"}).status, 2);
  EXPECT_EQ(ModelClassify({"--knowledge", "/nonexistent.json"}, "o3\n").status, 2);
}

TEST(KnowledgeCommandsTest, DiffShowsWhatAnUpdateChanges) {
  const TempFile before(
      "{\"format\": 1, \"name\": \"site\", \"version\": \"1\", \"entries\": [\n"
      "  {\"prefix\": \"acme-\", \"provider\": \"acme\", \"contextSize\": 8000}\n]}");
  const TempFile after(
      "{\"format\": 1, \"name\": \"site\", \"version\": \"2\", \"entries\": [\n"
      "  {\"prefix\": \"acme-\", \"provider\": \"acme\", \"contextSize\": 32000}\n]}");
  // gpt-4o matches no entry in either file, so it is not listed but still counts in the total: 2
  // of 3. The closing "contextSize 2" is the number of models whose size changed.
  const auto diff = ModelClassify({"--knowledge-diff", before.path(), after.path()}, "acme-chat\ngpt-4o\nacme-code\n");
  ASSERT_EQ(diff.status, 0) << diff.err << diff.out;
  EXPECT_EQ(diff.out,
            "acme-chat\n"
            "  contextSize     8000 -> 32000\n"
            "acme-code\n"
            "  contextSize     8000 -> 32000\n"
            "2 of 3 models change: contextSize 2\n");
  // "none" stands in for a file on either side; with equal sides the summary has no list of
  // fields.
  const auto none = ModelClassify({"--knowledge-diff", "none", "none"}, "o3\n");
  EXPECT_EQ(none.out, "0 of 1 models change\n");
}

}  // namespace
