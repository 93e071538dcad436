// The one path of every classification, grouping and explanation call,
// whatever face it came by: the request's top-level check, where the call runs
// (at once, or on the pool), its admission into the budget of models in work,
// the handler's work, the answer written in the face's encoding, and the
// outcome, which the observer counts and the face words as its own status.
// A face only moves bytes: it gives the pipeline a CallPort for each call and
// answers its client when the pipeline ends the call.
#ifndef SERVING_CALL_PIPELINE_H_
#define SERVING_CALL_PIPELINE_H_

#include <cstddef>
#include <memory>
#include <optional>

#include <google/protobuf/io/zero_copy_stream.h>

#include "base/result.h"
#include "handlers/model_source.h"
#include "handlers/serialized_answer.h"
#include "models/call.h"
#include "serving/call_admission.h"
#include "serving/current_handler.h"

namespace serving {

// The calls that go through the pipeline.
enum class CallMethod {
  kClassifyModels,
  // Over the models attached to the call: none come over a network, so it
  // runs at once and takes no share of the budget.
  kClassifyModelsWithCriteria,
  kGroupModels,
  // Not a classification: it takes no share of the budget and is not
  // counted among the classification calls.
  kExplainModels,
};

// A call's request in the encoding of the call's message.
struct EncodedRequest {
  handlers::RequestBytes bytes;
  // False when the face stopped reading one model past the most it was
  // asked for: the request's top-level check then refuses it.
  bool whole = true;
};

// One call as its face carries it. The pipeline calls TakeRequest, WriteAnswer
// and End at most once each and in this order, Cancelled any number of
// times in between, all from the thread that runs the call; it touches the
// port no more once End has begun.
class CallPort {
 public:
  virtual ~CallPort() = default;

  // The request in the call's message encoding, reading no further than one
  // model past `maxModels`; or the outcome that refuses it (a body that is
  // not JSON, say).
  virtual base::Result<EncodedRequest, models::CallOutcome> TakeRequest(size_t maxModels) = 0;

  // True once the client has gone away, or the call must stop for another
  // reason (the stop's grace has passed).
  virtual bool Cancelled() = 0;

  // Writes `answer` (whose code is kOk) in the face's encoding, letting go
  // of it as soon as it can (it holds the request and the call's records).
  // The outcome: ok, or why the answer could not be written.
  virtual models::CallOutcome WriteAnswer(std::unique_ptr<handlers::SerializedAnswer> answer) = 0;

  // The call has ended with `outcome`: the face answers its client, with the
  // written answer when the outcome is ok.
  virtual void End(models::CallOutcome outcome) = 0;
};

// Immutable after construction: any number of calls run through it at once.
class CallPipeline {
 public:
  // `handlers` and `admission` must outlive the pipeline.
  CallPipeline(const CurrentHandler& handlers, CallAdmission& admission);
  CallPipeline(const CallPipeline&) = delete;
  CallPipeline& operator=(const CallPipeline&) = delete;

  // Runs a call of `method`, whose request is `requestBytes` long, on the
  // handler in force now; `port` must live until its End. With `request`,
  // the request of a ClassifyModels call is checked from its top level
  // before it goes any further, so that bytes that are no request and lists
  // longer than any answer can hold are refused before the request is copied
  // or queued; `request` is read only before Run returns.
  void Run(CallMethod method, size_t requestBytes, CallPort* port,
           google::protobuf::io::ZeroCopyInputStream* request = nullptr);

  // Most models a ClassifyModels request may hold: more can never be answered.
  size_t maxModels() const;

  // The refusal, counted and logged, of a ClassifyModels request that a face
  // finds to hold more than maxModels() models while it still arrives.
  models::CallOutcome RefuseTooManyModels();

 private:
  // Everything after the dispatch, on the thread that runs the call; returns
  // once all the call holds has been let go of, but for the port.
  models::CallOutcome work(CallMethod method, HandlerPtr handler, CallPort* port, bool pooled, bool checked,
                           std::optional<size_t> models);

  const CurrentHandler& handlers_;
  CallAdmission& admission_;
};

}  // namespace serving

#endif  // SERVING_CALL_PIPELINE_H_
