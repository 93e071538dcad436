// End to end: a realistic mixed list of 50 models sent to the real service
// binary over gRPC comes back as the expected provider > type > version tree.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "models/proto/models.grpc.pb.h"
#include "service_process.h"

namespace integration {
namespace {

using namespace std::chrono_literals;

// One model as the client sends it. An empty provider leaves the service to find one from the
// rest: meta-llama/Llama-3.2-11B-Vision-Instruct comes back under meta, my-finetune-v2 under
// other.
struct Sent {
  const char* id;
  const char* name;
  // Comes back as written, letter case included, and so splits leaves: gpt-4o sent with "openai"
  // and gpt-4o-2024-08-06 sent with "OpenAI" end up in two GPT-4o leaves.
  const char* provider;
  int contextSize;
};

// Identifiers as providers list them, provider texts as clients write them.
const Sent kModels[] = {
    {"gpt-4o", "GPT-4o", "openai", 128000},
    {"gpt-4o-mini", "GPT-4o mini", "openai", 128000},
    {"o1", "o1", "openai", 200000},
    {"o1-mini", "o1-mini", "openai", 128000},
    {"o3-mini", "o3-mini", "openai", 200000},
    {"gpt-4-turbo", "GPT-4 Turbo", "openai", 128000},
    {"gpt-4", "GPT-4", "openai", 8192},
    {"gpt-3.5-turbo", "GPT-3.5 Turbo", "openai", 16385},
    {"gpt-4.5-preview", "GPT-4.5 Preview", "openai", 128000},
    {"chatgpt-4o-latest", "ChatGPT-4o Latest", "openai", 128000},
    {"text-embedding-3-small", "text-embedding-3-small", "openai", 8191},
    {"dall-e-3", "dall-e-3", "openai", 0},
    {"whisper-1", "whisper-1", "openai", 0},
    {"gpt-4o-2024-08-06", "gpt-4o-2024-08-06", "OpenAI", 128000},
    {"o1-preview", "o1-preview", "OpenAI", 128000},
    {"claude-3-5-sonnet-20241022", "Claude 3.5 Sonnet", "anthropic", 200000},
    {"claude-3-7-sonnet-20250219", "Claude 3.7 Sonnet", "anthropic", 200000},
    {"claude-3-opus-20240229", "Claude 3 Opus", "anthropic", 200000},
    {"claude-3-haiku-20240307", "Claude 3 Haiku", "anthropic", 200000},
    {"claude-3-5-haiku-latest", "Claude 3.5 Haiku", "Anthropic", 200000},
    {"claude-2.1", "Claude 2.1", "anthropic", 200000},
    {"claude-instant-1.2", "Claude Instant", "anthropic", 100000},
    {"gemini-2.5-pro", "Gemini 2.5 Pro", "gemini", 0},
    {"gemini-2.0-flash", "Gemini 2.0 Flash", "gemini", 0},
    {"gemini-2.0-flash-lite", "Gemini 2.0 Flash-Lite", "gemini", 0},
    {"gemini-1.5-pro", "Gemini 1.5 Pro", "gemini", 0},
    {"gemini-1.5-flash", "Gemini 1.5 Flash", "gemini", 0},
    {"gemini-1.5-flash-8b", "Gemini 1.5 Flash-8B", "google", 1000000},
    {"gemini-2.0-flash-thinking-exp", "Gemini 2.0 Flash Thinking", "gemini", 0},
    {"gemma-2-27b-it", "Gemma 2 27B", "google", 8192},
    {"gemini-1.0-pro-vision", "Gemini 1.0 Pro Vision", "gemini", 0},
    {"text-embedding-004", "Text Embedding 004", "gemini", 2048},
    {"imagen-3.0-generate-002", "Imagen 3", "gemini", 0},
    {"llama-3.3-70b-instruct", "Llama 3.3 70B", "meta", 131072},
    {"meta-llama/Llama-3.2-11B-Vision-Instruct", "Llama 3.2 11B Vision", "", 131072},
    {"llama-3.1-8b-instant", "Llama 3.1 8B", "Meta", 131072},
    {"mistral-large-2411", "Mistral Large", "mistral", 131072},
    {"mistral-small-latest", "Mistral Small", "mistral", 32000},
    {"codestral-2501", "Codestral", "mistral", 256000},
    {"mixtral-8x7b-32768", "Mixtral 8x7B", "Mistral", 32768},
    {"pixtral-12b-2409", "Pixtral 12B", "mistral", 128000},
    {"command-r-plus", "Command R+", "cohere", 128000},
    {"deepseek-chat", "DeepSeek V3", "deepseek", 64000},
    {"deepseek/deepseek-r1", "DeepSeek R1", "openrouter", 64000},
    {"qwen-2.5-72b-instruct", "Qwen 2.5 72B", "openrouter", 32768},
    {"anthropic/claude-3.5-sonnet", "Claude 3.5 Sonnet (OpenRouter)", "openrouter", 200000},
    {"openai/gpt-4o-mini", "GPT-4o mini (OpenRouter)", "openrouter", 128000},
    {"google/gemini-2.0-flash-001", "Gemini 2.0 Flash (OpenRouter)", "openrouter", 1000000},
    {"stable-diffusion-xl", "SDXL", "stability", 0},
    {"my-finetune-v2", "Internal", "", 4096},
};

// One line per leaf, "provider > type > version: id id ...", in answer order.
std::vector<std::string> Render(const modelservice::ClassifiedModelResponse& response) {
  // Models are read from the third level alone, and a provider or type node without children adds
  // no line.
  std::vector<std::string> lines;
  // Nodes with the same provider text are not merged, because their order is part of what is
  // tested: gemini heads one node before the openrouter leaf of google/gemini-2.0-flash-001 and
  // another after it.
  for (const auto& provider : response.hierarchical_groups()) {
    for (const auto& type : provider.children()) {
      for (const auto& version : type.children()) {
        std::string line = provider.group_value() + " > " + type.group_value() + " > " + version.group_value() + ":";
        // The space goes before each id, so a leaf with two models reads "openai > GPT 4 > GPT-4o:
        // gpt-4o chatgpt-4o-latest". A version without models would end in the bare colon, which
        // matches no expected line.
        for (const auto& model : version.models()) line += " " + model.id();
        lines.push_back(line);
      }
    }
  }
  return lines;
}

// Takes one service process through its whole life: start on a free port, one classify call with
// the full table, comparison of the rendered tree, then SIGTERM and a check of the exit code.
TEST(ClassificationTreeTest, MixedListGivesTheExpectedTree) {
  const int port = FreePort();
  ServiceProcess service({"-port", std::to_string(port)});
  // The call below is made once, without a retry, so the service must have announced its port
  // first. The announcement is read from standard output; standard error goes into the failure
  // message to show why the start failed.
  ASSERT_TRUE(service.out().WaitFor("starting on port " + std::to_string(port), 60s)) << service.err().Text();

  modelservice::LoadedModelList request;
  // Sent in table order, which is not the order of the answer: gpt-4o goes out first and comes
  // back on the 19th line. The sorting is therefore the service's own work.
  for (const Sent& sent : kModels) {
    modelservice::Model* model = request.add_models();
    model->set_id(sent.id);
    model->set_name(sent.name);
    model->set_provider(sent.provider);
    model->set_context_size(sent.contextSize);
  }
  // Declared outside the block because it is examined after the channel has gone.
  modelservice::ClassifiedModelResponse response;
  {
    // The channel closes at the end of this block, so the stop below need not
    // wait for an idle client connection.
    auto stub = modelservice::ModelClassificationService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    // Without a deadline a service that never answers would hang the test; with one, the call ends
    // with a failed status.
    context.set_deadline(std::chrono::system_clock::now() + 60s);
    const grpc::Status status = stub->ClassifyModels(&context, request, &response);
    // An ASSERT leaves the test at once, so a failed call is reported by its own message and not
    // as 48 missing lines.
    ASSERT_TRUE(status.ok()) << status.error_message();
  }

  // The answer has an error text of its own beside the gRPC status, so an OK status alone does not
  // prove that this is empty.
  EXPECT_EQ(response.error_message(), "");
  EXPECT_EQ(response.available_properties_size(), 5);
  // The request asks for no particular form and the service is started with a port only, so this
  // also pins the default: the tree is filled and the flat groups stay empty.
  EXPECT_EQ(response.classified_groups_size(), 0);
  // Checked by hand against the ordering rules: providers gemini, openai,
  // anthropic, then all others by version and name, interleaved; leaves cut
  // wherever the client's provider text, the type or the variant changes.
  const std::vector<std::string> expected = {
      "gemini > Flash Lite > Gemini 2.0 Flash Lite: gemini-2.0-flash-lite",
      "gemini > Flash > Gemini 2.0 Flash: gemini-2.0-flash",
      "openrouter > Flash > Gemini 2.0 Flash: google/gemini-2.0-flash-001",
      "gemini > Flash > Gemini 1.5 Flash: gemini-1.5-flash",
      "google > Flash > Gemini 1.5 Flash: gemini-1.5-flash-8b",
      "gemini > Pro > Gemini 2.5 Pro: gemini-2.5-pro",
      "gemini > Pro > Gemini 1.5 Pro: gemini-1.5-pro",
      "gemini > Pro > Gemini 1.0 Pro: gemini-1.0-pro-vision",
      "gemini > Thinking > Gemini 2.0 Thinking: gemini-2.0-flash-thinking-exp",
      "gemini > Image Generation > Image Generation: imagen-3.0-generate-002",
      "gemini > Embedding > Embedding: text-embedding-004",
      "openai > Mini > O1 Mini: o1-mini",
      "openai > Mini > GPT-4o Mini: gpt-4o-mini",
      "openrouter > Mini > GPT-4o Mini: openai/gpt-4o-mini",
      "openai > Mini > O 3: o3-mini",
      "openai > O Series > O1: o1",
      "OpenAI > O Series > O1: o1-preview",
      "openai > GPT 4.5 > GPT-4.5: gpt-4.5-preview",
      "openai > GPT 4 > GPT-4o: gpt-4o chatgpt-4o-latest",
      "OpenAI > GPT 4 > GPT-4o: gpt-4o-2024-08-06",
      "openai > GPT 4 > GPT 4: gpt-4",
      "openai > GPT 4 > GPT-4 Turbo: gpt-4-turbo",
      "openai > GPT 3.5 > GPT 3.5: gpt-3.5-turbo",
      "openai > Image Generation > Image Generation: dall-e-3",
      "openai > Standard > General 1: whisper-1",
      "openai > Embedding > Embedding: text-embedding-3-small",
      "openrouter > Sonnet > Claude 3.5: anthropic/claude-3.5-sonnet",
      "anthropic > Sonnet > Claude 3.0: claude-3-5-sonnet-20241022 claude-3-7-sonnet-20250219",
      "anthropic > Opus > Claude 3.0: claude-3-opus-20240229",
      "anthropic > Haiku > Claude 3.0: claude-3-haiku-20240307",
      "Anthropic > Haiku > Claude 3.0: claude-3-5-haiku-latest",
      "anthropic > Standard > Claude 2.0: claude-2.1",
      "anthropic > Standard > Claude Instant: claude-instant-1.2",
      "openrouter > Standard > General 2.5.72: qwen-2.5-72b-instruct",
      "mistral > Standard > General 2501: codestral-2501",
      "cohere > Standard > General: command-r-plus",
      "openrouter > Standard > General 1: deepseek/deepseek-r1",
      "deepseek > Standard > General: deepseek-chat",
      "google > Standard > Gemma 2 2.27: gemma-2-27b-it",
      "other > Standard > General 2: my-finetune-v2",
      "Meta > Standard > General 3.1.8: llama-3.1-8b-instant",
      "meta > Vision > General 3.2.11: meta-llama/Llama-3.2-11B-Vision-Instruct",
      "meta > Standard > General 3.3.70: llama-3.3-70b-instruct",
      "mistral > Standard > General 2411: mistral-large-2411",
      "mistral > Standard > General: mistral-small-latest",
      "Mistral > Standard > General 8.7.32768: mixtral-8x7b-32768",
      "mistral > Standard > General 12.2409: pixtral-12b-2409",
      "stability > Image Generation > Image Generation: stable-diffusion-xl",
  };
  // The 48 lines hold all 50 models, as two leaves carry two each. Comparing whole vectors makes a
  // lost, repeated or moved model fail, and a changed order too. In the General leaves the version
  // is made of the numbers in the id, joined by dots: mixtral-8x7b-32768 gives 8.7.32768,
  // qwen-2.5-72b-instruct gives 2.5.72, and command-r-plus, having none, gives plain General.
  EXPECT_EQ(Render(response), expected);

  // The default action of SIGTERM kills a process, which is not an exit with code 0, so the next
  // check shows that the service catches the signal and ends in order within 30 seconds.
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(30s), 0);
}

}  // namespace
}  // namespace integration
