// The handler that new calls get, on every face: built at start, replaced
// whole when the knowledge is read again. A call takes the handler once, at
// its start, and holds it to its end, so a replacement never changes a call
// under way, and the old handler (with its classifier and knowledge) goes
// when the last call that took it ends.
#ifndef SERVING_CURRENT_HANDLER_H_
#define SERVING_CURRENT_HANDLER_H_

#include <atomic>
#include <memory>

#include "handlers/classification_handler.h"

namespace serving {

using HandlerPtr = std::shared_ptr<const handlers::ModelClassificationHandler>;

// Thread-safe: any number of threads may Get while one Sets.
class CurrentHandler {
 public:
  // `handler` must not be null.
  explicit CurrentHandler(HandlerPtr handler) : handler_(std::move(handler)) {}
  CurrentHandler(const CurrentHandler&) = delete;
  CurrentHandler& operator=(const CurrentHandler&) = delete;

  // The handler in force now; never null. Costs a reference count, no wait
  // on any call or on a replacement.
  HandlerPtr Get() const { return handler_.load(std::memory_order_acquire); }

  // Puts `handler` (not null) in force for every call that starts from now on.
  void Set(HandlerPtr handler) { handler_.store(std::move(handler), std::memory_order_release); }

 private:
  std::atomic<HandlerPtr> handler_;
};

}  // namespace serving

#endif  // SERVING_CURRENT_HANDLER_H_
