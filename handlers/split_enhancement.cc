#include "handlers/split_enhancement.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace handlers {
namespace {

// More parts than threads, so that a helper that starts late still finds
// work, and a thread that finishes early takes another part.
constexpr size_t kMaxParts = 8;

// What one part produces, kept apart until the parts are joined.
struct Part {
  size_t begin = 0;
  size_t end = 0;
  std::unique_ptr<ModelSource> reader;
  CallTexts texts;
  CallTexts encoded;
  UnknownModels unknown;
  std::unique_ptr<logging::CallLog> log;
  EnhanceResult result;
};

// Shared by the calling thread and its helpers; a helper holds it for as
// long as it runs, which may be past the call.
struct SplitWork {
  explicit SplitWork(size_t count) : parts(count) {}

  std::deque<Part> parts;  // not moved once made: parts hold their own texts
  std::atomic<size_t> next{0};
  // The first part that stopped early; later parts may stop too, as their
  // models will not be answered.
  std::atomic<size_t> firstStopped{SIZE_MAX};
  std::mutex mu;
  std::condition_variable allDone;
  size_t done = 0;  // guarded by mu
  // Set while parts remain to be taken; what a part needs of the call.
  std::function<void(size_t part)> run;
};

// Takes parts until none is left. Only the taking of a part touches the
// call, and the call waits until every part taken is done.
void TakeParts(SplitWork& work) {
  while (true) {
    const size_t part = work.next.fetch_add(1);
    if (part >= work.parts.size()) return;
    work.run(part);
    std::lock_guard<std::mutex> lock(work.mu);
    if (++work.done == work.parts.size()) work.allDone.notify_all();
  }
}

}  // namespace

EnhanceResult EnhanceModelsSplit(ModelSource& source, const std::vector<uint32_t>* indices,
                                 const classifiers::ModelClassifier& classifier, const EnhanceOptions& options,
                                 CallTexts& texts, logging::CallLog& log, std::vector<ClassifiedModel>& out,
                                 const Offload& offload) {
  const size_t total = indices != nullptr ? indices->size() : source.size();
  const size_t partCount = std::min(kMaxParts, total / kMinPartModels);
  if (!offload || partCount < 2) return EnhanceModels(source, indices, classifier, options, texts, log, out);

  auto work = std::make_shared<SplitWork>(partCount);
  for (size_t i = 0; i < partCount; ++i) {
    Part& part = work->parts[i];
    part.begin = total * i / partCount;
    part.end = total * (i + 1) / partCount;
    part.reader = source.Fork();
    if (part.reader == nullptr) return EnhanceModels(source, indices, classifier, options, texts, log, out);
    part.log = log.NewPart();
  }
  EnhanceOptions partOptions = options;
  partOptions.keepBytes = options.keepBytes / partCount;
  // Each part writes its models straight to their places in `out`.
  const size_t start = out.size();
  out.resize(start + total);
  ClassifiedModel* const slots = out.data() + start;
  SplitWork* shared = work.get();
  work->run = [shared, indices, &classifier, &partOptions, slots](size_t i) {
    Part& part = shared->parts[i];
    if (shared->firstStopped.load() < i) {
      part.result = {EnhanceStop::kCancelled, part.begin};
      return;
    }
    EnhanceOptions own = partOptions;
    own.keep = partOptions.keep != nullptr ? &part.encoded : nullptr;
    own.unknown = partOptions.unknown != nullptr ? &part.unknown : nullptr;
    own.cancelled = [shared, i, &partOptions] {
      return shared->firstStopped.load() < i || (partOptions.cancelled && partOptions.cancelled());
    };
    part.result = EnhanceModelRange(*part.reader, indices, part.begin, part.end, classifier, own, part.texts, *part.log,
                                    slots + part.begin);
    if (part.result.stop != EnhanceStop::kNone) {
      size_t first = shared->firstStopped.load();
      while (i < first && !shared->firstStopped.compare_exchange_weak(first, i)) {
      }
    }
  };

  // No thread is idle: the call runs unsplit, in one pass on this thread.
  if (!offload([work] { TakeParts(*work); })) {
    out.resize(start);
    return EnhanceModels(source, indices, classifier, options, texts, log, out);
  }
  for (size_t helpers = 1; helpers + 1 < partCount; ++helpers) {
    if (!offload([work] { TakeParts(*work); })) break;
  }
  log.Debugf("[DEBUG] Starting model enhancement for %d models...", static_cast<int>(total));
  TakeParts(*work);
  {
    std::unique_lock<std::mutex> lock(work->mu);
    work->allDone.wait(lock, [&work] { return work->done == work->parts.size(); });
  }

  // Joined in order, the parts stop where one pass would have: at the first
  // part that stopped, or where the answer's bytes so far pass the limit.
  uint64_t answerBytes = 0;
  EnhanceResult result;
  size_t joined = 0;
  for (Part& part : work->parts) {
    for (size_t i = part.begin; i < part.begin + part.result.written; ++i) {
      ++joined;
      answerBytes += slots[i].AnswerBytes;
      if (options.measureAnswer && answerBytes > options.answerByteLimit) {
        result = {EnhanceStop::kTooLarge, slots[i].Index};
        break;
      }
    }
    texts.Absorb(part.texts);
    if (options.keep != nullptr) options.keep->Absorb(part.encoded);
    if (options.unknown != nullptr) options.unknown->Absorb(part.unknown);
    log.Append(*part.log);
    if (result.stop == EnhanceStop::kNone) result = part.result;
    if (result.stop != EnhanceStop::kNone) break;
  }
  for (Part& part : work->parts) part.log->Discard();
  out.resize(start + joined);
  if (result.stop != EnhanceStop::kNone) return result;
  log.Debugf("[DEBUG] Finished model enhancement for %d models.", static_cast<int>(total));
  return {};
}

}  // namespace handlers
