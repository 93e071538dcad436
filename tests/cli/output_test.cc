/*
 * Checks how a serialized answer is printed as JSON, as an indented tree and as tab-separated
 * lines. The tests classify a model list, serialize the answer with fixtures::Canonical and pass
 * the bytes to WriteAnswer through Written, which reads back what reached the file. JSON is
 * compared with protobuf's own conversion, the other two formats with literal text, and a damaged
 * answer must be refused in all three.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "modelclassify/modelclassify.h"
#include "tests/fixtures/model_mix.h"

namespace cli {
namespace {

using google::protobuf::util::MessageDifferencer;

// The last model has no provider or size and a tab and newline in its identifier, to reach the
// "other" group, the "-" size and the escaping. In this raw string the escapes are left for the
// text-format parser to turn into real control characters.
constexpr char kModels[] = R"pb(
  models { id: "gpt-4o" name: "GPT-4o" provider: "openai" context_size: 128000 }
  models { id: "gpt-4o-mini" name: "GPT-4o mini" provider: "openai" context_size: 128000 }
  models { id: "claude-3-opus-20240229" name: "Claude 3 Opus" provider: "anthropic" context_size: 200000 }
  models { id: "my\tmodel\n" name: "mine" }
)pb";

modelservice::LoadedModelList Models() {
  modelservice::LoadedModelList list;
  google::protobuf::TextFormat::ParseFromString(kModels, &list);
  return list;
}

// What WriteAnswer writes, through a temporary file.
std::string Written(const std::string& answer, Format format, bool* ok = nullptr) {
  std::FILE* file = std::tmpfile();
  const base::Result<base::Done> written = WriteAnswer(answer, format, file);
  if (ok != nullptr) *ok = written.ok();
  // A failure must carry a message, whichever test caused it.
  if (!written.ok()) {
    EXPECT_FALSE(written.error().empty());
  }
  std::string text;
  // Needed between writing and reading on one stream, and to read from the beginning.
  std::rewind(file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

class OutputTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no classifier is shared between them.
  modelclassify::Classifier classifier_;
};

TEST_F(OutputTest, JsonIsTheProto3MappingOfTheAnswer) {
  modelservice::LoadedModelList list = fixtures::RealisticModels(60);
  const modelservice::ClassifiedModelResponse answer = classifier_.ClassifyModels(list);
  const std::string json = Written(fixtures::Canonical(answer), Format::kJson);
  modelservice::ClassifiedModelResponse parsed;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, &parsed).ok());
  // Compared as messages, because the order of metadata entries in the text is not fixed.
  EXPECT_TRUE(MessageDifferencer::Equals(parsed, answer));

  // Without metadata maps, whose order MessageToJsonString leaves to the
  // map, the text is the same to the byte.
  for (modelservice::Model& model : *list.mutable_models()) model.clear_metadata();
  const modelservice::ClassifiedModelResponse plain = classifier_.ClassifyModels(list);
  std::string expected;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(plain, &expected).ok());
  // WriteAnswer ends the JSON with a newline that MessageToJsonString does not add.
  EXPECT_EQ(Written(fixtures::Canonical(plain), Format::kJson), expected + "\n");
}

TEST_F(OutputTest, TreeAndIdsForReadingAndForPipelines) {
  const std::string tree = fixtures::Canonical(classifier_.ClassifyModels(Models()));
  modelservice::ClassificationCriteria byProvider;
  byProvider.add_properties("provider");
  // Grouping by one property gives a single level of groups, where the default answer nests three.
  const std::string flat = fixtures::Canonical(classifier_.ClassifyModelsWithCriteria(Models(), byProvider));

  // Identifiers padded within their group, sizes right-aligned, "-" for an
  // unknown size, control characters escaped.
  EXPECT_EQ(Written(tree, Format::kTree),
            "openai (2)\n"
            "  Mini (1)\n"
            "    GPT-4o Mini (1)\n"
            "      gpt-4o-mini   128000  chat, vision\n"
            "  GPT 4 (1)\n"
            "    GPT-4o (1)\n"
            "      gpt-4o   128000  chat, function-calling, vision\n"
            "anthropic (1)\n"
            "  Opus (1)\n"
            "    Claude 3.0 (1)\n"
            "      claude-3-opus-20240229   200000  chat, function-calling, vision\n"
            "other (1)\n"
            "  Standard (1)\n"
            "    General (1)\n"
            "      my\\tmodel\\n        -  chat\n");
  // Both openai models now share a group, so gpt-4o is padded to the 11 characters of gpt-4o-mini;
  // in the tree above each stood alone and needed no padding. The "-" lands nine columns past its
  // identifier, where a six-digit size would end, although no other size is in its group.
  EXPECT_EQ(Written(flat, Format::kTree),
            "provider: openai (2)\n"
            "  gpt-4o        128000  chat, function-calling, vision\n"
            "  gpt-4o-mini   128000  chat, vision\n"
            "provider: anthropic (1)\n"
            "  claude-3-opus-20240229   200000  chat, function-calling, vision\n"
            "provider: other (1)\n"
            "  my\\tmodel\\n        -  chat\n");
  // Models in the order of the answer: tree leaves, or groups; "-" for an
  // unknown size, as in the tree.
  EXPECT_EQ(Written(tree, Format::kIds),
            "gpt-4o-mini\topenai\tGPT\tMini\t4.0\t128000\n"
            "gpt-4o\topenai\tGPT\tGPT 4\t4.0\t128000\n"
            "claude-3-opus-20240229\tanthropic\tClaude 3\tOpus\t\t200000\n"
            "my\\tmodel\\n\tother\tGeneral\tStandard\t\t-\n");
  // The columns are those of the tree's answer, but gpt-4o comes first here because the order
  // follows the groups.
  EXPECT_EQ(Written(flat, Format::kIds),
            "gpt-4o\topenai\tGPT\tGPT 4\t4.0\t128000\n"
            "gpt-4o-mini\topenai\tGPT\tMini\t4.0\t128000\n"
            "claude-3-opus-20240229\tanthropic\tClaude 3\tOpus\t\t200000\n"
            "my\\tmodel\\n\tother\tGeneral\tStandard\t\t-\n");

  // A backslash is doubled in ids, so that an escaped tab and the two
  // characters "\t" differ.
  modelservice::LoadedModelList odd;
  // Seven characters: a, backslash, t, b, a real tab, c, backslash. They print as ten, the two
  // backslashes doubled and the tab written as backslash and t, so the only real tabs left in the
  // line separate columns.
  odd.add_models()->set_id("a\\tb\tc\\");
  EXPECT_EQ(Written(fixtures::Canonical(classifier_.ClassifyModels(odd)), Format::kIds),
            "a\\\\tb\\tc\\\\\tother\tGeneral\tStandard\t\t-\n");
}

TEST_F(OutputTest, AnswersThatCannotBeDecodedAreReported) {
  for (Format format : {Format::kJson, Format::kTree, Format::kIds}) {
    // Starts as true so that the check below fails unless Written stores a failure.
    bool ok = true;
    // The length byte announces five bytes but only two follow, so parsing must fail. The literal
    // is split because a hex escape would otherwise take "ab" as further digits.
    Written(std::string("\x22\x05"
                        "ab",
                        4),
            format, &ok);
    // Format is cast because a scoped enum has no stream output of its own.
    EXPECT_FALSE(ok) << static_cast<int>(format);
  }
}

}  // namespace
}  // namespace cli
