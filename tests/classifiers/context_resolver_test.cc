#include "classifiers/context_resolver.h"

#include <gtest/gtest.h>

#include <string>

namespace classifiers {
namespace {

TEST(ContextResolverTest, SizesByTableAndFamily) {
  const struct {
    const char* name;
    int64_t size;
  } cases[] = {
      {"claude-3-5-sonnet-20241022", 200000},
      {"claude-2.1", 100000},
      {"claude-instant-1.2", 100000},
      {"GPT-3.5-Turbo", 4096},
      {"gpt-3.5-turbo-instruct", 4096},
      {"gpt-3.5-16k", 16385},
      {"gpt-3.5", 4096},
      {"gpt-4", 8192},
      {"o1-preview", 32768},
      {"o1-mini", 32768},
      {"gemini-2.0-pro-exp", 2000000},
      {"gemini-2.0-flash-lite-001", 1000000},
      {"gemini-1.0-ultra", 32768},
      {"gemini-1.5-ultra", 1000000},
      {"gemini-2.0-ultra", 1000000},
      {"gemini-2.5-pro", 0},
      {"llama-3-70b", 0},
      {"", 0},
      // Names holding several keys: the longest key decides.
      {"gpt-4o", 128000},
      {"GPT-4O-MINI", 128000},
      {"chatgpt-4o-latest", 128000},
      {"gpt-4-32k", 32768},
      {"gpt-4-32k-0613", 32768},
      {"gpt-4-turbo-2024-04-09", 128000},
      {"gpt-4-vision-preview", 128000},
      {"gpt-4.5-preview", 128000},
      {"gpt-3.5-turbo-16k", 16385},
      {"gpt-4-0613", 8192},
      {"claude-3.5-sonnet-latest", 200000},
  };
  const ContextResolver resolver;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolver.GetContextSize(LowerCasedName(c.name)), c.size);
  }
}

// The size a model carries in an answer: only Gemini models sent without a
// size get one, by exact identifier first, else the engine's size.
TEST(AnswerContextSizeTest, OnlyGeminiModelsWithoutASizeGetOne) {
  struct Case {
    const char* id;
    const char* classifiedProvider;
    int32_t sent;
    int64_t classified;
    int32_t expected;
  } cases[] = {
      {"gemini-1.5-pro", "gemini", 0, 777, 1000000},  // The exact identifier's size wins.
      {"gemini-2.0-pro", "gemini", 0, 2000000, 1000000},
      {"gemini-2.5-pro", "gemini", 0, 0, 1000000},
      {"gemini-1.0-pro-vision", "gemini", 0, 0, 32768},
      {"gemini-1.5-pro", "gemini", 8192, 777, 8192},  // The client's size stays.
      {"gemini-1.5-pro", "gemini", -3, 777, -3},
      {"GEMINI-1.5-PRO", "gemini", 0, 777, 777},  // Identifiers compare exactly.
      {"GEMINI-1.5-PRO", "gemini", 0, 0, 0},
      {"gemini-ultra", "other", 0, 555, 555},  // Gemini by identifier alone.
      {"palm-2", "gemini", 0, 555, 555},       // Gemini by provider alone.
      {"", "gemini", 0, 777, 0},               // No identifier, no size.
      {"gpt-4o", "openai", 0, 128000, 0},      // Not Gemini: the client's value.
      {"gpt-4o", "openai", 4096, 128000, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " sent " + std::to_string(c.sent));
    EXPECT_EQ(AnswerContextSize(c.sent, c.id, LowerCasedName(c.id), c.classifiedProvider, c.classified), c.expected);
  }
}

}  // namespace
}  // namespace classifiers
