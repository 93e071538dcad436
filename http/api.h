// The JSON API of the HTTP face, free of any socket: which endpoint a method
// and path lead to, each endpoint's reply, and for the calls (classify, group,
// explain) the JSON read into the call's encoded request and the answer
// printed as JSON. The calls themselves run through the call pipeline, on the
// same encoded requests as on the gRPC face, so both faces answer, log and
// refuse alike.
#ifndef HTTP_API_H_
#define HTTP_API_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "handlers/serialized_answer.h"
#include "models/call.h"
#include "serving/call_pipeline.h"
#include "serving/current_handler.h"
#include "serving/unknown_model_tally.h"

namespace http {

// gRPC status codes that the API's errors carry.
enum class GrpcCode {
  kOk = 0,
  kCancelled = 1,
  kInvalidArgument = 3,
  kNotFound = 5,
  kResourceExhausted = 8,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
};

// One reply before it is framed as an HTTP response.
struct Reply {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string allow;              // the Allow header of a 405
  GrpcCode code = GrpcCode::kOk;  // what the reply's error body says, for the summary line
  // The models of a call's request once counted, for the summary line.
  std::optional<size_t> models;
};

// The HTTP status that the usual gRPC-to-HTTP mapping gives `code`.
unsigned HttpStatusOf(GrpcCode code);

// {"code": N, "message": "...", "details": []} with the status of `code`,
// or `httpStatus` where the mapping has a more exact one (405, 413, 415).
Reply ErrorReply(GrpcCode code, std::string_view message, unsigned httpStatus = 0);

enum class Endpoint { kClassify, kGroup, kExplain, kProperties, kKnowledge, kUnknown, kHealth, kMetrics, kPage };

struct Route {
  Endpoint endpoint;
  bool takesBody;  // POST: the body is read and checked for its type
};

// The route that `target` (a path, with any query) falls under, as a label
// of few values: an endpoint's path ("/v1/models:classify", "/healthz"),
// "/v1/*" for any other path under /v1/, "/*" for the page and its assets.
std::string_view RoutePattern(std::string_view target);

// Whether the page has a file at `path`.
using PageHas = std::function<bool(std::string_view path)>;

// The route of `method` and `target` (the path, with any query), or the
// error reply: 404 for an unknown path, 405 with Allow for a method the
// path does not take. Paths not under /v1/ or /healthz are the page's: GET
// and HEAD go to the page, which answers 404 for a file it lacks; other
// methods are 405 where `pageHas` the file, else 404. HEAD is taken wherever
// GET is, and answered as GET without the body.
std::variant<Route, Reply> FindRoute(std::string_view method, std::string_view target, const PageHas& pageHas);

// GET /healthz: 200 {"status":"SERVING"} while `serving`, else 503
// {"status":"NOT_SERVING"}.
Reply HealthReply(bool serving);

// The 404 reply for a path where the page has no file.
Reply NoSuchPage(std::string_view path);

// Null when a body of `contentType` (the header as sent; empty when absent)
// is taken, else the 415 reply. JSON, JSON Lines and plain text are taken;
// the form is told from the body itself.
std::unique_ptr<Reply> CheckContentType(std::string_view contentType);

// The call pipeline's method for the call of `endpoint` (classify, group or
// explain).
serving::CallMethod MethodOf(Endpoint endpoint);

// The body of a call to `endpoint` (classify, group or explain) as the call's
// encoded request, reading no further than one model past `maxModels`; or
// the outcome that refuses it. Classify and explain take the models in any
// input form of model-classify; group takes a GroupModelsRequest in proto3
// JSON. `body` is freed once read.
base::Result<serving::EncodedRequest, models::CallOutcome> ReadCallBody(Endpoint endpoint, std::string&& body,
                                                                        size_t maxModels);

// The JSON of a call's `answer` into `body`, with its line end: the answers
// of classify and group (their encoding) as model-classify prints them, an
// explanation (a whole message) in proto3 JSON (lowerCamelCase). The answer,
// and with it the request's bytes, is let go of as soon as it is encoded.
// The outcome is ok, or why the answer could not be printed.
models::CallOutcome PrintCallAnswer(std::unique_ptr<handlers::SerializedAnswer> answer, std::string* body);

// The error reply of a call that ended with `outcome` (not ok): 400 for a
// request that is no request, 413 for one that is too large, 499 for a
// client that went away, 500 for a fault.
Reply ReplyOf(const models::CallOutcome& outcome);

// The endpoints over the handler in force that are not calls. Immutable after
// construction: any number of requests use it at once.
class Api {
 public:
  // `handlers`, and `unknown` when not null, must outlive the API; without
  // `unknown`, GET /v1/unknown answers 404.
  explicit Api(const serving::CurrentHandler& handlers, const serving::UnknownModelTally* unknown = nullptr);

  // At the handler's info level, the summary line of a call to `endpoint`
  // (classify or group) that ended with `reply` after `took`: the line the
  // gRPC face writes for the same method.
  void LogCallSummary(Endpoint endpoint, const Reply& reply, std::chrono::nanoseconds took) const;

  // GET /v1/properties: the catalogue, {"availableProperties": [...]}.
  Reply Properties() const;

  // GET /v1/knowledge: the knowledge files in force as KnowledgeInfo in
  // proto3 JSON; {} when there are none.
  Reply Knowledge() const;

  // GET /v1/unknown: the most frequent unknown identifiers since start,
  // {"unknown": [{"id": ..., "count": N, "provider": ..., "contextSize": N},
  // ...]} most counted first; "overcount" is added where a count may hold
  // that much of identifiers it replaced.
  Reply Unknown() const;

 private:
  const serving::CurrentHandler& handlers_;
  const serving::UnknownModelTally* const unknown_;
};

}  // namespace http

#endif  // HTTP_API_H_
