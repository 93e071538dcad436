// The fast JSON printer against protobuf's printer: whatever it accepts, it
// must print character for character as protobuf does; real answers must be
// accepted, or the fast path is lost; what it declines, protobuf's printer
// must be able to finish from the text already handed on.
#include "formats/json_printer.h"

#include <cmath>
#include <limits>
#include <string>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "formats/answer_json.h"
#include "modelclassify/modelclassify.h"
#include "models/proto/models.pb.h"
#include "tests/fixtures/model_mix.h"

namespace formats {
namespace {

// protobuf's printing of `answer`; false when it refuses it.
bool ProtobufJson(std::string_view answer, std::string* json) {
  std::unique_ptr<google::protobuf::util::TypeResolver> resolver(
      google::protobuf::util::NewTypeResolverForDescriptorPool("type.googleapis.com",
                                                               google::protobuf::DescriptorPool::generated_pool()));
  google::protobuf::io::ArrayInputStream in(answer.data(), static_cast<int>(answer.size()));
  json->clear();
  google::protobuf::io::StringOutputStream out(json);
  return google::protobuf::util::BinaryToJsonStream(
             resolver.get(), "type.googleapis.com/modelservice.ClassifiedModelResponse", &in, &out)
      .ok();
}

// Checks that `answer` is accepted and printed as protobuf prints it, into
// a string (after the text already there) and to a stream.
void ExpectPrintedAsProtobuf(const JsonAnswerPrinter& printer, std::string_view answer) {
  std::string expected;
  ASSERT_TRUE(ProtobufJson(answer, &expected));
  std::string json = "before";
  ASSERT_EQ(printer.Print(answer, &json), JsonAnswerPrinter::Outcome::kPrinted);
  EXPECT_EQ(json, "before" + expected);
  json.clear();
  size_t written = 0;
  {
    google::protobuf::io::StringOutputStream out(&json);
    ASSERT_EQ(printer.Print(answer, &out, &written), JsonAnswerPrinter::Outcome::kPrinted);
  }
  EXPECT_EQ(json, expected);
  EXPECT_EQ(written, expected.size());
}

TEST(JsonPrinterTest, AnswersOfTheLibraryArePrintedAsProtobufPrintsThem) {
  const JsonAnswerPrinter printer;
  const modelclassify::Classifier classifier;
  const std::string request = fixtures::RealisticModels(2000).SerializeAsString();
  std::string answer, error;
  ASSERT_TRUE(classifier.ClassifyModels(request, &answer, &error)) << error;
  ExpectPrintedAsProtobuf(printer, answer);

  modelservice::ClassificationCriteria criteria;
  criteria.add_properties("provider");
  criteria.add_properties("capability");
  ExpectPrintedAsProtobuf(
      printer, classifier.ClassifyModelsWithCriteria(fixtures::RealisticModels(500), criteria).SerializeAsString());

  ExpectPrintedAsProtobuf(printer, "");
}

// Every code point, a few thousand to a string, in the names of tree groups.
TEST(JsonPrinterTest, StringsAreEscapedAsProtobufEscapesThem) {
  const JsonAnswerPrinter printer;
  modelservice::ClassifiedModelResponse response;
  for (uint32_t code = 0; code <= 0x10FFFF; code += 4096) {
    std::string text;
    for (uint32_t c = code; c < code + 4096 && c <= 0x10FFFF; ++c) {
      if (c < 0xD800 || c > 0xDFFF) base::AppendUtf8(c, text);
    }
    response.add_hierarchical_groups()->set_group_name(text);
  }
  ExpectPrintedAsProtobuf(printer, response.SerializeAsString());
}

TEST(JsonPrinterTest, NumbersAndRepeatedFieldsArePrintedAsProtobufPrintsThem) {
  const JsonAnswerPrinter printer;
  modelservice::ClassifiedModelResponse response;
  modelservice::HierarchicalModelGroup* group = response.add_hierarchical_groups();
  for (const double cost :
       {1e-06, 0.1, 1e21, 1e20, 123456789.0, 5e-324, 1.7976931348623157e308, -0.0, 4.9999999999999996e-06, 100.0, 1e15,
        1e16, 123456789012345678.0, 1e-05, 0.30000000000000004, 1.0 / 3, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    modelservice::Model* model = group->add_models();
    model->set_cost_per_token(cost);
    model->set_context_size(-5);
    model->set_max_tokens(std::numeric_limits<int32_t>::max());
    model->set_is_default(true);
    model->add_capabilities("chat");
    model->add_capabilities("");
    (*model->mutable_metadata())["a"] = "";
    (*model->mutable_metadata())[""] = "x";
  }
  group->add_children()->add_children();
  response.add_available_properties()->add_possible_values("v");
  response.set_error_message("none");
  ExpectPrintedAsProtobuf(printer, response.SerializeAsString());

  // Encodings that protobuf's serializer does not make but its printer
  // prints as they come: defaults written out, a repeated field broken up,
  // a singular field twice, a bool above 1.
  for (const std::string& model :
       {std::string("\x18\x00\x0a\x00\x70\x00\x41\0\0\0\0\0\0\0\0", 15), std::string("\x4a\x01x\x0a\x01y\x4a\x01z", 9),
        std::string("\x0a\x01i\x0a\x01j", 6), std::string("\x70\x02", 2)}) {
    const std::string answer = "\x22" + std::string(1, static_cast<char>(model.size() + 2)) + "\x1a" +
                               std::string(1, static_cast<char>(model.size())) + model;
    SCOPED_TRACE(answer);
    ExpectPrintedAsProtobuf(printer, answer);
  }
}

// What the printer does not know is declined where it is met. Text handed
// to a stream before that (here at every member's end) is protobuf's own, so
// that PrintAnswerJson can let protobuf finish it.
TEST(JsonPrinterTest, DeclinesWhatItDoesNotKnow) {
  const JsonAnswerPrinter printer(/*flushBytes=*/1);
  struct Case {
    std::string answer;
    std::string handedOn;  // the text handed to a stream before the decline
  };
  const Case kCases[] = {
      {std::string("\x2a\x00", 2), ""},                          // field 5: unknown
      {std::string("\x20\x01", 2), ""},                          // field 4 as a varint
      {std::string("\x1a\x02\xC3\x28", 4), ""},                  // error message, not UTF-8
      {std::string("\x1a\x05\x61", 3), ""},                      // cut short
      {std::string("\x22\x02\x1a", 3), ""},                      // a group cut short
      {std::string("\x22\x06\x1a\x04\xa2\x01\x01\x0a", 8), ""},  // a map entry without its value... and cut
      {std::string("\x22\x07\x1a\x05\xa2\x01\x02\x0a\x00", 9), ""},
      {std::string("\x22\x02\x00\x00", 4), ""},  // a zero tag inside a group
      {std::string("\x12\x02\xff\xff", 4), ""},  // a property whose bytes hold no tag
      {std::string("\x9a\x00\x00", 3), ""},      // the error message's tag in two bytes
      {std::string("\x0a\x00\x8a\x00", 4), ""},  // a second flat group, its tag in two bytes
      // Declined after some members: a group's name, then its value's tag in
      // two bytes; a whole group, then a model whose metadata entry is value
      // first. protobuf prints both.
      {std::string("\x22\x07\x0a\x01g\x92\x00\x01v", 9), R"({"hierarchicalGroups":[{"groupName":"g")"},
      {std::string("\x22\x03\x0a\x01g\x22\x0c\x1a\x0a\x0a\x01m\xa2\x01\x04\x12\x00\x0a\x00", 19),
       R"({"hierarchicalGroups":[{"groupName":"g"},{"models":[{"id":"m")"},
  };
  for (const auto& [answer, handedOn] : kCases) {
    SCOPED_TRACE(::testing::PrintToString(answer));
    std::string json;
    EXPECT_EQ(printer.Print(answer, &json), JsonAnswerPrinter::Outcome::kDeclined);
    json.clear();
    size_t written = 0;
    {
      google::protobuf::io::StringOutputStream out(&json);
      EXPECT_EQ(printer.Print(answer, &out, &written), JsonAnswerPrinter::Outcome::kDeclined);
    }
    json.resize(written);
    EXPECT_EQ(json, handedOn);
    std::string expected;
    if (ProtobufJson(answer, &expected)) {
      EXPECT_TRUE(expected.starts_with(json)) << expected;
    }
  }
}

// PrintAnswerJson lets protobuf's printer finish what ours declines, also
// after a first part went out, to a stream and into a string.
TEST(JsonPrinterTest, WhatIsDeclinedIsPrintedByProtobuf) {
  modelservice::ClassifiedModelResponse large;
  large.add_hierarchical_groups()->set_group_name(std::string(200 * 1024, 'g'));
  const std::string first = large.SerializeAsString();
  for (const std::string& answer : {first + std::string("\x22\x07\x0a\x01g\x92\x00\x01v", 9),
                                    first + std::string("\x22\x09\x1a\x07\xa2\x01\x04\x12\x00\x0a\x00", 11)}) {
    std::string expected;
    ASSERT_TRUE(ProtobufJson(answer, &expected));
    std::string json, error;
    {
      google::protobuf::io::StringOutputStream out(&json);
      ASSERT_TRUE(PrintAnswerJson(answer, &out, &error)) << error;
    }
    EXPECT_EQ(json, expected);
    json = "before";
    ASSERT_TRUE(PrintAnswerJson(answer, &json, &error)) << error;
    EXPECT_EQ(json, "before" + expected);
  }
  std::string json = "before", error;
  EXPECT_FALSE(PrintAnswerJson(std::string("\x1a\x05\x61", 3), &json, &error));
  EXPECT_EQ(json, "before");
  EXPECT_FALSE(error.empty());
}

// Every message prints as protobuf's MessageToJsonString prints it, the
// answer through the fast printer and any other message through protobuf's.
TEST(JsonPrinterTest, MessagesOfEveryTypePrintAsProtobufPrintsThem) {
  modelservice::ClassifiedModelResponse answer;
  modelservice::HierarchicalModelGroup* group = answer.add_hierarchical_groups();
  group->set_group_name("provider");
  group->set_group_value("openai \"quoted\"");
  group->add_models()->set_id("gpt-4o");
  modelservice::LoadedModelList list;
  list.add_models()->set_id("claude-3-opus");
  list.add_models()->set_context_size(200000);
  for (const google::protobuf::Message* message :
       {static_cast<const google::protobuf::Message*>(&answer), static_cast<const google::protobuf::Message*>(&list)}) {
    for (const bool indented : {false, true}) {
      google::protobuf::util::JsonPrintOptions options;
      options.add_whitespace = indented;
      std::string expected;
      ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*message, &expected, options).ok());
      std::string json = "before", error;
      ASSERT_TRUE(PrintMessageJson(*message, &json, &error, indented)) << error;
      EXPECT_EQ(json, "before" + expected) << message->GetTypeName() << " indented " << indented;
    }
  }
}

// A stream that takes a few bytes, then refuses.
class FullStream final : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  bool Next(void** data, int* size) override {
    if (given_ > 0) return false;
    *data = buffer_;
    *size = sizeof(buffer_);
    given_ += sizeof(buffer_);
    return true;
  }
  void BackUp(int count) override { given_ -= count; }
  int64_t ByteCount() const override { return given_; }

 private:
  char buffer_[16];
  int64_t given_ = 0;
};

TEST(JsonPrinterTest, TellsAStreamThatRefusesTheText) {
  const JsonAnswerPrinter printer(/*flushBytes=*/1);
  modelservice::ClassifiedModelResponse response;
  response.set_error_message(std::string(100, 'x'));
  FullStream out;
  size_t written = 0;
  EXPECT_EQ(printer.Print(response.SerializeAsString(), &out, &written), JsonAnswerPrinter::Outcome::kWriteFailed);
  EXPECT_EQ(written, 16u);
}

}  // namespace
}  // namespace formats
