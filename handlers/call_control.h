// How the server takes part in a handler's call on encoded bytes: its
// cancellation, its admission into the budget of models in work, the threads
// it may hand parts to and who hears of the models it did not know. Small, so
// that the pipeline that fills it in needs nothing else of the handlers.
#ifndef HANDLERS_CALL_CONTROL_H_
#define HANDLERS_CALL_CONTROL_H_

#include <cstddef>
#include <functional>

namespace handlers {

class UnknownModelsSink;  // unknown_models.h

// Offers `job` to a thread that is idle now: true when one took it, false
// when none is idle (the job is then dropped, and the caller does the work).
using Offload = std::function<bool(std::function<void()> job)>;

// How the server takes part in a call on serialized bytes.
struct CallControl {
  // Asked now and then during the work; true ends the call as cancelled.
  std::function<bool()> cancelled;
  // Called once the number of models is known, before any work on them;
  // may wait for room. False ends the call as cancelled.
  std::function<bool(size_t models)> admit;
  // Hands parts of a large call's work to threads that are idle now;
  // empty: the call's own thread does all of it.
  Offload offload;
  // Calls of more models than this split their work with `offload`; 0 never
  // splits.
  size_t splitAbove = 0;
  // Lifts the handler's bound on the answer (one gRPC message) off it, for
  // callers in process, which no message limit binds.
  bool unlimitedAnswer = false;
  // Told, once a call on serialized bytes has its answer, of the models it
  // answered with provider "other" or without a context size; null: nobody.
  UnknownModelsSink* unknown = nullptr;
};

}  // namespace handlers

#endif  // HANDLERS_CALL_CONTROL_H_
