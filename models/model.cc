#include "models/model.h"

#include <algorithm>

namespace models {

std::vector<ClassificationProperty> AvailableClassificationProperties() {
  std::vector<ClassificationProperty> properties = {
      {"provider", "Provider", "The AI provider that offers the model",
       {"openai", "anthropic", "gemini", "meta", "mistral", "cohere", "openrouter", "other"}},
      {"family", "Model Family", "The family or generation that the model belongs to",
       {"GPT-4", "GPT-3.5", "Claude 3", "Claude 2", "Gemini 1.5", "Gemini 1.0", "Llama", "Mistral"}},
      {"type", "Model Type", "The specific type or version of the model",
       {"Vision", "Standard", "Pro", "Flash", "Gemma", "Opus", "Sonnet", "Haiku", "Embedding", "O Series",
        "GPT 3.5", "GPT 4", "GPT 4.5", "Mini", "Flash Lite", "Thinking", "Image Generation"}},
      {"context_window", "Context Window", "Grouping based on context window size",
       {"Small (< 10K)", "Medium (10K-100K)", "Large (100K-200K)", "Very Large (> 200K)"}},
      {"capability", "Capabilities", "Special model capabilities",
       {"vision", "function-calling", "embedding", "streaming", "chat", "audio"}},
  };
  // Capability values are the one list delivered sorted, byte-wise.
  for (ClassificationProperty& property : properties) {
    if (property.Name == "capability") {
      std::sort(property.PossibleValues.begin(), property.PossibleValues.end());
      break;
    }
  }
  return properties;
}

}  // namespace models
