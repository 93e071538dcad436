#include "models/conversions.h"

#include <string>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

namespace models {
namespace {

using google::protobuf::TextFormat;
using google::protobuf::util::MessageDifferencer;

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

}  // namespace
}  // namespace models
