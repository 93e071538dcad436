// The fast JSON transcoder against protobuf's JSON parser: whatever it
// accepts, it must encode byte for byte as protobuf does; what it declines
// goes to protobuf, so declining is always safe, but the common shapes must
// be accepted or the fast path is lost.
#include "formats/plain_json.h"

#include <string>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <gtest/gtest.h>

#include "tests/fixtures/model_mix.h"

namespace formats {
namespace {

// protobuf's own transcoding of `json` (without a byte order mark, and a
// bare array wrapped as the models member, as the streaming path does);
// false when it refuses the text.
bool ProtobufBytes(std::string json, std::string* bytes) {
  if (json.starts_with("\xEF\xBB\xBF")) json.erase(0, 3);
  const size_t first = json.find_first_not_of(" \t\r\n");
  // A text of whitespace alone leaves first at npos and is passed on as it is. Whitespace before
  // the bracket stays inside the wrapper: " [ ]" becomes {"models": [ ]}, which is still valid
  // JSON.
  if (first != std::string::npos && json[first] == '[') json = "{\"models\":" + json + "}";
  // The resolver finds message types by name in the descriptors linked into the program, so no
  // LoadedModelList object is built on the way from JSON to bytes.
  std::unique_ptr<google::protobuf::util::TypeResolver> resolver(
      google::protobuf::util::NewTypeResolverForDescriptorPool("type.googleapis.com",
                                                               google::protobuf::DescriptorPool::generated_pool()));
  google::protobuf::io::ArrayInputStream in(json.data(), static_cast<int>(json.size()));
  bytes->clear();
  google::protobuf::io::StringOutputStream out(bytes);
  return google::protobuf::util::JsonToBinaryStream(resolver.get(), "type.googleapis.com/modelservice.LoadedModelList",
                                                    &in, &out)
      .ok();
}

// Result of one run of the fast transcoder. The bytes count for something just when accepted is
// true; after a decline the tests ignore them.
struct Transcoded {
  bool accepted = false;
  std::string bytes;
  size_t models = 0;
};

Transcoded Fast(std::string_view json) {
  Transcoded result;
  // A new transcoder for each text keeps one case from influencing the next.
  PlainJsonTranscoder transcoder;
  result.accepted = transcoder.Transcode(json, {}, &result.bytes, &result.models);
  return result;
}

TEST(PlainJsonTest, AcceptedTextsEncodeAsProtobufDoes) {
  // The number cases sit on edges: the context sizes are the largest and smallest int32, and
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so both encoders must round it
  // alike. Other texts repeat a member or mix camelCase and snake_case names, and both must settle
  // the repeats the same way.
  const char* const kTexts[] = {
      R"({"models":[]})",
      R"({})",
      R"([])",
      " \r\n\t[ ] \n",
      "\xEF\xBB\xBF[{\"id\":\"a\"}]",
      R"({"models":[{}]})",
      R"({"models":[{"id":"gpt-4o","name":"GPT-4o","provider":"openai"},{"id":"b"}]})",
      R"({"defaultProvider":"openai","models":[{"id":"a"}],"default_model":"a","models":[{"id":"b"}]})",
      R"([{"id":"","contextSize":0,"maxTokens":-0,"isDefault":false,"is_multimodal":true}])",
      R"([{"context_size":2147483647,"max_tokens":-2147483648}])",
      R"([{"costPerToken":0},{"costPerToken":-0},{"costPerToken":-0.0},{"costPerToken":0e5}])",
      R"([{"costPerToken":1E2},{"costPerToken":-1.5e-3},{"costPerToken":4.9999999999999996e-06}])",
      R"([{"costPerToken":9007199254740993},{"costPerToken":123456789012345678901234567890}])",
      R"([{"id":"\u00e9\/\"\\\b\f\n\r\t","name":"\ud83d\ude00 é 日本"}])",
      R"([{"id":"a","id":"b","capabilities":["x"],"capabilities":["y",""]}])",
      R"([{"capabilities":[]},{"metadata":{}},{"metadata":{"":"","b":"1","a":"2"}}])",
      R"([{"metadata":{"a":"1"}},{"metadata":{"a":"2"}}])",
      R"([{"displayName":"d","display_name":"e","family":"f","type":"t","series":"s","variant":"v","version":"1"}])",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    const Transcoded fast = Fast(text);
    // These are EXPECTs, so one failing text does not hide the results of those after it.
    EXPECT_TRUE(fast.accepted);
    std::string expected;
    EXPECT_TRUE(ProtobufBytes(text, &expected));
    EXPECT_EQ(fast.bytes, expected);
  }
}

// Declined: protobuf either refuses these (and words the error) or accepts
// them with rules of its own.
TEST(PlainJsonTest, DeclinesWhatItDoesNotWrite) {
  const char* const kTexts[] = {
      "",
      "   ",
      "gpt-4o",
      R"({"models":null})",
      R"({"models":[null]})",
      R"({"models":[5]})",
      R"({"x":1})",
      R"([{"x":1}])",
      R"([{"id":null}])",
      R"([{"id":5}])",
      R"([{"contextSize":"12"}])",
      R"([{"contextSize":1e3}])",
      R"([{"contextSize":1.0}])",
      R"([{"contextSize":2147483648}])",
      R"([{"contextSize":01}])",
      R"([{"costPerToken":1e400}])",
      R"([{"costPerToken":1e-400}])",
      R"([{"costPerToken":.5}])",
      R"([{"isDefault":"true"}])",
      R"([{"id":"\ud800"}])",
      R"([{"id":"\udc00x"}])",
      R"([{"id":"\x"}])",
      "[{\"id\":\"a\tb\"}]",
      "[{\"id\":\"\xC3\x28\"}]",
      "[{\"id\":\"\xED\xA0\x80\"}]",
      R"([{"i\u0064":"a"}])",
      R"([{"metadata":{"a":"1","a":"2"}}])",
      R"([{"metadata":{"a":"1"},"metadata":{"a":"2"}}])",
      R"([{"metadata":{"a":null}}])",
      R"([{"capabilities":[null]}])",
      R"([{"capabilities":"chat"}])",
      R"([{"id":"a"},])",
      R"([{"id":"a"}] x)",
      R"([{"id":"a"})",
      R"({"models":[{"id":"a"}])",
      R"({"models":[],})",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    // Just the refusal is checked; whether protobuf would accept the text makes no difference
    // here.
    EXPECT_FALSE(Fast(text).accepted);
  }
}

TEST(PlainJsonTest, ProtobufsOwnPrintingOfTheMixIsAccepted) {
  const modelservice::LoadedModelList list = fixtures::RealisticModels(2000);
  for (const bool spaced : {false, true}) {
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = spaced;
    // The two rounds differ in spacing and in names: compact text uses costPerToken, spaced text
    // uses cost_per_token, so both spellings are read over the whole mix.
    options.preserve_proto_field_names = spaced;
    std::string json;
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(list, &json, options).ok());
    const Transcoded fast = Fast(json);
    ASSERT_TRUE(fast.accepted) << spaced;
    EXPECT_EQ(fast.models, 2000u);
    std::string expected;
    ASSERT_TRUE(ProtobufBytes(json, &expected));
    EXPECT_EQ(fast.bytes, expected);
    modelservice::LoadedModelList parsed;
    ASSERT_TRUE(parsed.ParseFromString(fast.bytes));
    // Agreement with protobuf's parser shows that both read the JSON alike; comparing with the
    // source list shows that no value was lost between printing and reading.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(parsed, list));
  }
}

}  // namespace
}  // namespace formats
