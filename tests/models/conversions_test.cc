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
  EXPECT_TRUE(TextFormat::ParseFromString(R"pb(
    id: "gpt-4o" name: "GPT-4o" context_size: 128000 max_tokens: 4096 provider: "OpenAI"
    display_name: "GPT 4o" description: "omni" cost_per_token: 0.00003
    capabilities: "vision" capabilities: "chat"
    family: "GPT" type: "GPT 4" series: "GPT" variant: "GPT-4o"
    is_default: true is_multimodal: true is_experimental: true version: "4.0"
    metadata { key: "tier" value: "paid" } metadata { key: "deprecated" value: "true" }
  )pb", &wire));
  return wire;
}

TEST(ConversionsTest, WireModelToRecordCopiesEveryFieldAndKeepsTheProviderTwice) {
  const ModelRef model = ModelFromProto(FullWireModel());
  EXPECT_EQ(model->ID, "gpt-4o");
  EXPECT_EQ(model->Name, "GPT-4o");
  EXPECT_EQ(model->ContextSize, 128000);
  EXPECT_EQ(model->MaxTokens, 4096);
  EXPECT_EQ(model->Provider, "OpenAI");
  EXPECT_EQ(model->OriginalProvider, "OpenAI");
  EXPECT_EQ(model->DisplayName, "GPT 4o");
  EXPECT_EQ(model->Description, "omni");
  EXPECT_EQ(model->CostPerToken, 0.00003);
  EXPECT_EQ(model->Capabilities, (std::vector<std::string>{"vision", "chat"}));
  EXPECT_EQ(model->Family, "GPT");
  EXPECT_EQ(model->Type, "GPT 4");
  EXPECT_EQ(model->Series, "GPT");
  EXPECT_EQ(model->Variant, "GPT-4o");
  EXPECT_TRUE(model->IsDefault);
  EXPECT_TRUE(model->IsMultimodal);
  EXPECT_TRUE(model->IsExperimental);
  EXPECT_EQ(model->Version, "4.0");
  EXPECT_EQ(model->Metadata, (std::map<std::string, std::string>{{"deprecated", "true"}, {"tier", "paid"}}));
}

TEST(ConversionsTest, RoundTripGivesTheSameWireModel) {
  const modelservice::Model original = FullWireModel();
  const ModelRef model = ModelFromProto(original);

  modelservice::Model copied;
  ModelToProto(*model, &copied);
  EXPECT_TRUE(MessageDifferencer::Equals(copied, original)) << copied.DebugString();

  // The moving conversion yields the same message.
  modelservice::Model moved;
  MoveModelToProto(*model, &moved);
  EXPECT_TRUE(MessageDifferencer::Equals(moved, original)) << moved.DebugString();
}

TEST(ConversionsTest, WireProviderIsTheRecordsProviderNotTheOriginal) {
  Model model;
  model.ID = "o1";
  model.Provider = "openai";
  model.OriginalProvider = "OpenAI";
  modelservice::Model wire;
  ModelToProto(model, &wire);
  EXPECT_EQ(wire.provider(), "openai");
}

TEST(ConversionsTest, DecodingKeepsTheLastValueOfARepeatedMetadataKey) {
  modelservice::Model first, second;
  (*first.mutable_metadata())["k"] = "one";
  (*second.mutable_metadata())["k"] = "two";
  // Two encodings concatenated decode as one model whose map got "k" twice.
  const std::string bytes = first.SerializeAsString() + second.SerializeAsString();
  modelservice::Model merged;
  ASSERT_TRUE(merged.ParseFromString(bytes));
  EXPECT_EQ(ModelFromProto(merged)->Metadata, (std::map<std::string, std::string>{{"k", "two"}}));
}

TEST(ConversionsTest, ListsKeepTheirOrder) {
  modelservice::LoadedModelList wire;
  for (const char* id : {"c", "a", "b"}) wire.add_models()->set_id(id);
  const ModelList list = ModelsFromProto(wire.models());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->ID, "c");
  EXPECT_EQ(list[1]->ID, "a");
  EXPECT_EQ(list[2]->ID, "b");
  EXPECT_TRUE(ModelsFromProto(modelservice::LoadedModelList().models()).empty());
}

TEST(ConversionsTest, PropertyCopiesAllFieldsInOrder) {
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

TEST(ConversionsTest, GroupCarriesTheWholeTree) {
  auto a = std::make_shared<Model>();
  a->ID = "a";
  a->Provider = "openai";
  a->OriginalProvider = "OpenAI";
  auto b = std::make_shared<Model>();
  b->ID = "b";
  auto leaf1 = std::make_shared<HierarchicalModelGroup>(HierarchicalModelGroup{"version", "V1", {a, b}, {}});
  auto leaf2 = std::make_shared<HierarchicalModelGroup>(HierarchicalModelGroup{"version", "V2", {b}, {}});
  auto type = std::make_shared<HierarchicalModelGroup>(HierarchicalModelGroup{"type", "T", {}, {leaf1, leaf2}});
  HierarchicalModelGroup root{"provider", "OpenAI", {}, {type}};

  modelservice::HierarchicalModelGroup expected;
  ASSERT_TRUE(TextFormat::ParseFromString(R"pb(
    group_name: "provider" group_value: "OpenAI"
    children {
      group_name: "type" group_value: "T"
      children { group_name: "version" group_value: "V1" models { id: "a" provider: "openai" } models { id: "b" } }
      children { group_name: "version" group_value: "V2" models { id: "b" } }
    }
  )pb", &expected));

  modelservice::HierarchicalModelGroup copied;
  GroupToProto(root, &copied);
  EXPECT_TRUE(MessageDifferencer::Equals(copied, expected)) << copied.DebugString();
  EXPECT_EQ(a->ID, "a");  // Copying leaves the records intact.

  HierarchicalModelGroup single{"provider", "p", {}, {std::make_shared<HierarchicalModelGroup>(
                                                        HierarchicalModelGroup{"version", "v", {a}, {}})}};
  modelservice::HierarchicalModelGroup moved;
  MoveGroupToProto(single, &moved);
  EXPECT_EQ(moved.children(0).models(0).id(), "a");
  EXPECT_EQ(moved.children(0).models(0).provider(), "openai");
}

}  // namespace
}  // namespace models
