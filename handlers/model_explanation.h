// Explanations: a model's classification as a ClassifyModels answer carries
// it, with the origin of every field (the client, a knowledge entry, a rule
// or the fallback). Runs the same steps as the calls, with the classifier's
// trace switched on, so an explanation can never disagree with an answer.
#ifndef HANDLERS_MODEL_EXPLANATION_H_
#define HANDLERS_MODEL_EXPLANATION_H_

#include "classifiers/classifier.h"
#include "models/proto/explanation.pb.h"
#include "models/proto/models.pb.h"

namespace handlers {

// The explanation of one model as its client sent it.
modelservice::ModelExplanation ExplainModel(const modelservice::Model& sent,
                                            const classifiers::ModelClassifier& classifier);

// Explains every model of `request`, in order, and lists the knowledge.
// `response` must be empty.
void ExplainModels(const modelservice::LoadedModelList& request, const classifiers::ModelClassifier& classifier,
                   modelservice::ExplainModelsResponse* response);

// The knowledge files the classifier applies, in load order.
modelservice::KnowledgeInfo DescribeKnowledge(const classifiers::ModelClassifier& classifier);

}  // namespace handlers

#endif  // HANDLERS_MODEL_EXPLANATION_H_
