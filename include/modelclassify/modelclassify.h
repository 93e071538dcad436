// Model classification inside a program, without a server: the answers of
// the service's two calls for lists of models that the program holds, and
// the classification of a single model. The calls run on the handler that
// serves the gRPC service, so they answer exactly what a server answers for
// the same models. Messages are those of models/proto/models.proto.
//
//   modelclassify::Classifier classifier;  // builds the tables once
//   modelservice::LoadedModelList list;
//   list.add_models()->set_id("gpt-4o");
//   modelservice::ClassifiedModelResponse answer = classifier.ClassifyModels(list);
//
// Link with the CMake package: find_package(modelclassify CONFIG) and
// target_link_libraries(app PRIVATE modelclassify::modelclassify).
#ifndef MODELCLASSIFY_MODELCLASSIFY_H_
#define MODELCLASSIFY_MODELCLASSIFY_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "models/proto/explanation.pb.h"
#include "models/proto/models.pb.h"

namespace modelclassify {

// Receives the log lines of calls, whole lines at a time, each with its
// "YYYY/MM/DD HH:MM:SS " prefix and line end. Called on the thread that makes
// the call, so calls on several threads need a writer that allows it.
using LogWriter = std::function<void(std::string_view lines)>;

struct Options {
  // Where the log lines of each call go; empty (the default) writes none.
  LogWriter log;
  // Knowledge files applied beside the rules, in order (later ones win):
  // "builtin" for the shipped files, or paths. Empty (the default): the
  // rules alone.
  std::vector<std::string> knowledge;
};

// Holds the classification tables, built once by the constructor; read-only
// afterwards, so any number of threads may call it at the same time.
class Classifier {
 public:
  explicit Classifier(Options options = {});
  ~Classifier();
  Classifier(const Classifier&) = delete;
  Classifier& operator=(const Classifier&) = delete;

  // The ClassifyModels answer: the property catalogue and the provider >
  // type > version tree of every model in `list`.
  modelservice::ClassifiedModelResponse ClassifyModels(const modelservice::LoadedModelList& list) const;

  // The same on a serialized LoadedModelList, answering with the serialized
  // answer in `answer` (deterministic encoding): the server's own path, and
  // the fastest for large lists. There is no size limit in process. False
  // with `error` set when `request` is not a LoadedModelList.
  [[nodiscard]] bool ClassifyModels(std::string_view request, std::string* answer, std::string* error) const;

  // The ClassifyModelsWithCriteria answer with the models of `list` as the
  // call's models: those that pass the criteria's filters, as a tree when
  // `hierarchical` is set, else as flat groups for each requested property
  // (or "provider", "family", "type", "capability" when none is named).
  modelservice::ClassifiedModelResponse ClassifyModelsWithCriteria(
      const modelservice::LoadedModelList& list, const modelservice::ClassificationCriteria& criteria) const;

  // `model` with every field that classification derives (provider, family,
  // series, type, variant, version, capabilities, context size, display
  // name and the default, multimodal and experimental flags), exactly as an
  // answer would hold it.
  modelservice::Model ClassifyModel(const modelservice::Model& model) const;

  // What ClassifyModel answers for `model`, with the origin of every field:
  // the client, a knowledge entry, a rule, or the rules' fallback.
  modelservice::ModelExplanation Explain(const modelservice::Model& model) const;

  // Why the knowledge of Options could not be loaded, one fault per line
  // ("PATH: line L, column C: what"); empty when it was, or none was asked
  // for. A classifier whose knowledge failed classifies by the rules alone.
  const std::string& knowledgeError() const;

 private:
  struct State;
  std::unique_ptr<const State> state_;
};

}  // namespace modelclassify

#endif  // MODELCLASSIFY_MODELCLASSIFY_H_
