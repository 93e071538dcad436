/*
 * Feeds JSON texts to a scanner and checks what it reports: the line on which each model begins,
 * the span of each model's text, or the first fault with its line and column. Every text goes
 * through twice, whole and one byte at a time, and both runs must give the same result, so
 * whatever the scanner carries from one piece to the next is tested too. Most tests go through
 * Scan, which stops feeding at the first failure and gathers the results in an Outcome; the span
 * test drives its own scanner because it has to turn span recording on.
 */
#include "formats/json_scanner.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace formats {
namespace {

// What a scan leaves behind. An accepted text has an empty error; modelLines counts lines from 1
// and holds one entry per model, in text order.
struct Outcome {
  std::string error;
  std::vector<uint32_t> modelLines;
};

// Scans `text` whole, or one byte at a time, as pieces of a stream arrive.
Outcome Scan(std::string_view text, ModelsAt where, bool bytewise) {
  JsonScanner scanner(where);
  bool ok = true;
  if (bytewise) {
    for (size_t i = 0; ok && i < text.size(); ++i) ok = scanner.Scan(text.substr(i, 1));
  } else {
    ok = scanner.Scan(text);
  }
  // Finish is called only when every piece was accepted, so that a failed piece's error is the one
  // read below. Its own result can be dropped because a failure there shows in error() as well, as
  // the cases of texts that end too early rely on.
  if (ok) (void)scanner.Finish();
  Outcome outcome{scanner.error(), {}};
  for (size_t i = 0; i < scanner.models(); ++i) outcome.modelLines.push_back(scanner.ModelLine(i));
  return outcome;
}

TEST(JsonScannerTest, WellFormedTextsAndWhereTheirModelsBegin) {
  struct Case {
    const char* id;
    ModelsAt where;
    std::string text;
    std::vector<uint32_t> modelLines;
  } cases[] = {
      {"list", ModelsAt::kModelsMember, "{\"models\":[{\"id\":\"a\"},\n{\"id\":\"b\"}]}", {1, 2}},
      {"array", ModelsAt::kTopArray, "[\n {\"id\":\"a\"},\n\n {\"id\":\"b\"}\n]\n", {2, 4}},
      {"models after other members; nested \"models\" keys do not count",
       ModelsAt::kModelsMember,
       "{\"defaultProvider\":\"x\",\"modelsX\":[1],\n"
       "\"models\":[\n{\"metadata\":{\"models\":\"[]\"},\"x\":{\"models\":[1]}}]}",
       {3}},
      {"empty list", ModelsAt::kModelsMember, "{\"models\":[]}", {}},
      {"no models member", ModelsAt::kModelsMember, "{}", {}},
      {"every kind of value",
       ModelsAt::kTopArray,
       "[{\"a\":[-0.5e+3,0,12,1E-2,true,false,null,\"\\u00e9\\n\\\"\\/\"],"
       "\"b\":\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}]",
       {1}},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.id) + (bytewise ? ", byte by byte" : ""));
      const Outcome outcome = Scan(c.text, c.where, bytewise);
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.modelLines, c.modelLines);
    }
  }
}

// Columns count bytes from 1 and point at the byte that settles the fault. For 1e400 that is the
// ']' in column 7, since the number might go on until then; for C3 28 it is the second byte, in
// column 4. When the text just ends, the position is that of its last byte: column 2 for "[1".
TEST(JsonScannerTest, TheFirstFaultIsNamedByLineAndColumn) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"{\"models\":[}", "line 1, column 12: expected a value, found '}'"},
      {"[\n\n  x]", "line 3, column 3: expected a value, found 'x'"},
      {"{\"a\" 1}", "line 1, column 6: expected ':' after the member name, found '1'"},
      {"{\"a\":1,}", "line 1, column 8: expected a member name in double quotes, found '}'"},
      {"{a:1}", "line 1, column 2: expected a member name in double quotes, found 'a'"},
      {"[1,]", "line 1, column 4: expected a value, found ']'"},
      {"[1}", "line 1, column 3: expected ',' or ']', found '}'"},
      {"{\"a\":1]", "line 1, column 7: expected ',' or '}', found ']'"},
      {"[01]", "line 1, column 3: expected ',' or ']', found '1'"},
      {"[1.]", "line 1, column 4: expected a digit after '.', found ']'"},
      {"[1e]", "line 1, column 4: expected a digit in the exponent, found ']'"},
      {"[-]", "line 1, column 3: expected a digit after '-', found ']'"},
      {"[1e400]", "line 1, column 7: the number 1e400 is too large"},
      {"[tru]", "line 1, column 5: expected \"true\", found ']'"},
      {"[\"a\x01\"]", "line 1, column 4: control character byte 0x01 in a string (write it as an escape)"},
      {"[\"a\nb\"]", "line 1, column 4: control character a line end in a string (write it as an escape)"},
      {"[\"\\q\"]", "line 1, column 4: invalid escape '\\q' in a string"},
      {"[\"\\u12G4\"]", "line 1, column 7: expected four hexadecimal digits after \\u, found 'G'"},
      {"[\"\xC3\x28\"]", "line 1, column 4: invalid UTF-8 in a string"},
      {"[\"\xC0\xAF\"]", "line 1, column 3: invalid UTF-8 in a string"},
      {"[\"\xED\xA0\x80\"]", "line 1, column 4: invalid UTF-8 in a string"},
      {"[\"\xC3\"]", "line 1, column 4: invalid UTF-8 in a string"},
      {"[\xC3\xA9]", "line 1, column 2: expected a value, found byte 0xC3"},
      {"[1] 2", "line 1, column 5: unexpected '2' after the end of the JSON document"},
      {"[1", "line 1, column 2: the text ends before the JSON document is complete"},
      {"{\"models\":[{\"id\":\"a\"}", "line 1, column 21: the text ends before the JSON document is complete"},
  };
  // Read as a list, so that the arrays at the top are no models.
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(c.text + (bytewise ? ", byte by byte" : ""));
      EXPECT_EQ(Scan(c.text, ModelsAt::kModelsMember, bytewise).error, c.error);
    }
  }
}

// Where each model's text is, for reading the models again one by one.
TEST(JsonScannerTest, SpansAreWhereEachModelsTextIs) {
  const std::string text = "{\"defaultProvider\":\"x\",\"models\":[ {\"id\":\"a\",\"m\":{\"k\":[1]}} ,\nnull,{}]}";
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "byte by byte" : "whole");
    JsonScanner scanner(ModelsAt::kModelsMember, /*recordSpans=*/true);
    bool ok = true;
    // The step is either one byte or the whole length, so the same loop makes a single pass for
    // the whole text.
    for (size_t i = 0; ok && i < text.size(); i += bytewise ? 1 : text.size()) {
      ok = scanner.Scan(text.substr(i, bytewise ? 1 : text.size()));
    }
    ASSERT_TRUE(ok && scanner.Finish()) << scanner.error();
    std::vector<std::string> models;
    for (size_t i = 0; i < scanner.models(); ++i) {
      // A span counts from the start of the whole text, also when it came in pieces, and its end
      // is one past the last byte. The blank before the comma therefore belongs to no model, while
      // the null has a span of its own.
      const JsonScanner::Span span = scanner.ModelSpan(i);
      models.push_back(text.substr(span.begin, span.end - span.begin));
    }
    EXPECT_EQ(models, (std::vector<std::string>{"{\"id\":\"a\",\"m\":{\"k\":[1]}}", "null", "{}"}));
  }
}

// A model written as anything but an object (its identifier alone, say) is
// named where it stands; a null is skipped, as protobuf's parser skips it.
TEST(JsonScannerTest, AModelThatIsNoObjectIsNamed) {
  // Models are numbered from 0, lines and columns from 1, and a negative number is named at its
  // minus sign. The last two rows expect no error: a null among the models passes, and so do the
  // string and number in "other", because that array is not the list of models.
  struct Case {
    ModelsAt where;
    std::string text;
    const char* error;
  } cases[] = {
      {ModelsAt::kTopArray, "[\"gpt-4o\",\"o3\"]",
       "line 1, column 2: models[0] is a string, but a model must be an object, such as {\"id\":\"gpt-4o\"}"},
      {ModelsAt::kModelsMember, "{\"models\":[{\"id\":\"a\"},\n 42]}",
       "line 2, column 2: models[1] is a number, but a model must be an object, such as {\"id\":\"gpt-4o\"}"},
      {ModelsAt::kTopArray, "[{}, -1]",
       "line 1, column 6: models[1] is a number, but a model must be an object, such as {\"id\":\"gpt-4o\"}"},
      {ModelsAt::kTopArray, "[{\"id\":\"a\"},false]",
       "line 1, column 13: models[1] is a boolean, but a model must be an object, such as {\"id\":\"gpt-4o\"}"},
      {ModelsAt::kTopArray, "[[{\"id\":\"a\"}]]",
       "line 1, column 2: models[0] is an array, but a model must be an object, such as {\"id\":\"gpt-4o\"}"},
      {ModelsAt::kModelsMember, "{\"models\":[null,{\"id\":\"a\"}]}", ""},
      {ModelsAt::kModelsMember, "{\"other\":[\"x\",1],\"models\":[]}", ""},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(c.text + (bytewise ? ", byte by byte" : ""));
      EXPECT_EQ(Scan(c.text, c.where, bytewise).error, c.error);
    }
  }
}

}  // namespace
}  // namespace formats
