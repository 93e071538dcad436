// A ClassifiedModelResponse encoded straight from a call's classified models,
// without first building it as messages: the groups (of the tree, or flat
// groups per property) are framed from sizes known in advance, and each model is either copied from the encoding
// that enhancement kept, or decoded again from the request, completed with
// its classification and encoded, one at a time. The answer then costs its
// encoded bytes and a bounded amount more, however many models it holds.
// The bytes are the ones protobuf's deterministic serialization of the same
// answer would give.
#ifndef HANDLERS_SERIALIZED_ANSWER_H_
#define HANDLERS_SERIALIZED_ANSWER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include "classifiers/classifier.h"

#include "handlers/call_texts.h"
#include "handlers/model_enhancement.h"
#include "handlers/model_hierarchy.h"
#include "handlers/model_source.h"
#include "handlers/property_groups.h"
#include "models/call.h"
#include "models/proto/models.pb.h"

namespace handlers {

// The answer of one call, ready to be encoded, or the error that ends it.
class SerializedAnswer {
 public:
  virtual ~SerializedAnswer() = default;

  // An answer that only carries an error.
  static std::unique_ptr<SerializedAnswer> Failed(models::CallCode code, std::string message);

  // A whole answer message, encoded as it is.
  static std::unique_ptr<SerializedAnswer> Of(std::unique_ptr<google::protobuf::MessageLite> response);

  models::CallCode code() const { return code_; }
  const std::string& error() const { return error_; }

  // The whole answer message of an answer made by Of(), for a face that
  // prints messages rather than bytes; null for every other answer.
  virtual const google::protobuf::MessageLite* message() const { return nullptr; }

  // Encoded size in bytes; meaningful when code() is kOk.
  virtual size_t size() const = 0;

  // Writes exactly size() bytes. A false return means the answer could not
  // be written (code() and error() then say why), and `out` must be
  // discarded.
  virtual bool WriteTo(google::protobuf::io::ZeroCopyOutputStream* out) = 0;

 protected:
  // Ends a write on `out`: false, with the code and error set, when the
  // stream could not take every byte.
  bool Written(google::protobuf::io::CodedOutputStream& out);

  models::CallCode code_ = models::CallCode::kOk;
  std::string error_;
};

// An answer made of a call's classified models: holds the models, their
// texts and their source until written, and writes each model either from
// the encoding that enhancement kept or decoded again from its source. It
// shares ownership of all it refers to, so it may be written at any time and
// on any thread, whatever the handler and the caller have let go of.
class ModelsAnswer : public SerializedAnswer {
 public:
  // `catalogue` is the encoded available_properties field of every answer;
  // the models' labels are `classifier`'s.
  ModelsAnswer(std::unique_ptr<ModelSource> source, std::shared_ptr<const std::string> catalogue,
               std::shared_ptr<const classifiers::ModelClassifier> classifier);

  ModelSource& source() { return *source_; }
  CallTexts& texts() { return texts_; }
  // Where enhancement keeps encoded models (EnhanceOptions::keep).
  CallTexts& encoded() { return encoded_; }
  std::vector<ClassifiedModel>& models() { return models_; }

  size_t size() const override { return size_; }

  // Asked now and then while writing; true stops the work (kCancelled).
  void SetCancelled(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

 protected:
  // Writes `model` as a field `number` of the message being written. False,
  // with code() and error() set, when the call was cancelled or the model
  // no longer encodes to its AnswerBytes.
  bool writeModel(int number, const ClassifiedModel& model, google::protobuf::io::CodedOutputStream& out);

  const std::shared_ptr<const std::string> catalogue_;
  size_t size_ = 0;

 private:
  // Holds the tables the models' labels point into.
  const std::shared_ptr<const classifiers::ModelClassifier> classifier_;
  std::unique_ptr<ModelSource> source_;
  CallTexts texts_;
  CallTexts encoded_;
  std::vector<ClassifiedModel> models_;
  std::function<bool()> cancelled_;
  size_t written_ = 0;
};

// The answer of a ClassifyModels call, or of a criteria call that asks for
// the tree: the property catalogue and the tree.
class TreeAnswer final : public ModelsAnswer {
 public:
  using ModelsAnswer::ModelsAnswer;

  ModelTree& tree() { return tree_; }

  // Works out the encoded size of every group and of the whole answer from
  // the models' AnswerBytes. Call once the tree is built.
  void ComputeSize();

  bool WriteTo(google::protobuf::io::ZeroCopyOutputStream* out) override;

 private:
  ModelTree tree_;
  // Encoded size of each group's body, by level, in the tree's group order.
  std::vector<uint64_t> providerBytes_;
  std::vector<uint64_t> typeBytes_;
  std::vector<uint64_t> versionBytes_;
};

// The flat answer of a criteria call: the groups of each property in the
// order they were added, then the property catalogue.
class GroupsAnswer final : public ModelsAnswer {
 public:
  GroupsAnswer(std::unique_ptr<ModelSource> source, std::shared_ptr<const std::string> catalogue,
               std::shared_ptr<const classifiers::ModelClassifier> classifier);

  // Appends the groups of `property` (positions into models()) and returns
  // the encoded size of the answer so far, which size() then gives too.
  size_t AddGroups(std::string_view property, std::vector<PropertyGroup> groups);

  bool WriteTo(google::protobuf::io::ZeroCopyOutputStream* out) override;

 private:
  struct Section {
    std::string property;
    std::vector<PropertyGroup> groups;
    std::vector<uint64_t> groupBytes;  // encoded size of each group's body
  };
  std::vector<Section> sections_;
};

}  // namespace handlers

#endif  // HANDLERS_SERIALIZED_ANSWER_H_
