// Classification speed: a realistic mixed list of a few thousand model
// identifiers (OpenAI, Anthropic, Gemini, Meta, Mistral, embeddings, image
// models, unknown names), classified one after another on one thread.
// Reported as models per second ("items_per_second").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "classifiers/classifier.h"

namespace {

struct Input {
  std::string id;
  std::string provider;
};

// A fixed list: every base identifier in several released forms (dated,
// tagged, prefixed with its organisation, upper-cased), each with the
// provider a client would send, or none, or one the engine does not know.
std::vector<Input> MixedModels() {
  const std::vector<std::pair<const char*, const char*>> bases = {
      {"gpt-4o", "openai"},
      {"gpt-4o-mini", "openai"},
      {"gpt-4-turbo", "openai"},
      {"gpt-4-32k", "openai"},
      {"gpt-4.5-preview", "openai"},
      {"gpt-3.5-turbo-16k", "openai"},
      {"chatgpt-4o-latest", "openai"},
      {"o1-preview", "openai"},
      {"o1-mini", "openai"},
      {"o3-mini", "openai"},
      {"babbage-002", "openai"},
      {"claude-3-5-sonnet", "anthropic"},
      {"claude-3.7-sonnet", "anthropic"},
      {"claude-3-opus", "anthropic"},
      {"claude-3-haiku", "anthropic"},
      {"claude-2.1", "anthropic"},
      {"claude-instant-1.2", "anthropic"},
      {"gemini-2.0-flash-lite", "google"},
      {"gemini-2.0-flash-thinking-exp", "google"},
      {"gemini-2.5-pro-exp-03-25", "gemini"},
      {"gemini-1.5-pro", "gemini"},
      {"gemini-1.5-flash-8b", "google"},
      {"gemini-pro", "google"},
      {"gemma-2-9b-it", "google"},
      {"llama-3.1-405b-instruct", "meta"},
      {"meta-llama/Llama-3.2-11B-Vision-Instruct", "openrouter"},
      {"llama-2-7b-chat-gptq", "huggingface"},
      {"mistral-large-2407", "mistral"},
      {"mixtral-8x7b-instruct", "mistral"},
      {"codestral-mamba", "mistral"},
      {"text-embedding-3-small", "openai"},
      {"text-embedding-ada-002", "openai"},
      {"embed-english-v3.0", "cohere"},
      {"dall-e-3", "openai"},
      {"imagen-3.0-generate", "google"},
      {"stable-diffusion-xl-1024", "stability"},
      {"tts-1-hd", "openai"},
      {"command-r-plus", "cohere"},
      {"qwen2.5-72b-instruct", "alibaba"},
      {"deepseek-r1-distill", "deepseek"},
      {"phi-3-mini-128k", "microsoft"},
      {"my-finetune-v7", ""},
  };
  const std::vector<std::string> suffixes = {"",      "-latest",  "-2024-08-06", "-0613",    "-001",
                                             ":free", "-preview", "-instruct",   "@20240620"};
  std::vector<Input> models;
  for (const auto& [base, provider] : bases) {
    for (const std::string& suffix : suffixes) {
      const std::string id = base + suffix;
      models.push_back({id, provider});
      models.push_back({id, ""});
      models.push_back({"vendor/" + id, "OpenRouter"});
      std::string upper = id;
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      models.push_back({upper, provider});
      models.push_back({id + "-Q4_K_M", "local"});
      models.push_back({"accounts/fireworks/models/" + id, "fireworks"});
    }
  }
  // A fixed shuffle, so that neighbouring calls do not repeat one family.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t i = models.size() - 1; i > 0; --i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(models[i], models[(state >> 33) % (i + 1)]);
  }
  return models;
}

void BM_ClassifyModel(benchmark::State& state) {
  const auto classifier = classifiers::NewModelClassifier();
  const std::vector<Input> models = MixedModels();
  for (auto _ : state) {
    for (const Input& model : models) {
      benchmark::DoNotOptimize(classifier->ClassifyModel(model.id, model.provider));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(models.size()));
  state.counters["models"] = static_cast<double>(models.size());
}
BENCHMARK(BM_ClassifyModel);

// Everything the request handling asks of the engine for one model.
void BM_EnhancementCalls(benchmark::State& state) {
  const auto classifier = classifiers::NewModelClassifier();
  const std::vector<Input> models = MixedModels();
  for (auto _ : state) {
    for (const Input& model : models) {
      benchmark::DoNotOptimize(classifier->ClassifyModel(model.id, model.provider));
      benchmark::DoNotOptimize(classifier->IsDefaultModelName(model.id));
      benchmark::DoNotOptimize(classifier->GetStandardizedVersion(model.id));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(models.size()));
}
BENCHMARK(BM_EnhancementCalls);

}  // namespace

BENCHMARK_MAIN();
