/*
 * Carries a call from the request's top-level check to the port's End. Run takes one handler for
 * the whole call, ends the call at once if the check refuses it, and otherwise runs work on the
 * calling thread or on the pool. work takes the request from the port, passes it to the handler
 * and writes the answer back through the port; a refusal on the way comes back as a CallOutcome.
 * Classification over the request's models and grouping also go through an AdmittedCall, which
 * ties the handler's work to the budget and the observer.
 */
#include "serving/call_pipeline.h"

#include <memory>
#include <optional>
#include <utility>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "handlers/call_context.h"
#include "serving/explanations.h"

namespace serving {
namespace {

using handlers::SerializedAnswer;
using models::CallCode;
using models::CallOutcome;

CallOutcome OutcomeOf(const SerializedAnswer& answer, std::optional<size_t> models) {
  return {answer.code(), answer.error(), models};
}

// Writes an answer through the port: the outcome of the call with it.
CallOutcome Write(std::unique_ptr<SerializedAnswer> answer, CallPort* port, std::optional<size_t> models) {
  // A refusal does not reach the port's WriteAnswer, which takes only kOk answers: its code and
  // error become the outcome directly.
  if (answer->code() != CallCode::kOk) return OutcomeOf(*answer, models);
  CallOutcome outcome = port->WriteAnswer(std::move(answer));
  outcome.models = models;
  return outcome;
}

// ExplainModels, with its answer written: the outcome counts the models
// explained.
CallOutcome Explain(const handlers::ModelClassificationHandler& handler, std::string_view request, CallPort* port) {
  base::Result<modelservice::ExplainModelsResponse, CallOutcome> explained = ExplainModels(request, handler);
  if (!explained.ok()) return explained.error();
  // Counted now, because the response is moved into the answer below.
  const size_t models = static_cast<size_t>(explained.value().models_size());
  return Write(
      SerializedAnswer::Of(std::make_unique<modelservice::ExplainModelsResponse>(std::move(explained).value())), port,
      models);
}

}  // namespace

CallPipeline::CallPipeline(const CurrentHandler& handlers, CallAdmission& admission)
    : handlers_(handlers), admission_(admission) {}

size_t CallPipeline::maxModels() const { return handlers_.Get()->maxModels(); }

CallOutcome CallPipeline::RefuseTooManyModels() {
  const std::unique_ptr<SerializedAnswer> refusal = handlers_.Get()->RefuseTooManyModels();
  admission_.CountRefusal(refusal->code());
  return OutcomeOf(*refusal, std::nullopt);
}

void CallPipeline::Run(CallMethod method, size_t requestBytes, CallPort* port,
                       google::protobuf::io::ZeroCopyInputStream* request) {
  HandlerPtr handler = handlers_.Get();
  std::optional<size_t> models;
  const bool checked = method == CallMethod::kClassifyModels && request != nullptr;
  if (checked) {
    if (const std::unique_ptr<SerializedAnswer> refusal = handler->Precheck(request, &models)) {
      admission_.CountRefusal(refusal->code());
      CallOutcome outcome = OutcomeOf(*refusal, models);
      // Let go before End, as on the other paths, where work has used up the handler by the time
      // it returns.
      handler.reset();
      port->End(std::move(outcome));
      return;
    }
  }
  // Small calls run here and now, without a closure to hand around.
  if (method == CallMethod::kClassifyModelsWithCriteria || !CallAdmission::Pooled(requestBytes)) {
    CallOutcome outcome = work(method, std::move(handler), port, /*pooled=*/false, checked, models);
    port->End(std::move(outcome));
    return;
  }
  // Reached by requests over 64 KiB: one of 65536 bytes still runs above, one of 65537 is queued.
  // The lambda is mutable so that it can move its handler into work, which leaves no reference
  // behind in the queued closure.
  admission_.Submit([this, method, port, checked, models, handler = std::move(handler)]() mutable {
    CallOutcome outcome = work(method, std::move(handler), port, /*pooled=*/true, checked, models);
    port->End(std::move(outcome));
  });
}

// `checked` says that Run has already made the top-level check, with `models` as that check left
// it. Refusals before admission are counted through CountRefusal, later ones by
// AdmittedCall::Ended, so no refusal is counted twice.
CallOutcome CallPipeline::work(CallMethod method, HandlerPtr handler, CallPort* port, bool pooled, bool checked,
                               std::optional<size_t> models) {
  const bool classification = method != CallMethod::kExplainModels;
  base::Result<EncodedRequest, CallOutcome> taken =
      port->TakeRequest(classification ? handler->maxModels() : kMaxExplainedModels);
  if (!taken.ok()) {
    if (classification) admission_.CountRefusal(taken.error().code);
    return taken.error();
  }
  EncodedRequest& request = taken.value();
  switch (method) {
    case CallMethod::kExplainModels: return Explain(*handler, request.bytes.view(), port);
    case CallMethod::kClassifyModelsWithCriteria: {
      // Nothing attaches models to a call that comes over a network, so the
      // context is empty.
      const handlers::CallContext context;
      // The count is 0 because the context holds no models. No AdmittedCall exists here to report
      // the end, so a refusal is counted by hand; CountRefusal ignores kOk.
      CallOutcome outcome = Write(handler->ClassifyModelsWithCriteria(request.bytes.view(), context), port, 0);
      admission_.CountRefusal(outcome.code);
      return outcome;
    }
    case CallMethod::kClassifyModels:
      if (!checked) {
        google::protobuf::io::ArrayInputStream bytes(request.bytes.view().data(),
                                                     static_cast<int>(request.bytes.view().size()));
        if (const std::unique_ptr<SerializedAnswer> refusal = handler->Precheck(&bytes, &models)) {
          admission_.CountRefusal(refusal->code());
          return OutcomeOf(*refusal, models);
        }
      }
      // A request cut short holds one model past the limit, which the check should have refused.
      // Getting here with one means that the two disagree, and a partial list must not be answered
      // as if it were whole.
      if (!request.whole) return {CallCode::kInternal, "the request was cut short but not refused", std::nullopt};
      break;
    case CallMethod::kGroupModels:
      // The info level's summary line counts the request's models: the top
      // level is read again for it, a pass over the tags that allocates
      // nothing per model. Bytes that are no request leave it unknown.
      if (handler->logLevel() == logging::LogLevel::kInfo) {
        if (base::Result<handlers::GroupRequestShape> shape = handlers::ReadGroupRequestShape(request.bytes.view());
            shape.ok()) {
          models = shape.value().models;
        }
      }
      break;
  }
  // Lives until work returns, so a pooled call keeps its share of the budget while its answer is
  // written. The lambda may use the port throughout, as End comes only after work has returned.
  AdmittedCall admitted(admission_, pooled, [port] { return port->Cancelled(); });
  CallOutcome outcome = Write(method == CallMethod::kClassifyModels
                                  ? handler->ClassifyModels(std::move(request.bytes), admitted.control())
                                  : handler->GroupModels(std::move(request.bytes), admitted.control()),
                              port, models);
  // Told the outcome of the write, not only the handler's: a call whose answer the port could not
  // write does not count as answered.
  admitted.Ended(outcome.code);
  return outcome;
}

}  // namespace serving
