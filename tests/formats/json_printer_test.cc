// The fast JSON printer against protobuf's printer: whatever it accepts, it
// must print character for character as protobuf does; real answers must be
// accepted, or the fast path is lost.
#include "formats/json_printer.h"

#include <cmath>
#include <limits>
#include <string>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <gtest/gtest.h>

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

std::string Printed(const JsonAnswerPrinter& printer, std::string_view answer) {
  std::string json;
  {
    google::protobuf::io::StringOutputStream out(&json);
    EXPECT_TRUE(printer.Print(answer, &out));
  }
  return json;
}

// Checks that `answer` is accepted and printed as protobuf prints it.
void ExpectPrintedAsProtobuf(const JsonAnswerPrinter& printer, std::string_view answer) {
  ASSERT_TRUE(printer.CanPrint(answer));
  std::string expected;
  ASSERT_TRUE(ProtobufJson(answer, &expected));
  EXPECT_EQ(Printed(printer, answer), expected);
}

void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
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
      if (c < 0xD800 || c > 0xDFFF) AppendUtf8(c, text);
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

TEST(JsonPrinterTest, DeclinesWhatItDoesNotKnow) {
  const JsonAnswerPrinter printer;
  const std::string kAnswers[] = {
      std::string("\x2a\x00", 2),                          // field 5: unknown
      std::string("\x20\x01", 2),                          // field 4 as a varint
      std::string("\x1a\x02\xC3\x28", 4),                  // error message, not UTF-8
      std::string("\x1a\x05\x61", 3),                      // cut short
      std::string("\x22\x02\x1a", 3),                      // a group cut short
      std::string("\x22\x06\x1a\x04\xa2\x01\x01\x0a", 8),  // a map entry without its value... and cut
      std::string("\x22\x07\x1a\x05\xa2\x01\x02\x0a\x00", 9),
      std::string("\x22\x02\x00\x00", 4),  // a zero tag inside a group
      std::string("\x12\x02\xff\xff", 4),  // a property whose bytes hold no tag
      std::string("\x9a\x00\x00", 3),      // the error message's tag in two bytes
  };
  for (const std::string& answer : kAnswers) {
    SCOPED_TRACE(answer);
    EXPECT_FALSE(printer.CanPrint(answer));
  }
}

}  // namespace
}  // namespace formats
