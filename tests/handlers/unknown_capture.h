// Keeps what each call told its UnknownModelsSink: one entry per call, its
// unknown models as "id provider contextSize" in the order noted.
#ifndef TESTS_HANDLERS_UNKNOWN_CAPTURE_H_
#define TESTS_HANDLERS_UNKNOWN_CAPTURE_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "handlers/unknown_models.h"

namespace handlers {

class UnknownCapture : public UnknownModelsSink {
 public:
  struct Call {
    std::vector<std::string> models;
    size_t otherProvider = 0;
    size_t withoutContext = 0;
  };

  void Record(const UnknownModels& call) override {
    Call kept{{}, call.otherProvider(), call.withoutContext()};
    for (const UnknownModel& model : call.models()) {
      kept.models.push_back(std::string(model.id) + " " + std::string(model.provider) + " " +
                            std::to_string(model.contextSize));
    }
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(kept));
  }

  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace handlers

#endif  // TESTS_HANDLERS_UNKNOWN_CAPTURE_H_
