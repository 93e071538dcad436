/*
 * Checks how a model identifier is cut down to the name that knowledge entries are matched
 * against. NormalizeIdentifier takes lower-cased text and gives two forms, one still dated and one
 * without its date or revision, together with a record of the pieces it took off. DescribeRemoved
 * turns that record into the text shown to users. Whether capitals were changed is known only to
 * the caller, who passes it in as a flag.
 */
#include "knowledge/identifier.h"

#include <string>

#include <gtest/gtest.h>

namespace knowledge {
namespace {

// One row traced: "bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0" loses the host, region
// and vendor at the front and the tag "v1:0" at the end, which gives the named form. Taking off
// the snapshot 20250219 then gives the base. The description lists the pieces in that same order.
TEST(NormalizeIdentifierTest, RemovesWhatGatewaysAndCataloguesAdd) {
  struct Case {
    std::string_view id;  // already lower-cased
    // The name as the provider writes it: hosts, organisations and tags are gone, but dates,
    // revisions and "-latest" stay.
    std::string_view named;
    // The named form without its snapshot, revision or "-latest". It equals the named form when
    // there is nothing of that kind to remove.
    std::string_view base;
    std::string_view removed;  // DescribeRemoved without case
  } cases[] = {
      {"gpt-4o", "gpt-4o", "gpt-4o", ""},
      {"openrouter/anthropic/claude-3.5-sonnet", "claude-3.5-sonnet", "claude-3.5-sonnet",
       "host openrouter, organisation anthropic"},
      {"openrouter/deepseek/deepseek-r1:free", "deepseek-r1", "deepseek-r1",
       "host openrouter, organisation deepseek, tag free"},
      {"bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0", "claude-3-7-sonnet-20250219", "claude-3-7-sonnet",
       "host bedrock, region us, vendor anthropic, tag v1:0, snapshot 20250219"},
      {"anthropic.claude-3-haiku-20240307-v1:0", "claude-3-haiku-20240307", "claude-3-haiku",
       "vendor anthropic, tag v1:0, snapshot 20240307"},
      {"meta.llama3-1-70b-instruct-v1:0", "llama3-1-70b-instruct", "llama3-1-70b-instruct", "vendor meta, tag v1:0"},
      {"fireworks_ai/accounts/fireworks/models/deepseek-v3", "deepseek-v3", "deepseek-v3", "host fireworks_ai"},
      {"together_ai/meta-llama/llama-3.3-70b-instruct-turbo", "llama-3.3-70b-instruct-turbo",
       "llama-3.3-70b-instruct-turbo", "host together_ai, organisation meta-llama"},
      {"vertex_ai/claude-3-5-sonnet@20240620", "claude-3-5-sonnet@20240620", "claude-3-5-sonnet",
       "host vertex_ai, snapshot 20240620"},
      {"azure/gpt-4o-2024-08-06", "gpt-4o-2024-08-06", "gpt-4o", "host azure, snapshot 2024-08-06"},
      {"gpt-4-0613", "gpt-4-0613", "gpt-4", "snapshot 0613"},
      {"mistral-large-2411", "mistral-large-2411", "mistral-large", "snapshot 2411"},
      {"claude-3-5-sonnet-latest", "claude-3-5-sonnet-latest", "claude-3-5-sonnet", "latest"},
      {"gemini-1.5-pro-002", "gemini-1.5-pro-002", "gemini-1.5-pro", "revision 002"},
      {"gemini-2.5-pro-preview-05-06", "gemini-2.5-pro-preview-05-06", "gemini-2.5-pro-preview", "snapshot 05-06"},
      {"command-r-08-2024", "command-r-08-2024", "command-r", "snapshot 08-2024"},
      {"llama3.1:8b", "llama3.1", "llama3.1", "tag 8b"},
      // Numbers that are part of the name stay.
      {"deepseek-v3", "deepseek-v3", "deepseek-v3", ""},
      {"qwen3-235b-a22b", "qwen3-235b-a22b", "qwen3-235b-a22b", ""},
      {"gpt-3.5-turbo-16k", "gpt-3.5-turbo-16k", "gpt-3.5-turbo-16k", ""},
      {"o1-2024-12-17", "o1-2024-12-17", "o1", "snapshot 2024-12-17"},
      {"phi-3-5", "phi-3-5", "phi-3-5", ""},
      // Nothing is emptied.
      {"", "", "", ""},
      {"openrouter/", "openrouter/", "openrouter/", ""},
      {"-latest", "-latest", "-latest", ""},
      {":free", ":free", ":free", ""},
      {"us.anthropic.", "us.anthropic.", "us.anthropic.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    const NormalizedIdentifier normalized = NormalizeIdentifier(c.id);
    EXPECT_EQ(normalized.named, c.named);
    EXPECT_EQ(normalized.base, c.base);
    // The flag is false because the ids in the table are lower case already, so no description may
    // begin with "case".
    EXPECT_EQ(DescribeRemoved(normalized, false), c.removed);
  }
}

TEST(NormalizeIdentifierTest, SaysWhenCaseChanged) {
  const NormalizedIdentifier normalized = NormalizeIdentifier("groq/llama-3.1-8b-instant");
  // The case comes before the pieces, and the next line shows that it stands alone, with no comma,
  // when nothing else was removed.
  EXPECT_EQ(DescribeRemoved(normalized, true), "case, host groq");
  EXPECT_EQ(DescribeRemoved(NormalizeIdentifier("o3"), true), "case");
}

TEST(NormalizeIdentifierTest, KeepsNormalizingPastTheRecordedPieces) {
  // Ten path segments and a date are more than the record has room for.
  const std::string id = "a/b/c/d/e/f/g/h/i/j/model-2024-01-01";
  const NormalizedIdentifier normalized = NormalizeIdentifier(id);
  EXPECT_EQ(normalized.base, "model");
  // The count stops at the limit while the cutting goes on: the base above has lost even its date,
  // which is the last piece. A full record must therefore never end the normalizing early.
  EXPECT_EQ(normalized.removedCount, NormalizedIdentifier::kMaxRemoved);
}

}  // namespace
}  // namespace knowledge
