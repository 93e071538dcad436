#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/model.h"

namespace models {
namespace {

struct Expected {
  std::string name;
  std::string displayName;
  std::string description;
  std::vector<std::string> values;
};

TEST(AvailableClassificationPropertiesTest, HoldsTheFiveProperties) {
  const std::vector<Expected> expected = {
      {"provider", "Provider", "The AI provider that offers the model",
       {"openai", "anthropic", "gemini", "meta", "mistral", "cohere", "openrouter", "other"}},
      {"family", "Model Family", "The family or generation that the model belongs to",
       {"GPT-4", "GPT-3.5", "Claude 3", "Claude 2", "Gemini 1.5", "Gemini 1.0", "Llama", "Mistral"}},
      {"type", "Model Type", "The specific type or version of the model",
       {"Vision", "Standard", "Pro", "Flash", "Gemma", "Opus", "Sonnet", "Haiku", "Embedding", "O Series",
        "GPT 3.5", "GPT 4", "GPT 4.5", "Mini", "Flash Lite", "Thinking", "Image Generation"}},
      {"context_window", "Context Window", "Grouping based on context window size",
       {"Small (< 10K)", "Medium (10K-100K)", "Large (100K-200K)", "Very Large (> 200K)"}},
      // The one list that comes sorted byte-wise.
      {"capability", "Capabilities", "Special model capabilities",
       {"audio", "chat", "embedding", "function-calling", "streaming", "vision"}},
  };
  const std::vector<ClassificationProperty> catalogue = AvailableClassificationProperties();
  ASSERT_EQ(catalogue.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(catalogue[i].Name, expected[i].name);
    EXPECT_EQ(catalogue[i].DisplayName, expected[i].displayName);
    EXPECT_EQ(catalogue[i].Description, expected[i].description);
    EXPECT_EQ(catalogue[i].PossibleValues, expected[i].values);
  }
}

TEST(AvailableClassificationPropertiesTest, EveryCallReturnsAnIndependentList) {
  std::vector<ClassificationProperty> first = AvailableClassificationProperties();
  first[0].Name = "changed";
  first[2].PossibleValues.clear();
  first.pop_back();
  const std::vector<ClassificationProperty> second = AvailableClassificationProperties();
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[0].Name, "provider");
  EXPECT_EQ(second[2].PossibleValues.size(), 17u);
  EXPECT_EQ(second[4].Name, "capability");
}

}  // namespace
}  // namespace models
