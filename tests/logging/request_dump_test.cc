/*
 * Pins the JSON text of a request dump, from single numbers and strings up to a whole protobuf
 * request. The append functions write onto a string the caller passes in, so each case starts with
 * an empty one. RequestToJson returns a result that holds either text or an error, and the tests
 * check ok() before reading either. Comparisons are byte for byte, so indentation, field order and
 * escapes all count.
 */
#include "logging/request_dump.h"

#include <cmath>
#include <limits>
#include <string>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "models/proto/models.pb.h"

namespace logging {
namespace {

TEST(RequestDumpTest, NumbersTakeTheShortestRoundTripForm) {
  // Plain digits are used from 1e-6 up to just below 1e21, and an exponent outside that range,
  // with no padding zero and with a plus sign when positive. The nextafter rows sit one double
  // below each limit: the upper one needs 16 nines to round-trip, and five zeros fill the
  // remaining places.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.00003, "0.00003"},
      {123456789, "123456789"},
      {0.000001, "0.000001"},  // 1e-6 itself is still plain.
      {std::nextafter(1e-6, 0.0), "9.999999999999997e-7"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},  // Shortest digits, then zeros.
      {123.456, "123.456"},
      {1234567, "1234567"},
      {0, "0"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    AppendJsonNumber(c.value, out);
    EXPECT_EQ(out, c.text);
  }
}

TEST(RequestDumpTest, TextsAreEscapedForJsonAndHtml) {
  struct Case {
    const char* id;
    std::string input;
    std::string json;
  } cases[] = {
      {"plain", "gpt-4o", R"("gpt-4o")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"html", "<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"short escapes", "a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {"other controls", std::string("\x01\x1f\0x", 4), R"("\u0001\u001f\u0000x")"},
      {"delete and C1 controls cannot reach the log raw", "a\x7f\u0085\u009b\u00a0",
       "\"a\\u007f\\u0085\\u009b\u00a0\""},
      {"non-ASCII stays", "Ünïcødé 模型 🤖", "\"Ünïcødé 模型 🤖\""},
      {"line separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"invalid UTF-8", "a\377b\342\202", R"("a\ufffdb\ufffd\ufffd")"},
      {"encoded surrogate and overlong form", "\355\240\200\300\257", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string out;
    AppendJsonString(c.input, out);
    EXPECT_EQ(out, c.json);
  }
}

TEST(RequestDumpTest, EmptyRequestIsAnEmptyObject) {
  const base::Result<std::string> json = RequestToJson(modelservice::LoadedModelList());
  ASSERT_TRUE(json.ok()) << json.error();
  // An empty list of models leaves out its key as well, rather than writing an empty array.
  EXPECT_EQ(json.value(), "{}");
}

TEST(RequestDumpTest, WholeRequestInFieldOrderWithDefaultsLeftOut) {
  modelservice::LoadedModelList request;
  // The metadata keys are given as b, a, B, é and must come out in byte order: B (0x42), a (0x61),
  // b (0x62), é (0xc3 first). Empty strings inside the list and the map are kept, since only a
  // field's own default is left out. The third model's negative zero cost counts as a default too,
  // although AppendJsonNumber writes "-0" for that value.
  constexpr char kRequest[] = R"pb(
    models {
      id: "gpt-4o" name: "GPT <4o>" context_size: 128000 max_tokens: -1 provider: "openai"
      display_name: "d" description: "line\nbreak" cost_per_token: 1e-7
      capabilities: "vision" capabilities: ""
      family: "f" type: "t" series: "s" variant: "v"
      is_default: true is_multimodal: true is_experimental: true version: "4.0"
      metadata { key: "b" value: "2" } metadata { key: "a" value: "" }
      metadata { key: "B" value: "3" } metadata { key: "é" value: "4" }
    }
    models {}
    models { id: "x" cost_per_token: -0.0 is_default: false }
    default_model: "gpt-4o"
  )pb";
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(kRequest, &request));
  const base::Result<std::string> json = RequestToJson(request);
  ASSERT_TRUE(json.ok()) << json.error();
  EXPECT_EQ(json.value(), R"({
  "models": [
    {
      "id": "gpt-4o",
      "name": "GPT \u003c4o\u003e",
      "context_size": 128000,
      "max_tokens": -1,
      "provider": "openai",
      "display_name": "d",
      "description": "line\nbreak",
      "cost_per_token": 1e-7,
      "capabilities": [
        "vision",
        ""
      ],
      "family": "f",
      "type": "t",
      "series": "s",
      "variant": "v",
      "is_default": true,
      "is_multimodal": true,
      "is_experimental": true,
      "version": "4.0",
      "metadata": {
        "B": "3",
        "a": "",
        "b": "2",
        "é": "4"
      }
    },
    {},
    {
      "id": "x"
    }
  ],
  "default_model": "gpt-4o"
})");
}

TEST(RequestDumpTest, NonFiniteCostCannotBeWritten) {
  struct Case {
    double cost;
    const char* error;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    modelservice::LoadedModelList request;
    // A valid model comes first, so the error has to come from the second one, and one bad cost
    // fails the whole dump.
    request.add_models()->set_id("ok");
    request.add_models()->set_cost_per_token(c.cost);
    const base::Result<std::string> json = RequestToJson(request);
    ASSERT_FALSE(json.ok());
    EXPECT_EQ(json.error(), c.error);
  }
}

}  // namespace
}  // namespace logging
