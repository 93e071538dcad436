#include "classifiers/classifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace classifiers {
namespace {

using ::testing::UnorderedElementsAreArray;

class ClassifierTest : public ::testing::Test {
 protected:
  std::shared_ptr<const ModelClassifier> classifier_ = NewModelClassifier();
};

struct ClassifyCase {
  const char* modelID;
  const char* providerHint;
  const char* provider;
  const char* series;
  const char* type;
  const char* variant;
  int64_t context;
  std::vector<std::string> capabilities;
  bool multimodal;
  bool experimental;
};

void ExpectRecord(const ClassifyCase& c, const ModelMetadata& m) {
  EXPECT_EQ(m.Provider, c.provider);
  EXPECT_EQ(m.Series, c.series);
  EXPECT_EQ(m.Type, c.type);
  EXPECT_EQ(m.Variant, c.variant);
  EXPECT_EQ(m.Context, c.context);
  std::vector<std::string> capabilities;
  m.Capabilities.ForEachLabel([&](std::string_view label) { capabilities.emplace_back(label); });
  EXPECT_THAT(capabilities, UnorderedElementsAreArray(c.capabilities));
  EXPECT_EQ(m.IsMultimodal, c.multimodal);
  EXPECT_EQ(m.IsExperimental, c.experimental);
}

const std::vector<std::string> kChat = {"chat"};
const std::vector<std::string> kChatVision = {"chat", "vision"};
const std::vector<std::string> kAll = {"chat", "function-calling", "vision"};
const std::vector<std::string> kEmbedding = {"embedding"};
const std::vector<std::string> kImage = {"Image Generation"};

TEST_F(ClassifierTest, WholeRecords) {
  const ClassifyCase cases[] = {
      {"claude-3-5-sonnet-20241022", "", "anthropic", "Claude 3", "Sonnet", "Claude 3.0", 200000, kAll, true, false},
      {"claude-2.1", "", "anthropic", "Claude 2", "Standard", "Claude 2.0", 100000, kChat, false, false},
      {"gemini-2.0-flash-lite", "", "gemini", "Gemini 2.0", "Flash Lite", "Gemini 2.0 Flash Lite", 1000000, kAll, true,
       false},
      {"gemini-2.5-pro-exp-03-25", "", "gemini", "Gemini 2.5", "Pro", "Gemini 2.5 Pro", 0, kAll, true, false},
      {"o1-preview", "", "openai", "O", "O Series", "O1", 32768, kAll, true, true},
      {"o3-mini", "openai", "openai", "O", "Mini", "O 3", 0, kChat, false, false},
      {"meta-llama/Llama-3.2-11B-Vision-Instruct", "", "meta", "General", "Vision", "General 3.2.11", 0, kChatVision,
       true, false},
      {"mistral-large-2407", "", "mistral", "General", "Standard", "General 2407", 0, kChat, false, false},
      {"gemma-2-9b-it", "", "other", "Gemma 2", "Standard", "Gemma 2 2.9", 0, kChat, false, false},
      {"dall-e-3", "", "openai", "Image Generation", "Image Generation", "Image Generation", 0, kImage, false, false},
      {"text-embedding-3-small", "openai", "openai", "Embedding", "Embedding", "Embedding", 0, kEmbedding, false,
       false},
      {"text-embedding-3-small", "", "other", "Embedding", "Embedding", "Embedding", 0, kEmbedding, false, false},
      {"openai/gpt-4o", "", "openai", "O", "GPT 4", "GPT-4o", 128000, kAll, true, false},
      {"", "OpenAI", "openai", "General", "Standard", "General", 0, kChat, false, false},
      {"my-model", "Anthropic", "anthropic", "General", "Standard", "General", 0, kChat, false, false},
      // The image test comes first; a special record is experimental by
      // "preview" or "experimental" in its identifier only.
      {"image-embedding-large", "", "other", "Image Generation", "Image Generation", "Image Generation", 0, kImage,
       false, false},
      {"text-embedding-preview", "", "other", "Embedding", "Embedding", "Embedding", 0, kEmbedding, false, true},
      // A hint that is no provider name falls through to the identifier.
      {"gemini-pro", "Google", "gemini", "Gemini 1.0", "Pro", "Gemini Pro", 0, kAll, true, false},
      {"gpt-4", "cohere", "openai", "GPT", "GPT 4", "GPT 4", 8192, kAll, true, false},
      // The hint wins over the identifier, but multimodality looks at the
      // identifier alone: "gpt-4" is a GPT 4 model there.
      {"gpt-4", "anthropic", "anthropic", "General", "Standard", "General 4", 8192, kChat, true, false},
      // Mixed case and a provider prefix in upper case.
      {"Meta/LLAMA-3-70B-Instruct", "", "meta", "General", "Standard", "General 3.70", 0, kChat, false, false},
      {"GPT-4O-MINI", "", "openai", "GPT", "Mini", "GPT-4o Mini", 128000, kChatVision, true, false},
      {"claude-3-opus-latest", "", "anthropic", "Claude 3", "Opus", "Claude 3.0", 200000, kAll, true, false},
      {"gemini-1.5-flash-8b-exp-0827", "", "gemini", "Gemini 1.5", "Flash", "Gemini 1.5 Flash", 1000000, kAll, true,
       false},
      {"gpt-4.5-preview", "", "openai", "GPT", "GPT 4.5", "GPT-4.5", 128000, kAll, true, true},
      // Quantised builds carry two families' substrings; the longer one wins.
      {"llama-2-7b-chat-gptq", "", "meta", "General", "Standard", "General 2.7", 0, kChat, false, false},
      // Without a hint "o3-mini" is no known provider's; "mini" outweighs "o3".
      {"o3-mini", "", "other", "General", "Mini", "General 3", 0, kChat, false, false},
      {"whisper-tts-1", "", "other", "General", "Embedding", "General 1", 0, kChat, false, false},
  };
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(std::string(c.modelID) + " / " + c.providerHint);
    ExpectRecord(c, classifier_->ClassifyModel(c.modelID, c.providerHint));
  }
}

TEST_F(ClassifierTest, OddInputYieldsCompleteRecords) {
  const std::string longName = "x" + std::string(100000, '9') + "-claude-3-opus-" + std::string(5000, 'A');
  const std::string cases[] = {
      "",
      "...",
      "1234567890",
      "99999999999999999999",
      "1.2.3.4",
      "////",
      "/gpt-4",
      "\xff\xfe\xc3",
      "Модель-ΣΙΓΜΑ-İ",
      "\xf0\x9f\xa4\x96-bot",
      std::string("nul\0byte", 8),
      longName,
  };
  for (const std::string& id : cases) {
    SCOPED_TRACE(id.substr(0, 40));
    for (const char* hint : {"", "openai", "ANTHROPIC", "\xc3"}) {
      ModelMetadata m = classifier_->ClassifyModel(id, hint);
      EXPECT_FALSE(m.Provider.empty());
      EXPECT_FALSE(m.Series.empty());
      EXPECT_FALSE(m.Type.empty());
      EXPECT_FALSE(m.Variant.empty());
      EXPECT_FALSE(m.Capabilities.empty());
    }
  }
  EXPECT_EQ(classifier_->ClassifyModel(longName, "").Provider, "anthropic");
  EXPECT_EQ(classifier_->ClassifyModel(longName, "").Context, 200000);
  // Only-digit names: the version rules give the variant; a run too long
  // for 64 bits is no number, so the series stands alone.
  EXPECT_EQ(classifier_->ClassifyModel("1234567890", "").Variant, "General 1234567890");
  EXPECT_EQ(classifier_->ClassifyModel("99999999999999999999", "").Variant, "General");
  EXPECT_EQ(classifier_->ClassifyModel("...", "").Variant, "General");
}

TEST_F(ClassifierTest, NonAsciiLettersAreLowerCased) {
  // "İ" lower-cases to "i" and the Kelvin sign to "k", so these names hit
  // ASCII substrings.
  EXPECT_EQ(classifier_->ClassifyModel("GEMİNİ-1.5-PRO", "").Provider, "gemini");
  EXPECT_EQ(classifier_->ClassifyModel("gpt-3.5-turbo-16\xe2\x84\xaa", "").Context, 16385);
  EXPECT_EQ(classifier_->ClassifyModel("x", "OPENAİ").Provider, "openai");
}

TEST_F(ClassifierTest, HierarchyAndContextSize) {
  ModelHierarchy h = classifier_->GetModelHierarchy("gemini-1.5-pro", "");
  EXPECT_EQ(h.Provider, "gemini");
  EXPECT_EQ(h.Series, "Gemini 1.5");
  EXPECT_EQ(h.Type, "Pro");
  EXPECT_EQ(h.Variant, "Gemini 1.5 Pro");
  EXPECT_EQ(classifier_->GetContextSize("GPT-4-32K"), 32768);
  EXPECT_EQ(classifier_->GetContextSize("llama-3-70b"), 0);
}

TEST(StandardCapabilitiesTest, VisionAndFunctionCallingByTypeSeriesAndName) {
  const struct {
    const char* type;
    const char* name;
    const char* series;
    bool vision;
    bool functionCalling;
  } cases[] = {
      {"GPT 3.5", "gpt-3.5-turbo", "GPT", false, true},
      {"Mini", "gpt-4o-mini", "GPT", true, false},
      {"Standard", "anything", "Gemini 1.0", true, true},
      {"GPT 4", "gpt-4", "GPT", true, true},
      {"GPT 4.5", "gpt-4.5", "GPT", true, true},
      {"O Series", "o1", "O", true, true},
      {"Standard", "x", "Claude 3", true, true},
      {"Standard", "llava-vision", "General", true, false},
      {"Standard", "some-multimodal", "General", true, false},
      {"Standard", "claude-2.1", "Claude 2", false, false},
      {"Mini", "o3-mini", "O", false, false},
      {"gpt 4", "x", "claude 3", false, false},  // Types and series compare exactly.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.name + " / " + c.series);
    const CapabilitySet set = StandardCapabilities(c.type, LowerCasedName(c.name), c.series);
    EXPECT_TRUE(set.chat);
    EXPECT_EQ(set.vision, c.vision);
    EXPECT_EQ(set.functionCalling, c.functionCalling);
    EXPECT_FALSE(set.embedding || set.imageGeneration);
  }
}

// The two flags as an answer carries them: beside the classification's own
// rules, marks in the identifier count for every record, the special ones
// included.
TEST_F(ClassifierTest, MultimodalAndExperimentalFlags) {
  struct Case {
    const char* id;
    const char* hint;
    bool multimodal;
    bool experimental;
  } cases[] = {
      {"gpt-4-32k", "", true, false},
      {"claude-2", "", false, false},
      {"Claude-3-Haiku", "", true, false},
      {"my-VISION-model", "", true, false},
      {"Gemini-Nano", "", true, false},
      {"gemini-nano", "meta", true, false},      // by the identifier, whatever the hint
      {"gpt4-turbo", "anthropic", true, false},  // the identifier alone gives the vision type GPT 4
      {"gpt4-turbo", "", true, false},
      {"gpt4-mini", "", false, false},  // OpenAI's "Mini" is no vision type
      {"my-model-PREVIEW", "", false, true},
      {"my-experimental-model", "", false, true},
      {"my-model-beta", "", false, true},
      {"my-model-alpha", "", false, true},
      // The special records: only the identifier marks count.
      {"text-embedding-preview", "", false, true},
      {"text-embedding-beta", "", false, false},
      {"gemini-embedding-exp", "", true, false},
      {"dall-e-3-vision", "openai", true, false},
      {"gpt-4-image", "", true, false},
      {"stable-diffusion-xl", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.hint);
    const ModelMetadata m = classifier_->ClassifyModel(LowerCasedName(c.id), c.hint);
    EXPECT_EQ(m.IsMultimodal, c.multimodal);
    EXPECT_EQ(m.IsExperimental, c.experimental);
  }
}

// Many threads share one classifier; every answer must equal the one given
// on a single thread. Run under the sanitizer builds this also checks that
// classification writes to no shared state.
TEST_F(ClassifierTest, ConcurrentCallsAgree) {
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"gpt-4o-mini", ""},
      {"claude-3-5-sonnet-20241022", ""},
      {"gemini-2.0-flash-lite", "google"},
      {"o3-mini", "openai"},
      {"text-embedding-3-large", ""},
      {"dall-e-3", "openai"},
      {"mistral-large", ""},
      {"meta-llama/Llama-3.1-8B", ""},
      {"unknown-model-v7", "cohere"},
      {"GEMİNİ-1.5-PRO", ""},
      {"gpt-4o-latest", ""},
      {"claude-3-7-sonnet-latest", ""},
  };
  // Everything the classifier answers about one input.
  struct Answer {
    ModelMetadata record;
    bool isDefault;
    std::string version;
    int64_t contextSize;
  };
  auto answer = [&](const std::pair<std::string, std::string>& input) {
    return Answer{classifier_->ClassifyModel(input.first, input.second), classifier_->IsDefaultModelName(input.first),
                  std::string(classifier_->GetStandardizedVersion(input.first)),
                  classifier_->GetContextSize(input.first)};
  };
  auto same = [](const Answer& a, const Answer& b) {
    const ModelMetadata& m = a.record;
    const ModelMetadata& e = b.record;
    return m.Provider == e.Provider && m.Series == e.Series && m.Type == e.Type && m.Variant == e.Variant &&
           m.Context == e.Context && m.Capabilities == e.Capabilities && m.IsMultimodal == e.IsMultimodal &&
           m.IsExperimental == e.IsExperimental && a.isDefault == b.isDefault && a.version == b.version &&
           a.contextSize == b.contextSize;
  };
  std::vector<Answer> expected;
  for (const auto& input : inputs) expected.push_back(answer(input));
  // The inputs differ in their answers, so an answer given for the wrong
  // input would not go unnoticed.
  EXPECT_FALSE(same(expected[0], expected[1]));
  EXPECT_NE(expected[10].isDefault, expected[0].isDefault);

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < inputs.size(); ++i) {
          const size_t k = (i + static_cast<size_t>(t)) % inputs.size();
          if (!same(answer(inputs[k]), expected[k])) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace classifiers
