// The handler that new calls get, on every face: built at start, replaced
// whole when the knowledge is read again. A call takes the handler once, at
// its start, and holds it to its end, so a replacement never changes a call
// under way, and the old handler (with its classifier and knowledge) goes
// when the last call that took it ends.
#ifndef SERVING_CURRENT_HANDLER_H_
#define SERVING_CURRENT_HANDLER_H_

#include <memory>
#include <mutex>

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

  // The handler in force now; never null. Costs a reference count under a
  // lock held for nothing else, so it never waits on a call or a build.
  HandlerPtr Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return handler_;
  }

  // Puts `handler` (not null) in force for every call that starts from now
  // on; the one it replaces goes when its last call lets go of it.
  void Set(HandlerPtr handler) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      handler_.swap(handler);
    }
  }

 private:
  // A lock rather than std::atomic<std::shared_ptr>: libstdc++'s spins, which
  // costs far more CPU when several threads take the handler at once
  // (docs/performance.md, "Knowledge").
  mutable std::mutex mu_;
  HandlerPtr handler_;  // guarded by mu_
};

}  // namespace serving

#endif  // SERVING_CURRENT_HANDLER_H_
