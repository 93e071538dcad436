/*
 * Exercises the HTTP layer's decisions by calling them directly, with no socket or server
 * involved. The checks follow a request through its stages: method and target become a route or a
 * ready reply, the content type is accepted or refused, and the body is read into serialized
 * protobuf bytes. The other side is covered too: call outcomes and errors become statuses with
 * JSON bodies, and the tally of unknown models becomes a JSON list. Replies and encoded requests
 * are mostly judged by parsing them back with protobuf rather than by comparing text. The tests
 * share no state, so they can run in any order.
 */
#include "http/api.h"

#include <optional>
#include <string>
#include <utility>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "classifiers/classifier.h"
#include "models/proto/models.pb.h"

namespace http {
namespace {

// A zero status asserts only that some Route came back, not which endpoint it names. For refusals
// both the status and the Allow value are compared.
TEST(ApiTest, RoutesOfMethodsAndPaths) {
  // The page's files, for the paths that are neither API nor health.
  const PageHas pageHas = [](std::string_view path) { return path == "/" || path == "/app.js"; };
  // Whether the path exists is settled before the method is blamed: PUT /app.js?v=2 gives 405
  // because the page has /app.js, while DELETE /no-such.js gives 404. The predicate above matches
  // exact paths, so the first of these also needs the query cut off before the page is asked.
  struct Case {
    const char* method;
    const char* target;
    int status;  // 0: routed
    const char* allow;
  } cases[] = {
      {"POST", "/v1/models:classify", 0, ""},
      {"POST", "/v1/models:classify?x=1", 0, ""},
      {"POST", "/v1/models:group", 0, ""},
      {"GET", "/v1/properties", 0, ""},
      {"POST", "/v1/models:explain", 0, ""},
      {"GET", "/v1/knowledge", 0, ""},
      {"HEAD", "/v1/unknown", 0, ""},
      {"GET", "/v1/models:explain", 405, "POST"},
      {"POST", "/v1/knowledge", 405, "GET, HEAD"},
      {"GET", "/healthz", 0, ""},
      {"GET", "/", 0, ""},
      {"GET", "/app.js", 0, ""},
      {"HEAD", "/healthz", 0, ""},
      {"HEAD", "/app.js", 0, ""},
      {"GET", "/v1/models:classify", 405, "POST"},
      {"HEAD", "/v1/models:group", 405, "POST"},
      {"POST", "/healthz", 405, "GET, HEAD"},
      {"POST", "/", 405, "GET, HEAD"},
      {"PUT", "/app.js?v=2", 405, "GET, HEAD"},
      {"GET", "/v1/models", 404, ""},
      {"HEAD", "/v1", 404, ""},
      {"POST", "/v2/x", 404, ""},  // no endpoint and no file: unknown, whatever the method
      {"DELETE", "/no-such.js", 404, ""},
      {"GET", "/v2/x", 0, ""},                   // the page's to answer, with its 404
      {"POST", "/V1/models:classify", 404, ""},  // paths are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    std::variant<Route, Reply> found = FindRoute(c.method, c.target, pageHas);
    if (c.status == 0) {
      EXPECT_TRUE(std::holds_alternative<Route>(found));
      continue;
    }
    // Must be an ASSERT: std::get on a variant holding a Route would throw.
    ASSERT_TRUE(std::holds_alternative<Reply>(found));
    EXPECT_EQ(std::get<Reply>(found).status, static_cast<unsigned>(c.status));
    EXPECT_EQ(std::get<Reply>(found).allow, c.allow);
  }
}

// Labels of the request metrics: a route, never the path a client wrote.
TEST(ApiTest, RoutePatternsAreFewWhateverThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/v1/models:classify", "/v1/models:classify"},
      {"/v1/models:group?pretty=1", "/v1/models:group"},
      {"/v1/models:explain", "/v1/models:explain"},
      {"/v1/unknown?top=5", "/v1/unknown"},
      {"/healthz", "/healthz"},
      {"/metrics?name[]=x", "/metrics"},
      {"/v1/models:classify/extra", "/v1/*"},
      {"/v1", "/v1/*"},
      {"/", "/*"},
      {"/app.js", "/*"},
      {"/no/such/page/12345", "/*"},
      {"", "/*"},
  };
  for (const auto& [target, pattern] : cases) EXPECT_EQ(RoutePattern(target), pattern) << target;
  // No page predicate is given, so /metrics has to be recognised without one.
  EXPECT_TRUE(std::holds_alternative<Route>(FindRoute("GET", "/metrics", nullptr)));
  EXPECT_EQ(std::get<Reply>(FindRoute("POST", "/metrics", nullptr)).status, 405u);
}

TEST(ApiTest, ContentTypesTakenAndRefused) {
  // Case and parameters do not count: Application/JSON; charset=utf-8 is taken as
  // application/json. A null result means the type is accepted.
  for (const char* taken : {"", "application/json", "Application/JSON; charset=utf-8", "text/plain;charset=UTF-8",
                            "application/x-ndjson", "application/x-www-form-urlencoded"}) {
    EXPECT_EQ(CheckContentType(taken), nullptr) << taken;
  }
  for (const char* refused : {"application/xml", "multipart/form-data; boundary=x", "json"}) {
    std::unique_ptr<Reply> reply = CheckContentType(refused);
    ASSERT_NE(reply, nullptr) << refused;
    EXPECT_EQ(reply->status, 415u);
  }
}

// Every error body is one JSON object of three members, whatever the message holds.
TEST(ApiTest, ErrorBodiesAreJson) {
  // The quote, backslash, tab and control character must be escaped for the body to parse at all;
  // the two last bytes are one UTF-8 character, which must come back unchanged.
  const Reply reply = ErrorReply(GrpcCode::kInvalidArgument, "a \"quote\", a \\, a tab\t, a \x01 and \xC3\xA9");
  EXPECT_EQ(reply.status, 400u);
  google::protobuf::Struct parsed;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(reply.body, &parsed).ok()) << reply.body;
  EXPECT_EQ(parsed.fields().at("code").number_value(), 3);
  EXPECT_EQ(parsed.fields().at("message").string_value(), "a \"quote\", a \\, a tab\t, a \x01 and \xC3\xA9");
  EXPECT_EQ(parsed.fields().at("details").list_value().values_size(), 0);
  // A status given explicitly is used in place of the one derived from the code.
  EXPECT_EQ(ErrorReply(GrpcCode::kResourceExhausted, "x", 413).status, 413u);
  EXPECT_EQ(ErrorReply(GrpcCode::kUnavailable, "x").status, 503u);
}

// Every way a call can end, as the HTTP face words it.
TEST(ApiTest, OutcomesAreWordedAsHttpStatuses) {
  struct Case {
    models::CallCode code;
    unsigned status;
    int grpcCode;
  };
  for (const Case& c : {Case{models::CallCode::kInvalidRequest, 400, 3}, Case{models::CallCode::kTooLarge, 413, 8},
                        Case{models::CallCode::kCancelled, 499, 1}, Case{models::CallCode::kInternal, 500, 13}}) {
    const Reply reply = ReplyOf({c.code, "why", 7});
    EXPECT_EQ(reply.status, c.status) << c.grpcCode;
    // Fixes the member order and the lack of spaces. The comma after the number matters: without
    // it, code 1 would also be found in a body with code 13.
    EXPECT_NE(reply.body.find("\"code\":" + std::to_string(c.grpcCode) + ",\"message\":\"why\""), std::string::npos)
        << reply.body;
    EXPECT_EQ(reply.models, std::optional<size_t>(7));
  }
}

TEST(ApiTest, CallBodiesAreReadIntoTheCallsRequests) {
  base::Result<serving::EncodedRequest, models::CallOutcome> read =
      ReadCallBody(Endpoint::kClassify, "gpt-4o\nclaude-3-opus\n", 10);
  ASSERT_TRUE(read.ok()) << read.error().message;
  modelservice::LoadedModelList list;
  ASSERT_TRUE(list.ParseFromString(std::string(read.value().bytes.view())));
  EXPECT_EQ(list.models_size(), 2);
  EXPECT_TRUE(read.value().whole);

  // JSON is read one model past the most asked for, and no further.
  read = ReadCallBody(Endpoint::kExplain, R"([{"id": "a"}, {"id": "b"}, {"id": "c"}, {"id": "d"}])", 2);
  ASSERT_TRUE(read.ok());
  // ParseFromString clears the message first, so the two models of the earlier body are not added
  // to these.
  ASSERT_TRUE(list.ParseFromString(std::string(read.value().bytes.view())));
  // With a limit of 2, the third model is kept as proof that the limit was passed and the fourth
  // is left out, which is why the result is not whole.
  EXPECT_EQ(list.models_size(), 3);
  EXPECT_FALSE(read.value().whole);

  struct Refused {
    Endpoint endpoint;
    std::string body;
    std::string says;
  };
  for (const Refused& c :
       {Refused{Endpoint::kClassify, "[{\"id\": \"a\",}]", "line 1"},
        Refused{Endpoint::kGroup, "[{\"id\": \"a\"}]", "/v1/models:classify"},
        Refused{Endpoint::kGroup, "{\"models\": [}", "line 1"}, Refused{Endpoint::kGroup, "{\"criteria\": 3}", ""}}) {
    read = ReadCallBody(c.endpoint, std::string(c.body), 10);
    ASSERT_FALSE(read.ok()) << c.body;
    EXPECT_EQ(read.error().code, models::CallCode::kInvalidRequest) << c.body;
    EXPECT_NE(read.error().message.find(c.says), std::string::npos) << c.body << ": " << read.error().message;
  }
}

// Identifiers are the clients' text: the list stays JSON whatever they hold.
TEST(ApiTest, UnknownModelsAreListedAsJson) {
  const serving::CurrentHandler handler(
      std::make_shared<const handlers::ModelClassificationHandler>(classifiers::NewModelClassifier(), false, nullptr));
  serving::UnknownModelTally tally;
  handlers::UnknownModels call;
  // The repeated identifier is noted twice within one call, so three notes must come out as two
  // entries, the first with count 2.
  for (const char* id : {"a \"quoted\"\tname\x01", "a \"quoted\"\tname\x01", "plain"}) call.Note(id, "other", 0);
  tally.Record(call);
  const Reply reply = Api(handler, &tally).Unknown();
  EXPECT_EQ(reply.status, 200u);
  google::protobuf::Struct parsed;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(reply.body, &parsed).ok()) << reply.body;
  const google::protobuf::ListValue& list = parsed.fields().at("unknown").list_value();
  ASSERT_EQ(list.values_size(), 2);
  EXPECT_EQ(list.values(0).struct_value().fields().at("id").string_value(), "a \"quoted\"\tname\x01");
  EXPECT_EQ(list.values(0).struct_value().fields().at("count").number_value(), 2);
  EXPECT_EQ(list.values(1).struct_value().fields().at("id").string_value(), "plain");
  // Without a tally there is no list to serve, and the answer is 404 rather than an empty list.
  EXPECT_EQ(Api(handler).Unknown().status, 404u);
}

}  // namespace
}  // namespace http
