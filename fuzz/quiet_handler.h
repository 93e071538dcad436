// The handler that the fuzz targets of the calls drive: one per process,
// its log lines going nowhere.
#ifndef FUZZ_QUIET_HANDLER_H_
#define FUZZ_QUIET_HANDLER_H_

#include <string_view>

#include "classifiers/classifier.h"
#include "handlers/classification_handler.h"
#include "logging/logger.h"

namespace fuzz {

class NullSink final : public logging::LogSink {
 public:
  void Write(std::string_view) override {}
};

// The handler, with the request dump of ClassifyModels on or off.
inline const handlers::ModelClassificationHandler& QuietHandler(bool requestDump) {
  static NullSink sink;
  if (requestDump) {
    static const handlers::ModelClassificationHandler dumping(classifiers::NewModelClassifier(), true, &sink);
    return dumping;
  }
  static const handlers::ModelClassificationHandler plain(classifiers::NewModelClassifier(), false, &sink);
  return plain;
}

}  // namespace fuzz

#endif  // FUZZ_QUIET_HANDLER_H_
