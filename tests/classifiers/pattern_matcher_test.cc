/*
 * Checks what PatternMatcher reads from a model name: provider, series, version, type and display
 * variant. Both tests are tables whose rows name a matcher as text, and RunMatcher turns that text
 * into the call, so one loop can drive every method. The first test goes through the matchers one
 * by one; the second picks names that fit several keys of a table search. In both, an empty
 * expected string means that the matcher finds nothing.
 */
#include "classifiers/pattern_matcher.h"

#include <gtest/gtest.h>

#include <string>

namespace classifiers {
namespace {

// One row: the matcher to call, the text to give it and the answer. The strings are literals, so
// rows can be copied freely, and the answer is compared by content, not by pointer.
struct MatchCase {
  const char* matcher;
  const char* name;
  const char* expected;
};

// Each matcher by the name the cases use.
std::string_view RunMatcher(const PatternMatcher& m, std::string_view matcher, std::string_view text) {
  // This matcher gets the text exactly as the row spells it; the others below share one
  // lower-cased name. What is returned is a view that outlives `name`, so a matcher added here
  // must not answer with text held by `name` or by a temporary.
  if (matcher == "providerByName") return m.matchProviderByName(text);
  const LowerCasedName name(text);
  if (matcher == "providerByPattern") return m.matchProviderByPattern(name);
  if (matcher == "seriesByPattern") return m.matchSeriesByPattern(name);
  if (matcher == "typeByPattern") return m.matchTypeByPattern(name);
  if (matcher == "claudeVersion") return m.matchClaudeVersion(name);
  if (matcher == "geminiVersion") return m.matchGeminiVersion(name);
  if (matcher == "openAIType") return m.matchOpenAIType(name);
  if (matcher == "anthropicType") return m.matchAnthropicType(name);
  if (matcher == "geminiType") return m.matchGeminiType(name);
  if (matcher == "openAIVariant") return m.matchOpenAIVariant(name);
  if (matcher == "anthropicVariant") return m.matchAnthropicVariant(name);
  if (matcher == "geminiVariant") return m.buildGeminiVariant(name);
  // A misspelt matcher has to fail here: the empty view returned next would otherwise satisfy a
  // row that expects "".
  ADD_FAILURE() << "unknown matcher " << matcher;
  return {};
}

// The matchers judge the same name differently, so a changed row for one says nothing about
// another. "gemini-pro" has version "Gemini 1.0", the fallback when no number is found, but its
// variant is "Gemini Pro" without a number.
TEST(PatternMatcherTest, Matchers) {
  // Several rows hold more than one hint and fix which one wins: "gemini-2.0-flash-thinking-exp"
  // is Thinking, not Flash, and "gemini-2.5-pro-2.0" is version 2.5. Others fix how a number must
  // be written: "claude-3.5-sonnet" gives "Claude 3.5", while "claude-3-5-sonnet", with a hyphen,
  // gives "Claude 3.0".
  const MatchCase cases[] = {
      {"providerByName", "openai", "openai"},
      {"providerByName", "mistral", "mistral"},
      {"providerByName", "google", ""},
      {"providerByName", "openrouter", ""},
      {"providerByName", "", ""},
      {"providerByPattern", "gemini-pro", "gemini"},
      {"providerByPattern", "text-davinci-o1x", "openai"},
      {"providerByPattern", "qwen-72b", ""},
      {"providerByPattern", "", ""},
      {"claudeVersion", "claude-instant-1.2", "Claude 1"},
      {"claudeVersion", "claude3-opus", "Claude 3"},
      {"claudeVersion", "claude-2", "Claude 2"},
      {"claudeVersion", "claude-sonnet-4", ""},
      {"geminiVersion", "gemini-pro", "Gemini 1.0"},
      {"geminiVersion", "gemini-exp-1206", "Gemini 1.0"},
      {"geminiVersion", "gemini-1.5-flash-002", "Gemini 1.5"},
      {"geminiVersion", "x2.0y", "Gemini 2.0"},
      {"geminiVersion", "gemini-2.5-pro-2.0", "Gemini 2.5"},
      {"geminiType", "gemma-2-9b", "Gemma"},
      {"geminiType", "gemini-2.0-flash-thinking-exp", "Thinking"},
      {"geminiType", "gemini flash lite", "Flash Lite"},
      {"geminiType", "gemini-1.5-pro", "Pro"},
      {"geminiType", "gemini-exp-1206", "Standard"},
      {"openAIType", "gpt-4o-mini", "Mini"},
      {"openAIType", "o1-mini", "Mini"},
      {"openAIType", "o3", "O Series"},
      {"openAIType", "chatgpt-4o-latest", "GPT 4"},
      {"openAIType", "gpt-4.5-preview", "GPT 4.5"},
      {"openAIType", "gpt3.5-turbo", "GPT 3.5"},
      {"openAIType", "babbage-002", "Standard"},
      {"anthropicType", "claude-3-opus", "Opus"},
      {"anthropicType", "claude-3.5-sonnet", "Sonnet"},
      {"anthropicType", "claude-3-haiku", "Haiku"},
      {"anthropicType", "claude-2.1", "Standard"},
      {"openAIVariant", "gpt-4.5-preview", "GPT-4.5"},
      {"openAIVariant", "gpt-4o-mini", "GPT-4o Mini"},
      {"openAIVariant", "chatgpt-4o-latest", "GPT-4o"},
      {"openAIVariant", "gpt-4-turbo-preview", "GPT-4 Turbo"},
      {"openAIVariant", "gpt-4-vision-preview", "GPT-4 Vision"},
      {"openAIVariant", "o1-mini", "O1 Mini"},
      {"openAIVariant", "o1-preview", "O1"},
      {"openAIVariant", "gpt-4-0613", ""},
      {"openAIVariant", "gpt-3.5-turbo", ""},
      {"anthropicVariant", "claude-3.7-sonnet", "Claude 3.7"},
      {"anthropicVariant", "claude-3.5-sonnet", "Claude 3.5"},
      {"anthropicVariant", "claude-3-5-sonnet", "Claude 3.0"},
      {"anthropicVariant", "claude-2.1", "Claude 2.0"},
      {"anthropicVariant", "claude-instant-1.2", "Claude Instant"},
      {"anthropicVariant", "claude-sonnet-4", ""},
      {"geminiVariant", "gemini-pro", "Gemini Pro"},
      {"geminiVariant", "gemini-exp-1206", ""},
      {"geminiVariant", "gemma-2-9b", ""},
      {"geminiVariant", "gemini-2.0-flash-thinking-exp", "Gemini 2.0 Thinking"},
      {"geminiVariant", "gemini-1.5-flash-002", "Gemini 1.5 Flash"},
      {"geminiVariant", "gemini-2.0-flash lite", "Gemini 2.0 Flash Lite"},
      {"geminiVariant", "gemini-1.0", "Gemini 1.0"},
      {"typeByPattern", "tts-1", "Embedding"},
      {"typeByPattern", "llava-multimodal", "Vision"},
      {"typeByPattern", "qwen-72b", ""},
      {"seriesByPattern", "gemma-2-9b", "Gemma 2"},
      {"seriesByPattern", "claude-instant-1.2", "Claude 1"},
      {"seriesByPattern", "qwen-72b", ""},
  };
  const PatternMatcher matcher;
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.matcher) + "(" + c.name + ")");
    // A mismatch does not stop the loop, so one run reports every failing row, each under its own
    // trace.
    EXPECT_EQ(RunMatcher(matcher, c.matcher, c.name), c.expected);
  }
}

// Names that hit substrings of several keys: the key with the longest
// matching substring wins, and on equal length the key listed first.
TEST(PatternMatcherTest, TableSearchesAreDeterministic) {
  // Length beats position: in "gpt-4o-mini", "gpt-4" has five characters and "mini" four, so the
  // type is "GPT 4", although openAIType calls the same name "Mini". In "claude-2-claude-3" both
  // hits have eight characters, and the answer is "Claude 3" although "claude-2" stands first in
  // the name: ties follow the order of the table, not of the text.
  const MatchCase cases[] = {
      {"providerByPattern", "llama-2-7b-chat-gptq", "meta"},
      {"providerByPattern", "mixtral-8x7b-instruct-gptq", "mistral"},
      {"providerByPattern", "gemini-pro-o1", "gemini"},
      {"providerByPattern", "gemini-vs-claude", "anthropic"},
      {"providerByPattern", "google-dall-e", "openai"},
      {"typeByPattern", "gpt-4.5", "GPT 4.5"},
      {"typeByPattern", "gpt-4o-mini", "GPT 4"},
      {"typeByPattern", "o1-mini", "Mini"},
      {"typeByPattern", "o3-mini", "Mini"},
      {"typeByPattern", "o3-pro", "Pro"},
      {"typeByPattern", "gemini-2.0-flash-lite", "Flash Lite"},
      {"typeByPattern", "opus-haiku", "Haiku"},
      {"typeByPattern", "mini-opus", "Mini"},
      {"seriesByPattern", "claude-3-gemini-1.5", "Gemini 1.5"},
      {"seriesByPattern", "claude-2-claude-3", "Claude 3"},
  };
  const PatternMatcher matcher;
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.matcher) + "(" + c.name + ")");
    // Asking the same matcher three times shows that one search leaves nothing behind that alters
    // the next.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(RunMatcher(matcher, c.matcher, c.name), c.expected);
  }
}

}  // namespace
}  // namespace classifiers
