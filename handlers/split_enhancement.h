// Enhancement of one large call spread over threads that would otherwise
// idle. The models are cut into consecutive parts; the calling thread and
// any helper threads take parts in turn, each part classified with a reader,
// texts and a log of its own, and the parts are joined in their order. The
// models, the log lines and the outcome are those of EnhanceModels in one
// pass, only sooner when a second core is free.
#ifndef HANDLERS_SPLIT_ENHANCEMENT_H_
#define HANDLERS_SPLIT_ENHANCEMENT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "classifiers/classifier.h"
#include "handlers/call_control.h"
#include "handlers/call_texts.h"
#include "handlers/model_enhancement.h"
#include "handlers/model_source.h"
#include "logging/call_log.h"

namespace handlers {

// Fewest models in a part: below this, handing a part to another thread
// costs more than it saves.
inline constexpr size_t kMinPartModels = 1024;

// EnhanceModels, with the work split over the threads `offload` finds idle.
// Runs EnhanceModels as it is when the source cannot be forked, when there
// are too few models for two parts, or when no thread is idle at the start,
// so that a busy service works as without splitting. Returns once every part
// is done; helpers that start later find nothing left and touch nothing of
// the call.
EnhanceResult EnhanceModelsSplit(ModelSource& source, const std::vector<uint32_t>* indices,
                                 const classifiers::ModelClassifier& classifier, const EnhanceOptions& options,
                                 CallTexts& texts, logging::CallLog& log, std::vector<ClassifiedModel>& out,
                                 const Offload& offload);

}  // namespace handlers

#endif  // HANDLERS_SPLIT_ENHANCEMENT_H_
