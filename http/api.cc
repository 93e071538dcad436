#include "http/api.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>

#include "formats/answer_json.h"
#include "formats/json_scanner.h"
#include "formats/message_types.h"
#include "formats/model_input.h"
#include "handlers/model_explanation.h"
#include "logging/call_summary.h"
#include "logging/request_dump.h"
#include "models/proto/grouping.pb.h"

namespace http {
namespace {

using models::CallCode;

GrpcCode CodeOf(CallCode code) {
  switch (code) {
    case CallCode::kOk: break;  // only errors are asked for
    case CallCode::kInvalidRequest: return GrpcCode::kInvalidArgument;
    case CallCode::kTooLarge: return GrpcCode::kResourceExhausted;
    case CallCode::kCancelled: return GrpcCode::kCancelled;
    case CallCode::kInternal: return GrpcCode::kInternal;
  }
  return GrpcCode::kInternal;
}

// The endpoints' paths and methods.
struct Path {
  std::string_view path;
  std::string_view method;
  Endpoint endpoint;
};
constexpr Path kPaths[] = {
    {"/v1/models:classify", "POST", Endpoint::kClassify},
    {"/v1/models:group", "POST", Endpoint::kGroup},
    {"/v1/models:explain", "POST", Endpoint::kExplain},
    {"/v1/properties", "GET", Endpoint::kProperties},
    {"/v1/knowledge", "GET", Endpoint::kKnowledge},
    {"/v1/unknown", "GET", Endpoint::kUnknown},
    {"/healthz", "GET", Endpoint::kHealth},
    {"/metrics", "GET", Endpoint::kMetrics},
};

// What a path that is read with GET allows: HEAD too, for its headers alone.
constexpr std::string_view kGetAndHead = "GET, HEAD";

// The 405 reply to `method` on `path`, which takes the `allow`ed methods.
Reply NotAllowed(std::string_view method, std::string_view path, std::string_view allow) {
  Reply reply = ErrorReply(GrpcCode::kUnimplemented,
                           "method " + std::string(method) + " is not allowed on " + std::string(path), 405);
  reply.allow = allow;
  return reply;
}

// The path of a request target, without its query.
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// A message as protobuf's JSON printer writes it, on one line.
Reply MessageReply(const google::protobuf::Message& message) {
  Reply reply;
  std::string error;
  if (!formats::PrintMessageJson(message, &reply.body, &error)) return ErrorReply(GrpcCode::kInternal, error);
  reply.body.push_back('\n');
  return reply;
}

// A GroupModelsRequest in proto3 JSON, as its encoding.
base::Result<serving::EncodedRequest, models::CallOutcome> ReadGroupRequest(std::string&& body) {
  using Read = base::Result<serving::EncodedRequest, models::CallOutcome>;
  // protobuf's parser words syntax errors without a place; the scanner
  // gives them their line and column first.
  formats::JsonScanner scanner(formats::ModelsAt::kModelsMember);
  if (!scanner.Scan(body) || !scanner.Finish()) return Read::Failure({CallCode::kInvalidRequest, scanner.error()});
  // protobuf's parser says only "Root element must be a message." of any
  // other JSON value.
  if (const char first = formats::FirstCharacter(body); first != '{') {
    return Read::Failure(
        {CallCode::kInvalidRequest,
         std::string("the body must be a JSON object, a GroupModelsRequest such as "
                     "{\"models\":[{\"id\":\"gpt-4o\"}],\"criteria\":{\"properties\":[\"provider\"]}}") +
             (first == '[' ? "; a bare array of models goes to /v1/models:classify" : "")});
  }
  std::string request;
  const google::protobuf::util::Status parsed = google::protobuf::util::JsonToBinaryString(
      formats::GeneratedTypes(), formats::TypeUrlOf(modelservice::GroupModelsRequest::descriptor()->full_name()), body,
      &request);
  std::string().swap(body);
  if (!parsed.ok()) return Read::Failure({CallCode::kInvalidRequest, std::string(parsed.message())});
  return serving::EncodedRequest{std::move(request)};
}

}  // namespace

unsigned HttpStatusOf(GrpcCode code) {
  switch (code) {
    case GrpcCode::kOk: return 200;
    case GrpcCode::kCancelled: return 499;
    case GrpcCode::kInvalidArgument: return 400;
    case GrpcCode::kNotFound: return 404;
    case GrpcCode::kResourceExhausted: return 429;
    case GrpcCode::kUnimplemented: return 501;
    case GrpcCode::kInternal: return 500;
    case GrpcCode::kUnavailable: return 503;
  }
  return 500;
}

Reply ErrorReply(GrpcCode code, std::string_view message, unsigned httpStatus) {
  Reply reply;
  reply.status = httpStatus != 0 ? httpStatus : HttpStatusOf(code);
  reply.code = code;
  reply.body = "{\"code\":" + std::to_string(static_cast<int>(code)) + ",\"message\":";
  logging::AppendJsonString(message, reply.body);
  reply.body += ",\"details\":[]}\n";
  return reply;
}

std::variant<Route, Reply> FindRoute(std::string_view method, std::string_view target, const PageHas& pageHas) {
  const std::string_view path = PathOf(target);
  for (const Path& known : kPaths) {
    if (path != known.path) continue;
    if (method == known.method || (known.method == "GET" && method == "HEAD")) {
      return Route{known.endpoint, known.method == "POST"};
    }
    return NotAllowed(method, path, known.method == "GET" ? kGetAndHead : known.method);
  }
  if (path.starts_with("/v1/") || path == "/v1") {
    return ErrorReply(GrpcCode::kNotFound, "no such endpoint: " + std::string(path));
  }
  if (method == "GET" || method == "HEAD") return Route{Endpoint::kPage, false};
  if (!pageHas || !pageHas(path)) return NoSuchPage(path);
  return NotAllowed(method, path, kGetAndHead);
}

Reply HealthReply(bool serving) {
  Reply reply;
  reply.status = serving ? 200 : 503;
  reply.body = serving ? "{\"status\":\"SERVING\"}\n" : "{\"status\":\"NOT_SERVING\"}\n";
  return reply;
}

Reply NoSuchPage(std::string_view path) {
  return ErrorReply(GrpcCode::kNotFound, "no such page: " + std::string(path));
}

std::string_view RoutePattern(std::string_view target) {
  const std::string_view path = PathOf(target);
  for (const Path& known : kPaths) {
    if (path == known.path) return known.path;
  }
  if (path.starts_with("/v1/") || path == "/v1") return "/v1/*";
  return "/*";
}

std::unique_ptr<Reply> CheckContentType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lower(type);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view taken :
       {"", "application/json", "application/x-ndjson", "application/jsonl", "application/x-jsonlines",
        // curl -d sends this type unless told otherwise; the form is told from the body.
        "application/x-www-form-urlencoded", "text/plain"}) {
    if (lower == taken) return nullptr;
  }
  return std::make_unique<Reply>(ErrorReply(GrpcCode::kInvalidArgument,
                                            "unsupported Content-Type \"" + std::string(contentType) +
                                                "\": send application/json, application/x-ndjson or text/plain",
                                            415));
}

serving::CallMethod MethodOf(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::kGroup: return serving::CallMethod::kGroupModels;
    case Endpoint::kExplain: return serving::CallMethod::kExplainModels;
    default: return serving::CallMethod::kClassifyModels;
  }
}

base::Result<serving::EncodedRequest, models::CallOutcome> ReadCallBody(Endpoint endpoint, std::string&& body,
                                                                        size_t maxModels) {
  using Read = base::Result<serving::EncodedRequest, models::CallOutcome>;
  if (endpoint == Endpoint::kGroup) return ReadGroupRequest(std::move(body));
  // The models in any form that model-classify reads, no further than one
  // model past `maxModels`: a longer list is refused from its first models
  // past that count, without reading the rest.
  formats::Input input;
  std::string error;
  formats::ReadOptions options;
  options.maxModels = maxModels;
  const bool read = formats::ReadModelsFromText(body, "", options, &input, &error);
  std::string().swap(body);  // the encoded request is all the call needs from here
  if (!read) return Read::Failure({CallCode::kInvalidRequest, std::move(error)});
  return serving::EncodedRequest{std::move(input.request), !input.cutShort};
}

models::CallOutcome PrintCallAnswer(std::unique_ptr<handlers::SerializedAnswer> answer, std::string* body) {
  // A whole message (an explanation) is printed as it is, not encoded first.
  if (const auto* whole = dynamic_cast<const google::protobuf::Message*>(answer->message())) {
    std::string error;
    if (!formats::PrintMessageJson(*whole, body, &error)) return {CallCode::kInternal, error};
    body->push_back('\n');
    return {};
  }
  std::string encoded(answer->size(), '\0');
  {
    google::protobuf::io::ArrayOutputStream out(encoded.data(), static_cast<int>(encoded.size()));
    if (!answer->WriteTo(&out)) return {answer->code(), answer->error()};
  }
  // The records, texts and request, before the JSON takes room.
  answer.reset();
  // Room for the JSON, printed straight into the body that goes out: pages
  // that are never written cost no memory, and the text is not copied as it
  // grows (it is under three times the encoding).
  body->reserve(3 * encoded.size() + 4096);
  std::string error;
  if (!formats::PrintAnswerJson(encoded, body, &error)) {
    return {CallCode::kInternal, error.empty() ? "the answer cannot be printed" : error};
  }
  body->push_back('\n');
  return {};
}

Reply ReplyOf(const models::CallOutcome& outcome) {
  const GrpcCode code = CodeOf(outcome.code);
  // An answer that cannot fit is the request's size at fault: 413.
  Reply reply = ErrorReply(code, outcome.message, code == GrpcCode::kResourceExhausted ? 413 : 0);
  reply.models = outcome.models;
  return reply;
}

Api::Api(const serving::CurrentHandler& handlers, const serving::UnknownModelTally* unknown)
    : handlers_(handlers), unknown_(unknown) {}

Reply Api::Properties() const {
  modelservice::ClassifiedModelResponse catalogue;
  *catalogue.mutable_available_properties() = handlers_.Get()->catalogue();
  return MessageReply(catalogue);
}

Reply Api::Knowledge() const { return MessageReply(handlers::DescribeKnowledge(handlers_.Get()->classifier())); }

Reply Api::Unknown() const {
  if (unknown_ == nullptr) return ErrorReply(GrpcCode::kNotFound, "unknown models are not counted");
  Reply reply;
  std::string& out = reply.body;
  out = "{\"unknown\":[";
  bool first = true;
  for (const serving::UnknownModelTally::Entry& entry : unknown_->Top()) {
    out.append(first ? "{\"id\":" : ",{\"id\":");
    first = false;
    logging::AppendJsonString(entry.id, out);
    out.append(",\"count\":").append(std::to_string(entry.count));
    if (entry.overcount > 0) out.append(",\"overcount\":").append(std::to_string(entry.overcount));
    out.append(",\"provider\":");
    logging::AppendJsonString(entry.provider, out);
    out.append(",\"contextSize\":").append(std::to_string(entry.contextSize)).append("}");
  }
  out.append("]}\n");
  return reply;
}

void Api::LogCallSummary(Endpoint endpoint, const Reply& reply, std::chrono::nanoseconds took) const {
  const serving::HandlerPtr handler = handlers_.Get();
  if (handler->logLevel() != logging::LogLevel::kInfo) return;
  logging::LogCallSummary(handler->log(), endpoint == Endpoint::kGroup ? "GroupModels" : "ClassifyModels", reply.models,
                          logging::StatusCodeName(static_cast<int>(reply.code)), took);
}

}  // namespace http
