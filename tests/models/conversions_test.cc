/*
 * Checks the copying of model and property records into their protobuf wire messages. The expected
 * messages are parsed from text instead of being built by the conversion, so a field it skips
 * shows up as a difference. The full record and the full wire model below have to be changed
 * together when a field is added.
 */
#include "models/conversions.h"

#include <string>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

namespace models {
namespace {

using google::protobuf::TextFormat;
using google::protobuf::util::MessageDifferencer;

// A wire model with every field set to a value other than its default.
modelservice::Model FullWireModel() {
  modelservice::Model wire;
  // EXPECT rather than ASSERT, because GoogleTest's fatal checks work only in functions returning
  // void.
  EXPECT_TRUE(TextFormat::ParseFromString(R"pb(
    id: "gpt-4o" name: "GPT-4o" context_size: 128000 max_tokens: 4096 provider: "OpenAI"
    display_name: "GPT 4o" description: "omni" cost_per_token: 0.00003
    capabilities: "vision" capabilities: "chat"
    family: "GPT" type: "GPT 4" series: "GPT" variant: "GPT-4o"
    is_default: true is_multimodal: true is_experimental: true version: "4.0"
    metadata { key: "tier" value: "paid" } metadata { key: "deprecated" value: "true" }
  )pb",
                                          &wire));
  return wire;
}

// A record holding every field of FullWireModel, and a provider text of the
// client's that differs from it.
Model FullRecord() {
  Model model;
  model.ID = "gpt-4o";
  model.Name = "GPT-4o";
  model.ContextSize = 128000;
  model.MaxTokens = 4096;
  model.Provider = "OpenAI";
  // Differs from Provider on purpose: were this text copied to the wire, the comparison with
  // "OpenAI" would fail.
  model.OriginalProvider = "openai (as sent)";
  model.DisplayName = "GPT 4o";
  model.Description = "omni";
  model.CostPerToken = 0.00003;
  model.Capabilities = {"vision", "chat"};
  model.Family = "GPT";
  model.Type = "GPT 4";
  model.Series = "GPT";
  model.Variant = "GPT-4o";
  model.IsDefault = true;
  model.IsMultimodal = true;
  model.IsExperimental = true;
  model.Version = "4.0";
  model.Metadata = {{"tier", "paid"}, {"deprecated", "true"}};
  return model;
}

TEST(ConversionsTest, RecordToWireCopiesEveryFieldWithTheRecordsProvider) {
  modelservice::Model wire;
  ModelToProto(FullRecord(), &wire);
  // Repeated fields are compared in order, so swapped capabilities would fail, while the order of
  // metadata entries does not matter.
  EXPECT_TRUE(MessageDifferencer::Equals(wire, FullWireModel())) << wire.DebugString();
}

TEST(ConversionsTest, EmptyRecordGivesAnEmptyWireModel) {
  modelservice::Model wire;
  ModelToProto(Model(), &wire);
  // A size of zero shows that no field, list item or metadata entry was written.
  EXPECT_EQ(wire.ByteSizeLong(), 0u);
}

TEST(ConversionsTest, PropertyCopiesAllFieldsInOrder) {
  // Filled by position, so the values must follow the order in which the struct declares its
  // fields. The possible values are out of alphabetical order, so sorting them on the way would be
  // noticed.
  const ClassificationProperty property{"type", "Model Type", "The type", {"Pro", "Flash Lite"}};
  modelservice::ClassificationProperty wire;
  PropertyToProto(property, &wire);
  modelservice::ClassificationProperty expected;
  ASSERT_TRUE(TextFormat::ParseFromString(
      R"pb(name: "type" display_name: "Model Type" description: "The type"
           possible_values: "Pro" possible_values: "Flash Lite")pb",
      &expected));
  EXPECT_TRUE(MessageDifferencer::Equals(wire, expected)) << wire.DebugString();
}

}  // namespace
}  // namespace models
