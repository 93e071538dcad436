#include "formats/json_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace formats {
namespace {

using Event = JsonReader::Event;

// The events of `text` as one line each, the text fed in pieces of
// `pieceBytes`: names and numbers with their text, a fault with its kind
// and offset.
std::string Events(std::string_view text, size_t pieceBytes) {
  JsonReader reader(/*decode=*/false);
  std::string events;
  for (size_t at = 0; at < text.size(); at += pieceBytes) {
    reader.Feed(text.substr(at, pieceBytes), /*last=*/false);
    for (Event event = reader.Next(); event != Event::kMore; event = reader.Next()) {
      events += std::to_string(static_cast<int>(event));
      if (event == Event::kName) events += " " + std::string(reader.name());
      if (event == Event::kNumber) events += " " + std::string(reader.text());
      if (event == Event::kFault) {
        return events + " fault " + std::to_string(static_cast<int>(reader.fault().kind)) + "@" +
               std::to_string(reader.fault().offset);
      }
      events += "\n";
    }
  }
  for (Event event = reader.Finish();; event = reader.Finish()) {
    events += std::to_string(static_cast<int>(event));
    if (event != Event::kNumber) break;
    events += " " + std::string(reader.text()) + "\n";
  }
  return events;
}

// However the text is cut, the reader tells the same events, a name cut in
// two included.
TEST(JsonReaderTest, TheEventsDoNotDependOnThePieces) {
  const char* texts[] = {
      "{\"models\" : [ {\"id\":\"a\\\"b\", \"n\":[1,-2.5e3,true,null]},\n{} ], \"x\":{}}",
      "[[],[{}],\"s\",0]",
      "12",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\" 1}",
      "[1]x",
      "[tru]",
      "{\"a\":[",
  };
  for (const char* text : texts) {
    const std::string whole = Events(text, std::string_view(text).size());
    for (size_t pieceBytes = 1; pieceBytes < std::string_view(text).size(); ++pieceBytes) {
      SCOPED_TRACE(std::string(text) + " in pieces of " + std::to_string(pieceBytes));
      EXPECT_EQ(Events(text, pieceBytes), whole);
    }
  }
  // Each value is told ahead (0) and when read: {, name, number, } and the end.
  EXPECT_EQ(Events("{\"ab\":-1}", 3), "0\n1\n5 ab\n0\n7 -1\n3\n11");
  EXPECT_EQ(Events("[1,]", 4), "0\n2\n0\n7 1\n0\n13 fault 1@3");
}

}  // namespace
}  // namespace formats
